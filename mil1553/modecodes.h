/* SPDX-License-Identifier: Apache-2.0 */
// modecodes.h - the mode codes of MIL-STD-1553B, one row each: name, T/R bit, whether it may be
// broadcast, its data word and what the RT does on it.
#ifndef MIL1553_MODECODES_H
#define MIL1553_MODECODES_H

#include "words.h"

#include <cstdint>

namespace mil1553 {

// The T/R bit a mode code is sent with. Reserved codes with a data word go either way.
enum class ModeDirection : uint8_t { Transmit, Receive, Either };

// What an RT does on a legal mode code, once it has answered it.
enum class ModeAction : uint8_t {
    Reserved,                   // none: the standard reserves the code
    Nothing,                    // nothing the bus sees (a synchronisation, a self test, ...)
    ReportStatus,               // answers the status word of the command before
    ReportLastCommand,          // answers that status word and the command as its data word
    SendVectorWord,             // sends its vector word
    SendBitWord,                // sends its built-in-test word
    ShutdownOtherBus,           // stops transmitting on the bus it did not hear this on
    OverrideShutdown,           // transmits on both buses again
    InhibitTerminalFlag,
    OverrideInhibitTerminalFlag,
    Reset,                      // back to its power-up state
    ShutdownSelected,           // stops transmitting on the buses of the data word's bits
    OverrideSelected,           // transmits again on those
};

struct ModeCode {
    uint16_t code;
    const char *name;           // "transmit status word"
    ModeDirection direction;
    bool broadcastAllowed;      // as a receive mode code only: a broadcast has no answer
    bool dataWord;              // codes 16-31 carry one, from the RT when T/R is 1
    ModeAction action;

    constexpr bool allows(bool transmits) const
    {
        return direction == ModeDirection::Either
               || transmits == (direction == ModeDirection::Transmit);
    }
    // Whether the standard allows the code with this T/R bit, broadcast or not: a transmit
    // mode code with a data word is never broadcast, since the RT would have to answer it.
    constexpr bool legal(bool transmits, bool broadcast) const
    {
        return allows(transmits) && (!broadcast || (broadcastAllowed && !(dataWord && transmits)));
    }
    // Whether an RT carries it out: a legal code that the standard does not reserve.
    constexpr bool implemented(bool transmits, bool broadcast) const
    {
        return action != ModeAction::Reserved && legal(transmits, broadcast);
    }
};

namespace detail {

constexpr ModeDirection T = ModeDirection::Transmit;
constexpr ModeDirection R = ModeDirection::Receive;
constexpr bool kBroadcastAllowed = true;
constexpr bool kNoBroadcast = false;
using A = ModeAction;

// Codes 16-31 carry a data word.
constexpr ModeCode mode(uint16_t code, const char *name, ModeDirection direction,
                        bool broadcastAllowed, ModeAction action)
{
    return {code, name, direction, broadcastAllowed, code >= 16, action};
}
constexpr ModeCode reserved(uint16_t code)
{
    return mode(code, "reserved", code >= 16 ? ModeDirection::Either : T, kBroadcastAllowed,
                A::Reserved);
}

inline constexpr ModeCode kRows[kModeCodeCount] = {
    mode(0, "dynamic bus control", T, kNoBroadcast, A::Nothing),
    mode(1, "synchronize", T, kBroadcastAllowed, A::Nothing),
    mode(2, "transmit status word", T, kNoBroadcast, A::ReportStatus),
    mode(3, "initiate self test", T, kBroadcastAllowed, A::Nothing),
    mode(4, "transmitter shutdown", T, kBroadcastAllowed, A::ShutdownOtherBus),
    mode(5, "override transmitter shutdown", T, kBroadcastAllowed, A::OverrideShutdown),
    mode(6, "inhibit terminal flag", T, kBroadcastAllowed, A::InhibitTerminalFlag),
    mode(7, "override inhibit terminal flag", T, kBroadcastAllowed, A::OverrideInhibitTerminalFlag),
    mode(8, "reset remote terminal", T, kBroadcastAllowed, A::Reset),
    reserved(9), reserved(10), reserved(11), reserved(12), reserved(13), reserved(14),
    reserved(15),
    mode(16, "transmit vector word", T, kNoBroadcast, A::SendVectorWord),
    mode(17, "synchronize with data word", R, kBroadcastAllowed, A::Nothing),
    mode(18, "transmit last command", T, kNoBroadcast, A::ReportLastCommand),
    mode(19, "transmit built-in-test word", T, kNoBroadcast, A::SendBitWord),
    mode(20, "selected transmitter shutdown", R, kBroadcastAllowed, A::ShutdownSelected),
    mode(21, "override selected transmitter shutdown", R, kBroadcastAllowed, A::OverrideSelected),
    reserved(22), reserved(23), reserved(24), reserved(25), reserved(26), reserved(27),
    reserved(28), reserved(29), reserved(30), reserved(31),
};

constexpr bool inCodeOrder()
{
    for (uint16_t code = 0; code < kModeCodeCount; ++code)
        if (kRows[code].code != code)
            return false;
    return true;
}
static_assert(inCodeOrder(), "one row per mode code, by code");

} // namespace detail

// By code.
inline constexpr const ModeCode (&kModeCodes)[kModeCodeCount] = detail::kRows;

// The row of mode code `code`, the 5-bit field of a mode command.
constexpr const ModeCode &modeCode(uint16_t code)
{
    return detail::kRows[code & 0x1F];
}

} // namespace mil1553

#endif
