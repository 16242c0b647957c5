// SPDX-License-Identifier: Apache-2.0
// bus.cpp - one transfer on the simulated bus.
#include "bus.h"

#include "blockstatus.h"

#include <algorithm>
#include <iterator>

namespace sksim {

uint32_t Message::words() const
{
    if (bus::isModeCode(type))
        return bus::bcSendsData(type) || bus::rtSendsData(type) ? 1 : 0;
    const uint32_t wordCount = command & 0x1F;
    return wordCount ? wordCount : SK_MSG_MAX_WORDS;
}

namespace bus {
namespace {

// The traits of each format, by SK_TYPE_* code: one load for what the engine asks of every
// attempt.
enum Trait : uint8_t {
    kBroadcast = 0x01,
    kModeCode = 0x02,
    kRtToRt = 0x04,
    kBcData = 0x08,     // the BC's data words follow its command
    kRtData = 0x10,     // an RT's data words follow its status word
};
constexpr uint8_t kTraits[] = {
    0,
    kBcData,                        // SK_TYPE_BC_TO_RT
    kRtData,                        // SK_TYPE_RT_TO_BC
    kRtToRt | kRtData,              // SK_TYPE_RT_TO_RT
    kModeCode,                      // SK_TYPE_MODE_NO_DATA
    kModeCode | kRtData,            // SK_TYPE_MODE_TRANSMIT
    kModeCode | kBcData,            // SK_TYPE_MODE_RECEIVE
    kBroadcast | kBcData,           // SK_TYPE_BROADCAST
    kBroadcast | kRtToRt | kRtData, // SK_TYPE_BROADCAST_RT_TO_RT
    kBroadcast | kModeCode,         // SK_TYPE_BROADCAST_MODE_NO_DATA
    kBroadcast | kModeCode | kBcData, // SK_TYPE_BROADCAST_MODE_DATA
};
static_assert(std::size(kTraits) == SK_TYPE_BROADCAST_MODE_DATA + 1);

bool has(uint16_t type, Trait trait)
{
    return type < std::size(kTraits) && (kTraits[type] & trait);
}

} // namespace

bool isBroadcast(uint16_t type)
{
    return has(type, kBroadcast);
}

bool isModeCode(uint16_t type)
{
    return has(type, kModeCode);
}

bool isRtToRt(uint16_t type)
{
    return has(type, kRtToRt);
}

bool bcSendsData(uint16_t type)
{
    return has(type, kBcData);
}

bool rtSendsData(uint16_t type)
{
    return has(type, kRtData);
}

namespace {

constexpr uint16_t kTransmitLastCommand = 18;

uint16_t statusErrors(uint16_t statusWord, uint16_t statusMask)
{
    uint16_t errors = 0;
    if (statusWord & kStatusMessageError)
        errors |= SK_BSW_MSG_ERROR;
    if (statusWord & statusMask)
        errors |= SK_BSW_STATUS_SET;
    return errors;
}

bool needsRetry(uint16_t errors, uint32_t retryFlags)
{
    return (errors & mil1553::kTransferErrors)
           || ((retryFlags & SK_RETRY_ON_STATUS) && (errors & mil1553::kRetryOnStatusErrors));
}

void putWords(tap::Attempt &attempt, const uint16_t *words, uint32_t count)
{
    count = std::min<uint32_t>(count, tap::kMaxAttemptWords - attempt.wordCount);
    std::copy_n(words, count, attempt.words + attempt.wordCount);
    attempt.wordCount = uint16_t(attempt.wordCount + count);
}

// The data words an intact status word announces for `command`: none when the RT is busy or
// refuses the command. Transmit last command sends its data word even under a message error,
// which it repeats from the command before.
uint32_t announcedWords(uint8_t traits, uint16_t command, uint16_t statusWord)
{
    if (!(traits & kRtData))
        return 0;
    if (traits & kModeCode)
        return (statusWord & (kStatusMessageError | kStatusBusy))
                       && (command & 0x1F) != kTransmitLastCommand
                   ? 0
                   : 1;
    if (statusWord & (kStatusMessageError | kStatusBusy))
        return 0;
    return tap::commandWordCount(command) ? tap::commandWordCount(command) : kMaxDataWords;
}

// One attempt of a transfer on one bus: the BC's words, the terminals' answers as the BC
// times and judges them, into the attempt and the transfer's record.
class AttemptRun {
public:
    AttemptRun(const Message &message, const DataBlock &block, BcConfig &bc,
               const Terminals &terminals, Activity &activity, Bus bus, Transfer &transfer,
               tap::Attempt &attempt)
        : message(message), traits(kTraits[message.type]), words(message.words()), block(block),
          bc(bc), terminals(terminals), activity(activity), bus(bus), transfer(transfer),
          record(transfer.record), attempt(attempt)
    {
    }

    void run();

private:
    // Puts the BC's commands and data words on the bus, as its faults spoil them; returns
    // when the last one ends.
    uint64_t sendBcWords();
    // Takes `response` of the RT at `rt`, which answers `command`, as the BC does after its
    // last word ended at `afterUs`; returns when the BC stops listening. `second` marks the
    // receiving RT of RT to RT.
    uint64_t takeAnswer(const Response &response, uint16_t rt, uint16_t command,
                        uint64_t afterUs, bool second);
    // The RT-to-RT transfer after the BC's two commands.
    uint64_t runRtToRt(uint64_t sentUs);
    // What every terminal but `except` does with a broadcast of `words`; the ones that take
    // them are marked as receivers.
    void broadcast(Words words, Arrival data, uint16_t except);

    bool commandValid(uint16_t index) const
    {
        return !(attempt.flags & tap::kBcWordBad) || attempt.badWordIndex != index;
    }

    const Message &message;
    const uint8_t traits;               // of the message's format
    const uint32_t words;               // the data words of the message
    const DataBlock &block;
    BcConfig &bc;
    const Terminals &terminals;
    Activity &activity;
    const Bus bus;
    Transfer &transfer;
    MSGSTRUCT &record;
    tap::Attempt &attempt;
    Arrival bcData = Arrival::Intact;   // how the BC's data words arrived
    Words bcWords;                      // the BC's data words on the bus
};

uint64_t AttemptRun::sendBcWords()
{
    const uint16_t rt = tap::commandRt(message.command);
    const uint16_t commands = (traits & kRtToRt) ? 2 : 1;
    const uint16_t commandWords[2] = {message.command, message.transmitCommand};
    putWords(attempt, commandWords, commands);

    uint32_t dataWords = (traits & kBcData) ? words : 0;
    if (dataWords > 0 && bc.wordCountError[rt].count.take()) {
        dataWords = uint32_t(std::max(0, int(dataWords) + bc.wordCountError[rt].value));
        attempt.flags |= tap::kBcWordCount;
        bcData = Arrival::Invalid;
    }
    bcWords = {attempt.words + attempt.wordCount, uint16_t(dataWords)};
    putWords(attempt, block.words.data(), std::min<uint32_t>(dataWords, kMaxDataWords));
    // Surplus words beyond the block's are zeros, as the attempt's words start.
    attempt.wordCount = uint16_t(std::min<uint32_t>(commands + dataWords, tap::kMaxAttemptWords));

    const uint16_t lastWord = uint16_t(attempt.wordCount - 1);
    if (activity.lateUntilUs[uint8_t(bus)] > attempt.startUs) {
        // The command collides with late words still on this bus.
        attempt.flags |= tap::kBcWordBad | tap::kGarbled;
        attempt.badWordIndex = 0;
        attempt.wordError = tap::WordError::Manchester;
    } else {
        CountedFault<WordErrorPlace> &wordError = bc.wordError[rt];
        const uint16_t place = wordError.value.word;
        const uint16_t index = place == kLastWord    ? lastWord
                               : place == kCommandWord ? 0
                                                       : uint16_t(commands + place - 1);
        if ((wordError.value.buses & (1u << uint8_t(bus))) && index <= lastWord
            && (place == kCommandWord || place == kLastWord || index >= commands)
            && wordError.count.take()) {
            attempt.flags |= tap::kBcWordBad;
            attempt.badWordIndex = index;
            attempt.wordError = wordError.value.kind;
        }
    }
    if (attempt.flags & tap::kBcWordBad) {
        // The BC reads back every word it sends, and this one came back bad.
        attempt.errors |= SK_BSW_LOOPBACK;
        if (attempt.badWordIndex >= commands)
            bcData = Arrival::Invalid;
    }
    return attempt.startUs + uint64_t(attempt.wordCount) * kWordUs;
}

uint64_t AttemptRun::takeAnswer(const Response &response, uint16_t rt, uint16_t command,
                                uint64_t afterUs, bool second)
{
    const uint64_t timeoutEndUs = afterUs + bc.timeoutUs;
    if (!response.answers) {
        attempt.errors |= SK_BSW_NO_RESPONSE;
        return timeoutEndUs;
    }
    const uint16_t statusIndex = attempt.wordCount;
    putWords(attempt, &response.statusWord, 1);
    putWords(attempt, response.data.data(), response.dataCount);
    const uint64_t wordsEndUs =
        afterUs + response.responseUs + uint64_t(1 + response.dataCount) * kWordUs;
    const uint32_t responseUs = response.responseUs + kMeasureBeyondSilenceUs;
    (second ? attempt.secondStatusIndex : attempt.statusIndex) = statusIndex;
    (second ? attempt.secondResponseTenthsUs : attempt.responseTenthsUs) =
        uint16_t(std::min<uint32_t>(responseUs * 10, 0xFFFF));
    if (response.badWord != tap::kNoWord && attempt.badWordIndex == tap::kNoWord) {
        attempt.badWordIndex = uint16_t(statusIndex + response.badWord);
        attempt.wordError = response.wordError;
    }
    // The BC waits for the status word until its timeout and takes a later one for none; the
    // late words still go on the bus.
    if (responseUs > bc.timeoutUs) {
        attempt.lateIndex = statusIndex;
        attempt.lateEndUs = wordsEndUs;
        attempt.errors |= SK_BSW_NO_RESPONSE;
        return timeoutEndUs;
    }

    uint16_t errors = response.badWord == tap::kNoWord ? 0 : SK_BSW_FORMAT_ERROR;
    uint32_t announced = announcedWords(traits, command, 0);
    // A bad status word says nothing.
    if (response.badWord != 0) {
        (second ? record.statusWord2 : record.statusWord1) = response.statusWord;
        (second ? record.statusWord2Valid : record.statusWord1Valid) = 1;
        if (tap::commandRt(response.statusWord) != rt) {
            errors |= SK_BSW_ADDR_MISMATCH;
        } else {
            errors |= statusErrors(response.statusWord, bc.statusMask);
            announced = announcedWords(traits, command, response.statusWord);
        }
    }
    if (second)
        announced = 0;
    if (response.dataCount != announced)
        errors |= SK_BSW_WORD_COUNT;
    if (!second && (traits & kRtData)) {
        record.dataWordCount = std::min<uint16_t>(response.dataCount, SK_MSG_MAX_WORDS);
        std::copy_n(response.data.begin(), record.dataWordCount, record.dataWords);
    }
    attempt.errors |= errors;
    return wordsEndUs;
}

void AttemptRun::broadcast(Words words, Arrival data, uint16_t except)
{
    const bool mode = (traits & kModeCode);
    for (uint16_t rt = 0; rt < kRtCount; ++rt) {
        if (rt == except)
            continue;
        const Response response = mode ? terminals[rt]->modeCode(message.command, block.words[0],
                                                                 data, bus)
                                       : terminals[rt]->receive(message.command, words, data,
                                                                bus);
        if (response.heard)
            transfer.receivers |= 1u << rt;
    }
}

uint64_t AttemptRun::runRtToRt(uint64_t sentUs)
{
    const uint16_t receiver = tap::commandRt(message.command);
    const uint16_t transmitter = tap::commandRt(message.transmitCommand);
    Response sent;
    if (commandValid(1))
        sent = terminals[transmitter]->transmit(message.transmitCommand, bus);

    // The receiving RT takes the data only after a valid, timely status word of the
    // transmitting RT and the words it announced, all valid.
    Arrival data = Arrival::Missing;
    if (sent.answers && sent.responseUs + kMeasureBeyondSilenceUs <= kDefaultTimeoutUs) {
        const bool intact = sent.badWord == tap::kNoWord
                            && tap::commandRt(sent.statusWord) == transmitter
                            && sent.dataCount
                                   == announcedWords(traits, message.transmitCommand, 0)
                            && !(sent.statusWord & (kStatusMessageError | kStatusBusy));
        data = intact ? Arrival::Intact : Arrival::Invalid;
    }
    const uint64_t sentEndUs =
        takeAnswer(sent, transmitter, message.transmitCommand, sentUs, false);
    Response received;
    const Words sentWords {sent.data.data(), sent.dataCount};
    if (commandValid(0) && receiver == kBroadcastRt) {
        broadcast(sentWords, data, transmitter);
    } else if (commandValid(0)) {
        received = terminals[receiver]->receive(message.command, sentWords, data, bus);
        if (received.heard)
            transfer.receivers |= 1u << receiver;
    }
    // The BC that gave up on the transmitting RT no longer listens for the receiving one.
    if ((attempt.errors & SK_BSW_NO_RESPONSE) || receiver == kBroadcastRt)
        return sentEndUs;
    return takeAnswer(received, receiver, message.command, sentEndUs, true);
}

void AttemptRun::run()
{
    attempt.bus = uint8_t(bus);
    attempt.msgType = message.type;
    record.statusWord1 = record.statusWord2 = 0;
    record.statusWord1Valid = record.statusWord2Valid = 0;
    if ((traits & kRtData))
        record.dataWordCount = 0;
    const bool broadcastOnly = (traits & kBroadcast) && !(traits & kRtToRt);
    // A dead bus carries none of the BC's words, so none comes back to it either.
    if (bc.deadBus[uint8_t(bus)].take()) {
        const uint32_t bcWords =
            ((traits & kRtToRt) ? 2 : 1) + ((traits & kBcData) ? words : 0);
        attempt.errors = broadcastOnly ? SK_BSW_LOOPBACK : SK_BSW_LOOPBACK | SK_BSW_NO_RESPONSE;
        attempt.endUs = attempt.startUs + bcWords * kWordUs + (broadcastOnly ? 0 : bc.timeoutUs);
        // What the BC meant to send stays in the attempt, for the bus tools to show.
        attempt.words[0] = message.command;
        attempt.words[1] = (traits & kRtToRt) ? message.transmitCommand : 0;
        return;
    }
    const uint64_t sentUs = sendBcWords();
    if ((traits & kRtToRt)) {
        attempt.endUs = runRtToRt(sentUs);
    } else if (!commandValid(0)) {
        // No terminal takes an invalid command.
        if (!broadcastOnly)
            attempt.errors |= SK_BSW_NO_RESPONSE;
        attempt.endUs = broadcastOnly ? sentUs : sentUs + bc.timeoutUs;
    } else if (broadcastOnly) {
        broadcast(bcWords, bcData, kBroadcastRt);
        attempt.endUs = sentUs;
    } else {
        const uint16_t rt = tap::commandRt(message.command);
        Terminal &terminal = *terminals[rt];
        const Response response =
            (traits & kModeCode)  ? terminal.modeCode(message.command, block.words[0], bcData, bus)
            : (traits & kBcData) ? terminal.receive(message.command, bcWords, bcData, bus)
                                        : terminal.transmit(message.command, bus);
        if (response.heard)
            transfer.receivers |= 1u << rt;
        attempt.endUs = takeAnswer(response, rt, message.command, sentUs, false);
    }
    uint64_t &lateUntilUs = activity.lateUntilUs[uint8_t(bus)];
    lateUntilUs = std::max(lateUntilUs, attempt.lateEndUs);
}

} // namespace

Transfer run(const Message &message, const DataBlock &block, const RetryConfig &retry,
             BcConfig &bc, const Terminals &terminals, Activity &activity, uint64_t startUs)
{
    const uint32_t words = message.words();

    Transfer transfer;
    MSGSTRUCT &record = transfer.record;
    record.msgType = message.type;
    record.timeTag = uint16_t(startUs / 2);
    record.cmdWord1 = message.command;
    if (isRtToRt(message.type)) {
        record.cmdWord2 = message.transmitCommand;
        record.cmdWord2Valid = 1;
    }
    record.bcControlWord = message.options;
    if (bcSendsData(message.type)) {
        std::copy_n(block.words.begin(), words, record.dataWords);
        record.dataWordCount = uint16_t(words);
    }

    Bus bus = message.options & SK_MSG_BUS_A ? Bus::A : Bus::B;
    const uint32_t attempts =
        std::min(1 + (message.options & SK_MSG_RETRY ? retry.retries : 0), kMaxAttempts);
    uint64_t timeUs = startUs;
    uint16_t errors = 0;
    for (;;) {
        tap::Attempt &attempt = transfer.attempts[transfer.attemptCount];
        attempt.retry = uint8_t(transfer.attemptCount++);
        attempt.startUs = timeUs;
        AttemptRun(message, block, bc, terminals, activity, bus, transfer, attempt).run();
        timeUs = attempt.endUs;
        errors = attempt.errors;
        if (transfer.attemptCount == attempts || !needsRetry(errors, retry.flags))
            break;
        attempt.gapUs = kMinGapUs;
        timeUs += kMinGapUs;
        const uint32_t choice = transfer.attemptCount == 1 ? retry.firstBus : retry.secondBus;
        if (choice == SK_RETRY_ALT_BUS)
            bus = bus == Bus::A ? Bus::B : Bus::A;
    }

    record.blockStatus = SK_BSW_END_OF_MSG | errors;
    if (errors)
        record.blockStatus |= SK_BSW_ERROR;
    if (bus == Bus::B)
        record.blockStatus |= SK_BSW_BUS_B;
    if (transfer.attemptCount > 1)
        record.blockStatus |= SK_BSW_RETRIED;

    const uint32_t gapUs = std::max(message.gapTime, kMinGapUs);
    transfer.attempts[transfer.attemptCount - 1].gapUs = gapUs;
    transfer.endUs = timeUs;
    transfer.nextUs = timeUs + gapUs;
    transfer.updatesBlock = rtSendsData(message.type) && !(errors & mil1553::kTransferErrors);
    return transfer;
}

} // namespace bus
} // namespace sksim
