/* SPDX-License-Identifier: Apache-2.0 */
// words.h - the fields and bits of MIL-STD-1553B command and status words, the terminal
// addresses and the sizes a command can name.
#ifndef MIL1553_WORDS_H
#define MIL1553_WORDS_H

#include <cstdint>

namespace mil1553 {

constexpr uint16_t kBroadcastAddress = 31;  // the RT address every terminal takes as broadcast
constexpr int kRtAddresses = 31;            // RT addresses 0..30
constexpr int kSubaddresses = 32;
constexpr int kMaxDataWords = 32;           // a word count field of 0 asks for 32
constexpr uint16_t kModeSubaddress = 0;     // subaddresses 0 and 31 carry mode codes
constexpr uint16_t kModeSubaddressAlt = 31;
constexpr int kModeCodeCount = 32;

// Command word: RT address (5 bits), T/R, subaddress or mode (5 bits), word count or mode
// code (5 bits).
constexpr uint16_t commandWord(uint16_t rt, bool transmits, uint16_t subaddress, uint16_t field)
{
    return uint16_t((rt & 0x1F) << 11 | (transmits ? 1 : 0) << 10 | (subaddress & 0x1F) << 5
                    | (field & 0x1F));
}
constexpr uint16_t commandRt(uint16_t command) { return uint16_t(command >> 11); }
constexpr bool commandTransmits(uint16_t command) { return (command >> 10) & 1; }
constexpr uint16_t commandSubaddress(uint16_t command) { return uint16_t((command >> 5) & 0x1F); }
// The word count field as it stands; of a mode command, its mode code.
constexpr uint16_t commandWordCount(uint16_t command) { return uint16_t(command & 0x1F); }
constexpr bool isBroadcastCommand(uint16_t command)
{
    return commandRt(command) == kBroadcastAddress;
}
constexpr bool isModeSubaddress(uint16_t subaddress)
{
    return subaddress == kModeSubaddress || subaddress == kModeSubaddressAlt;
}
// A command of subaddress 0 or 31: a mode command, its mode code in the word count field.
constexpr bool isModeCommand(uint16_t command)
{
    return isModeSubaddress(commandSubaddress(command));
}
// The data words a subaddress command asks for: its word count, 0 meaning 32.
constexpr uint16_t commandDataWords(uint16_t command)
{
    return commandWordCount(command) ? commandWordCount(command) : uint16_t(kMaxDataWords);
}

// Status word: the RT address (the same field as the command's), then the status bits.
constexpr uint16_t statusRt(uint16_t status) { return commandRt(status); }
constexpr uint16_t kStatusBitMask = 0x07FF; // every bit below the address
constexpr uint16_t statusWord(uint16_t rt, uint16_t bits)
{
    return uint16_t((rt & 0x1F) << 11 | (bits & kStatusBitMask));
}
constexpr uint16_t kStatusMessageError = 0x0400;
constexpr uint16_t kStatusInstrumentation = 0x0200;
constexpr uint16_t kStatusServiceRequest = 0x0100;
constexpr uint16_t kStatusReserved = 0x00E0;
constexpr uint16_t kStatusBroadcastReceived = 0x0010;
constexpr uint16_t kStatusBusy = 0x0008;
constexpr uint16_t kStatusSubsystemFlag = 0x0004;
constexpr uint16_t kStatusDynamicBusControl = 0x0002;
constexpr uint16_t kStatusTerminalFlag = 0x0001;

// The named status bits, most significant first, with their titles.
struct StatusBit {
    uint16_t mask;
    const char *title;
};
inline constexpr StatusBit kStatusBitTitles[] = {
    {kStatusMessageError, "Message error"},
    {kStatusInstrumentation, "Instrumentation"},
    {kStatusServiceRequest, "Service request"},
    {kStatusBroadcastReceived, "Broadcast command received"},
    {kStatusBusy, "Busy"},
    {kStatusSubsystemFlag, "Subsystem flag"},
    {kStatusDynamicBusControl, "Dynamic bus control acceptance"},
    {kStatusTerminalFlag, "Terminal flag"},
};

} // namespace mil1553

#endif
