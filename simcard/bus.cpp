// SPDX-License-Identifier: Apache-2.0
// bus.cpp - one transfer on the simulated bus.
#include "bus.h"

#include "blockstatus.h"
#include "formats.h"
#include "timing.h"
#include "words.h"

#include <algorithm>
#include <optional>

namespace sksim {

uint32_t Message::words() const
{
    return mil1553::formatDataWords(mil1553::format(type).traits, command);
}

namespace bus {
namespace {

using mil1553::kBcData;
using mil1553::kModeCode;
using mil1553::kRtData;
using mil1553::kRtToRt;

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

void putWord(tap::Attempt &attempt, uint16_t word)
{
    if (attempt.wordCount < tap::kMaxAttemptWords)
        attempt.words[attempt.wordCount++] = word;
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
                       && mil1553::modeCode(mil1553::commandWordCount(command)).action
                              != mil1553::ModeAction::ReportLastCommand
                   ? 0
                   : 1;
    if (statusWord & (kStatusMessageError | kStatusBusy))
        return 0;
    return mil1553::commandDataWords(command);
}

// Where an answering RT's status word goes: the attempt's and the record's fields of the first
// status word (RT to RT: the transmitting RT's), or of the receiving RT's.
struct StatusSlot {
    uint16_t tap::Attempt::*index;
    uint16_t tap::Attempt::*responseTenthsUs;
    uint16_t MSGSTRUCT::*word;
    uint16_t MSGSTRUCT::*valid;
    bool announces;                 // the RT's status word announces data words to the BC
};
constexpr StatusSlot kFirstStatus {&tap::Attempt::statusIndex, &tap::Attempt::responseTenthsUs,
                                   &MSGSTRUCT::statusWord1, &MSGSTRUCT::statusWord1Valid, true};
constexpr StatusSlot kReceiverStatus {&tap::Attempt::secondStatusIndex,
                                      &tap::Attempt::secondResponseTenthsUs,
                                      &MSGSTRUCT::statusWord2, &MSGSTRUCT::statusWord2Valid,
                                      false};

// One attempt of a transfer on one bus, walked along its format's words: the BC's words, the
// terminals' answers as the BC times and judges them, into the attempt and the transfer's
// record.
class AttemptRun {
public:
    AttemptRun(const Message &message, uint8_t traits, uint32_t words, const DataBlock &block,
               BcConfig &bc, const Terminals &terminals, Activity &activity, Bus bus,
               Transfer &transfer, tap::Attempt &attempt)
        : message(message), traits(traits), words(words), block(block), bc(bc),
          terminals(terminals), activity(activity), bus(bus), transfer(transfer),
          record(transfer.record), attempt(attempt)
    {
    }

    void run();

private:
    // Puts the BC's commands and data words on the bus, as its faults spoil them; returns
    // when the last one ends.
    uint64_t sendBcWords();
    // The RT at `rt` takes `command` with the data words `words`, arrived as `data` says: the
    // terminal's receive, transmit or mode code, as the command asks; a receiver is marked.
    Response ask(uint16_t rt, uint16_t command, Words words, Arrival data);
    // Every terminal but `except` takes the broadcast of `words`.
    void broadcast(Words words, Arrival data, uint16_t except);
    // The status word and data words of the commanded RT after the BC's words (RT to RT: of the
    // transmitting RT, whose data words then reach the receiving RT or, broadcast, every other
    // RT), and the receiving RT's status word after them; each returns when the BC stops
    // listening.
    uint64_t commandedAnswers(uint64_t afterUs);
    uint64_t transmitterAnswers(uint64_t afterUs);
    uint64_t receiverAnswers(uint64_t afterUs);
    // Takes `response` of the RT at `rt`, which answers `command`, as the BC does after its
    // last word ended at `afterUs`, into `slot`; returns when the BC stops listening.
    uint64_t takeAnswer(const Response &response, uint16_t rt, uint16_t command,
                        uint64_t afterUs, const StatusSlot &slot);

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
    std::optional<Response> received;   // RT to RT: the receiving RT's answer
};

uint64_t AttemptRun::sendBcWords()
{
    const uint16_t rt = mil1553::commandRt(message.command);
    const uint16_t commands = (traits & kRtToRt) ? 2 : 1;
    putWord(attempt, message.command);
    if (traits & kRtToRt)
        putWord(attempt, message.transmitCommand);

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
    return attempt.startUs + uint64_t(attempt.wordCount) * mil1553::kWordUs;
}

uint64_t AttemptRun::takeAnswer(const Response &response, uint16_t rt, uint16_t command,
                                uint64_t afterUs, const StatusSlot &slot)
{
    const uint64_t timeoutEndUs = afterUs + bc.timeoutUs;
    if (!response.answers) {
        attempt.errors |= SK_BSW_NO_RESPONSE;
        return timeoutEndUs;
    }
    const uint16_t statusIndex = attempt.wordCount;
    putWord(attempt, response.statusWord);
    putWords(attempt, response.data.data(), response.dataCount);
    const uint64_t wordsEndUs =
        afterUs + response.responseUs + uint64_t(1 + response.dataCount) * mil1553::kWordUs;
    const uint32_t responseUs = response.responseUs + kMeasureBeyondSilenceUs;
    attempt.*slot.index = statusIndex;
    attempt.*slot.responseTenthsUs = uint16_t(std::min<uint32_t>(responseUs * 10, 0xFFFF));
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
    uint32_t announced = slot.announces ? announcedWords(traits, command, 0) : 0;
    // A bad status word says nothing.
    if (response.badWord != 0) {
        record.*slot.word = response.statusWord;
        record.*slot.valid = 1;
        if (mil1553::statusRt(response.statusWord) != rt) {
            errors |= SK_BSW_ADDR_MISMATCH;
        } else {
            errors |= statusErrors(response.statusWord, bc.statusMask);
            if (slot.announces)
                announced = announcedWords(traits, command, response.statusWord);
        }
    }
    if (response.dataCount != announced)
        errors |= SK_BSW_WORD_COUNT;
    if (slot.announces && (traits & kRtData)) {
        record.dataWordCount = std::min<uint16_t>(response.dataCount, SK_MSG_MAX_WORDS);
        std::copy_n(response.data.begin(), record.dataWordCount, record.dataWords);
    }
    attempt.errors |= errors;
    return wordsEndUs;
}

inline Response AttemptRun::ask(uint16_t rt, uint16_t command, Words words, Arrival data)
{
    Terminal &terminal = *terminals[rt];
    const Response response = (traits & kModeCode) ? terminal.modeCode(command, block.words[0],
                                                                       data, bus)
                              : mil1553::commandTransmits(command)
                                  ? terminal.transmit(command, bus)
                                  : terminal.receive(command, words, data, bus);
    if (response.heard)
        transfer.receivers |= 1u << rt;
    return response;
}

void AttemptRun::broadcast(Words words, Arrival data, uint16_t except)
{
    for (uint16_t rt = 0; rt < kRtCount; ++rt)
        if (rt != except)
            ask(rt, message.command, words, data);
}

uint64_t AttemptRun::commandedAnswers(uint64_t afterUs)
{
    const uint16_t rt = mil1553::commandRt(message.command);
    const Response response = ask(rt, message.command, bcWords, bcData);
    return takeAnswer(response, rt, message.command, afterUs, kFirstStatus);
}

uint64_t AttemptRun::transmitterAnswers(uint64_t afterUs)
{
    const uint16_t receiver = mil1553::commandRt(message.command);
    const uint16_t transmitter = mil1553::commandRt(message.transmitCommand);
    Response sent;
    if (commandValid(1))
        sent = ask(transmitter, message.transmitCommand, {}, Arrival::Intact);

    // The receiving RT takes the data only after a valid, timely status word of the
    // transmitting RT and the words it announced, all valid.
    Arrival data = Arrival::Missing;
    if (sent.answers && sent.responseUs + kMeasureBeyondSilenceUs <= kDefaultTimeoutUs) {
        const bool intact = sent.badWord == tap::kNoWord
                            && mil1553::statusRt(sent.statusWord) == transmitter
                            && sent.dataCount
                                   == announcedWords(traits, message.transmitCommand, 0)
                            && !(sent.statusWord & (kStatusMessageError | kStatusBusy));
        data = intact ? Arrival::Intact : Arrival::Invalid;
    }
    const uint64_t sentEndUs =
        takeAnswer(sent, transmitter, message.transmitCommand, afterUs, kFirstStatus);
    const Words sentWords {sent.data.data(), sent.dataCount};
    if (commandValid(0) && (traits & mil1553::kBroadcast))
        broadcast(sentWords, data, transmitter);
    else if (commandValid(0))
        received = ask(receiver, message.command, sentWords, data);
    return sentEndUs;
}

uint64_t AttemptRun::receiverAnswers(uint64_t afterUs)
{
    // The BC that gave up on the transmitting RT no longer listens for the receiving one.
    if (attempt.errors & SK_BSW_NO_RESPONSE)
        return afterUs;
    return takeAnswer(received ? *received : Response {}, mil1553::commandRt(message.command),
                      message.command, afterUs, kReceiverStatus);
}

void AttemptRun::run()
{
    attempt.bus = uint8_t(bus);
    attempt.msgType = message.type;
    record.statusWord1 = record.statusWord2 = 0;
    record.statusWord1Valid = record.statusWord2Valid = 0;
    if ((traits & kRtData))
        record.dataWordCount = 0;
    const bool answered = traits & mil1553::kAnswered;
    // A dead bus carries none of the BC's words, so none comes back to it either.
    if (bc.deadBus[uint8_t(bus)].take()) {
        attempt.errors = answered ? SK_BSW_LOOPBACK | SK_BSW_NO_RESPONSE : SK_BSW_LOOPBACK;
        attempt.endUs = attempt.startUs
                        + mil1553::bcWords(traits, message.command) * mil1553::kWordUs
                        + (answered ? bc.timeoutUs : 0);
        // What the BC meant to send stays in the attempt, for the bus tools to show.
        attempt.words[0] = message.command;
        attempt.words[1] = (traits & kRtToRt) ? message.transmitCommand : 0;
        return;
    }
    // The format's words in bus order: the BC's, then the RTs' answers.
    uint64_t atUs = sendBcWords();
    if (!(traits & kRtToRt) && !commandValid(0)) {
        // No terminal takes an invalid command.
        if (answered) {
            attempt.errors |= SK_BSW_NO_RESPONSE;
            atUs += bc.timeoutUs;
        }
    } else if (!answered) {
        broadcast(bcWords, bcData, mil1553::kBroadcastAddress);
    } else {
        atUs = (traits & kRtToRt) ? transmitterAnswers(atUs) : commandedAnswers(atUs);
        if (traits & mil1553::kReceiverAnswers)
            atUs = receiverAnswers(atUs);
    }
    attempt.endUs = atUs;
    uint64_t &lateUntilUs = activity.lateUntilUs[uint8_t(bus)];
    lateUntilUs = std::max(lateUntilUs, attempt.lateEndUs);
}

} // namespace

Transfer run(const Message &message, const DataBlock &block, const RetryConfig &retry,
             BcConfig &bc, const Terminals &terminals, Activity &activity, uint64_t startUs)
{
    const mil1553::Format &row = mil1553::format(message.type);
    const uint32_t words = mil1553::formatDataWords(row.traits, message.command);

    Transfer transfer;
    MSGSTRUCT &record = transfer.record;
    record.msgType = message.type;
    record.timeTag = uint16_t(startUs / 2);
    record.cmdWord1 = message.command;
    if (row.has(kRtToRt)) {
        record.cmdWord2 = message.transmitCommand;
        record.cmdWord2Valid = 1;
    }
    record.bcControlWord = message.options;
    if (row.has(kBcData)) {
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
        AttemptRun(message, row.traits, words, block, bc, terminals, activity, bus, transfer,
                   attempt)
            .run();
        timeUs = attempt.endUs;
        errors = attempt.errors;
        if (transfer.attemptCount == attempts || !needsRetry(errors, retry.flags))
            break;
        attempt.gapUs = mil1553::kMinGapUs;
        timeUs += mil1553::kMinGapUs;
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

    const uint32_t gapUs = std::max(message.gapTime, mil1553::kMinGapUs);
    transfer.attempts[transfer.attemptCount - 1].gapUs = gapUs;
    transfer.endUs = timeUs;
    transfer.nextUs = timeUs + gapUs;
    transfer.updatesBlock = row.has(kRtData) && !(errors & mil1553::kTransferErrors);
    return transfer;
}

uint64_t longestUs(const Message &message, uint32_t timeoutUs)
{
    const mil1553::Format &row = mil1553::format(message.type);
    const uint64_t dataWords = mil1553::formatDataWords(
        row.traits, row.has(kRtToRt) ? message.transmitCommand : message.command);
    uint64_t us = std::max(message.gapTime, mil1553::kMinGapUs);
    for (int i = 0; i < row.wordCount; ++i) {
        const mil1553::Word word = row.words[i];
        if (word == mil1553::BcDataWords || word == mil1553::RtDataWords)
            us += dataWords * mil1553::kWordUs;
        else if (word == mil1553::StatusWord || word == mil1553::ReceiverStatusWord)
            us += timeoutUs + mil1553::kWordUs;
        else
            us += mil1553::kWordUs;
    }
    return us;
}

} // namespace bus
} // namespace sksim
