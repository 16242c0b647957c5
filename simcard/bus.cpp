// bus.cpp - one transfer on the simulated bus.
#include "bus.h"

#include <algorithm>

namespace sksim {

uint16_t Message::commandWord() const
{
    const uint16_t transmit = type == SK_TYPE_RT_TO_BC ? 1 : 0;
    return uint16_t(rtAddr << 11 | transmit << 10 | subAddr << 5 | (wordCount & 0x1F));
}

namespace bus {
namespace {

// The response time is measured from mid-parity of the word before the response to mid-sync
// of the status word: half a bit time and one and a half beyond the silence between them.
constexpr uint16_t kResponseMeasureTenthsUs = 5 + 15;

uint16_t statusErrors(uint16_t statusWord)
{
    uint16_t errors = 0;
    if (statusWord & kStatusMessageError)
        errors |= SK_BSW_MSG_ERROR;
    if (statusWord & kStatusFlags)
        errors |= SK_BSW_STATUS_SET;
    return errors;
}

bool needsRetry(uint16_t errors, uint32_t retryFlags)
{
    return (errors & (SK_BSW_NO_RESPONSE | SK_BSW_FORMAT_ERROR))
           || ((retryFlags & SK_RETRY_ON_STATUS) && (errors & SK_BSW_MSG_ERROR));
}

void putWords(tap::Attempt &attempt, const uint16_t *words, uint32_t count)
{
    count = std::min<uint32_t>(count, tap::kMaxAttemptWords - attempt.wordCount);
    std::copy_n(words, count, attempt.words + attempt.wordCount);
    attempt.wordCount = uint16_t(attempt.wordCount + count);
}

// One attempt of the transfer on `bus` from `attempt.startUs`: the words that went on the bus
// and when, into `attempt`; the RT's side of the record into `transfer`. This is where an
// attempt completes.
void runAttempt(const Message &message, const DataBlock &block, const Terminals &terminals,
                Bus bus, Transfer &transfer, tap::Attempt &attempt)
{
    MSGSTRUCT &record = transfer.record;
    const uint16_t command = record.cmdWord1;
    const bool receive = message.type == SK_TYPE_BC_TO_RT;
    const uint32_t words = message.words();

    attempt.bus = uint8_t(bus);
    attempt.msgType = record.msgType;
    putWords(attempt, &command, 1);
    uint64_t timeUs = attempt.startUs + kWordUs;
    if (receive) {
        putWords(attempt, block.words.data(), words);
        timeUs += words * kWordUs;
    }

    if (record.msgType == SK_TYPE_BROADCAST) {
        for (uint16_t rt = 0; rt < kRtCount; ++rt)
            if (terminals[rt]->receive(command, bus).heard)
                transfer.receivers |= 1u << rt;
        attempt.endUs = timeUs;
        return;
    }

    record.statusWord1 = 0;
    record.statusWord1Valid = 0;
    Terminal &terminal = *terminals[message.rtAddr];
    const Response response = receive ? terminal.receive(command, bus)
                                      : terminal.transmit(command, bus);
    if (receive && response.heard)
        transfer.receivers |= 1u << message.rtAddr;
    if (!response.answers) {
        if (!receive)
            record.dataWordCount = 0;
        attempt.endUs = timeUs + kNoResponseUs;
        attempt.errors = SK_BSW_NO_RESPONSE;
        return;
    }

    attempt.responseTenthsUs = uint16_t(response.responseUs * 10 + kResponseMeasureTenthsUs);
    attempt.statusIndex = attempt.wordCount;
    putWords(attempt, &response.statusWord, 1);
    putWords(attempt, response.data.data(), response.dataCount);
    attempt.endUs = timeUs + response.responseUs + (1 + response.dataCount) * kWordUs;
    if (!receive) {
        std::copy_n(response.data.begin(), response.dataCount, record.dataWords);
        record.dataWordCount = response.dataCount;
    }
    if (response.badWord != tap::kNoWord) {
        attempt.badWordIndex = uint16_t(attempt.statusIndex + response.badWord);
        attempt.wordError = response.wordError;
        attempt.errors |= SK_BSW_FORMAT_ERROR;
    }
    // A bad status word says nothing.
    if (response.badWord != 0) {
        record.statusWord1 = response.statusWord;
        record.statusWord1Valid = 1;
        attempt.errors |= statusErrors(response.statusWord);
    }
}

} // namespace

Transfer run(const Message &message, const DataBlock &block, const RetryConfig &retry,
             const Terminals &terminals, uint64_t startUs)
{
    const bool broadcast = message.type == SK_TYPE_BC_TO_RT && message.rtAddr == kBroadcastRt;
    const uint32_t words = message.words();

    Transfer transfer;
    MSGSTRUCT &record = transfer.record;
    record.msgType = broadcast ? SK_TYPE_BROADCAST : message.type;
    record.timeTag = uint16_t(startUs / 2);
    record.cmdWord1 = message.commandWord();
    record.bcControlWord = message.options;
    if (message.type == SK_TYPE_BC_TO_RT) {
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
        runAttempt(message, block, terminals, bus, transfer, attempt);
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
    transfer.updatesBlock = message.type == SK_TYPE_RT_TO_BC
                            && !(errors & (SK_BSW_NO_RESPONSE | SK_BSW_FORMAT_ERROR));
    return transfer;
}

} // namespace bus
} // namespace sksim
