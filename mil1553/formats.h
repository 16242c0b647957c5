/* SPDX-License-Identifier: Apache-2.0 */
// formats.h - the message formats of MIL-STD-1553B, one row each: the text, the traits and the
// words each puts on the bus, in order. The rows are indexed by the SK_TYPE_* codes of skarnel.h.
#ifndef MIL1553_FORMATS_H
#define MIL1553_FORMATS_H

#include "modecodes.h"
#include "words.h"

#include "skarnel.h"

#include <cstdint>
#include <iterator>

namespace mil1553 {

// Who puts which word on the bus.
enum Word : uint8_t {
    CommandWord,            // the BC's command (RT to RT: to the receiving RT)
    TransmitCommandWord,    // RT to RT: the BC's command to the transmitting RT
    BcDataWords,            // the BC's data words
    StatusWord,             // the commanded RT's status word (RT to RT: the transmitting RT's)
    RtDataWords,            // the data words of that RT
    ReceiverStatusWord,     // RT to RT: the receiving RT's status word
};

// Format traits, as bits: one load answers what the engine asks of an attempt.
enum Trait : uint8_t {
    kBroadcast = 0x01,
    kModeCode = 0x02,
    kRtToRt = 0x04,     // two commands: the words carry a TransmitCommand
    kBcData = 0x08,     // the BC's data words follow its command(s)
    kRtData = 0x10,     // an RT's data words follow its status word
    kAnswered = 0x20,   // an RT answers the BC with its status word
    kReceiverAnswers = 0x40, // RT to RT: the receiving RT answers too
};

constexpr int kMaxFormatWords = 5;

struct Format {
    const char *text;               // "RT to RT"; null for a code that is no format
    uint8_t traits;
    uint8_t wordCount;              // entries of words
    Word words[kMaxFormatWords];    // in bus order; data words stand for as many as the
                                    // transfer carries (formatDataWords)

    constexpr bool has(Trait trait) const { return traits & trait; }
};

namespace detail {

constexpr uint8_t traitsOf(uint8_t given, const Word (&words)[kMaxFormatWords], int count)
{
    uint8_t traits = given;
    for (int i = 0; i < count; ++i) {
        if (words[i] == TransmitCommandWord)
            traits |= kRtToRt;
        if (words[i] == BcDataWords)
            traits |= kBcData;
        if (words[i] == RtDataWords)
            traits |= kRtData;
        if (words[i] == StatusWord)
            traits |= kAnswered;
        if (words[i] == ReceiverStatusWord)
            traits |= kReceiverAnswers;
    }
    return traits;
}

template <int N>
constexpr Format row(const char *text, uint8_t traits, const Word (&list)[N])
{
    static_assert(N <= kMaxFormatWords);
    Format row {text, 0, uint8_t(N), {}};
    for (int i = 0; i < N; ++i)
        row.words[i] = list[i];
    row.traits = traitsOf(traits, row.words, N);
    return row;
}

constexpr Format kNoFormat {nullptr, 0, 0, {}};

} // namespace detail

// By SK_TYPE_* code; row 0 is no format.
inline constexpr Format kFormats[] = {
    detail::kNoFormat,
    detail::row("BC to RT", 0, {CommandWord, BcDataWords, StatusWord}),
    detail::row("RT to BC", 0, {CommandWord, StatusWord, RtDataWords}),
    detail::row("RT to RT", 0,
                   {CommandWord, TransmitCommandWord, StatusWord,
                    RtDataWords, ReceiverStatusWord}),
    detail::row("Mode code without data", kModeCode, {CommandWord, StatusWord}),
    detail::row("Mode code with data, transmit", kModeCode,
                   {CommandWord, StatusWord, RtDataWords}),
    detail::row("Mode code with data, receive", kModeCode,
                   {CommandWord, BcDataWords, StatusWord}),
    detail::row("Broadcast BC to RT", kBroadcast, {CommandWord, BcDataWords}),
    detail::row("Broadcast RT to RT", kBroadcast,
                   {CommandWord, TransmitCommandWord, StatusWord,
                    RtDataWords}),
    detail::row("Broadcast mode code without data", kBroadcast | kModeCode,
                   {CommandWord}),
    detail::row("Broadcast mode code with data", kBroadcast | kModeCode,
                   {CommandWord, BcDataWords}),
};
static_assert(std::size(kFormats) == SK_TYPE_BROADCAST_MODE_DATA + 1);
static_assert(SK_TYPE_BC_TO_RT == 1 && SK_TYPE_RT_TO_RT == 3 && SK_TYPE_BROADCAST == 7);

// The row of `type`, the empty row for a value that is no message type.
constexpr const Format &format(uint16_t type)
{
    return type < std::size(kFormats) ? kFormats[type] : kFormats[0];
}

constexpr bool formatHas(uint16_t type, Trait trait)
{
    return format(type).has(trait);
}

// "RT to RT"; null for a value that is no message type.
constexpr const char *formatText(uint16_t type)
{
    return format(type).text;
}

// The data words a transfer of format `traits` carries after `command` (the transmitting
// RT's for RT to RT): a mode code's one word when it has one, else the word count.
constexpr uint16_t formatDataWords(uint8_t traits, uint16_t command)
{
    if (traits & kModeCode)
        return (traits & (kBcData | kRtData)) ? 1 : 0;
    return commandDataWords(command);
}

// The words the BC puts on the bus before any RT answers: its command(s) and data words.
constexpr uint16_t bcWords(uint8_t traits, uint16_t command)
{
    return uint16_t(((traits & kRtToRt) ? 2 : 1)
                    + ((traits & kBcData) ? formatDataWords(traits, command) : 0));
}

// The format of a transfer that begins with `command`, as a monitor tells it from the bus;
// `rtToRt` when a transmit command followed it.
constexpr uint16_t formatOfCommand(uint16_t command, bool rtToRt)
{
    const bool broadcast = isBroadcastCommand(command);
    if (rtToRt)
        return broadcast ? SK_TYPE_BROADCAST_RT_TO_RT : SK_TYPE_RT_TO_RT;
    if (isModeCommand(command)) {
        const bool withData = modeCode(commandWordCount(command)).dataWord;
        if (broadcast)
            return withData ? SK_TYPE_BROADCAST_MODE_DATA : SK_TYPE_BROADCAST_MODE_NO_DATA;
        if (!withData)
            return SK_TYPE_MODE_NO_DATA;
        return commandTransmits(command) ? SK_TYPE_MODE_TRANSMIT : SK_TYPE_MODE_RECEIVE;
    }
    if (commandTransmits(command))
        return SK_TYPE_RT_TO_BC;
    return broadcast ? SK_TYPE_BROADCAST : SK_TYPE_BC_TO_RT;
}

} // namespace mil1553

#endif
