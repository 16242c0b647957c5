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

// The errors that say the words of an attempt did not arrive as sent: a retry may mend them,
// and the data of such an attempt never goes into a data block.
constexpr uint16_t kTransferErrors = SK_BSW_NO_RESPONSE | SK_BSW_FORMAT_ERROR
                                     | SK_BSW_ADDR_MISMATCH | SK_BSW_WORD_COUNT | SK_BSW_LOOPBACK;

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
    return (errors & kTransferErrors)
           || ((retryFlags & SK_RETRY_ON_STATUS) && (errors & SK_BSW_MSG_ERROR));
}

void putWords(tap::Attempt &attempt, const uint16_t *words, uint32_t count)
{
    count = std::min<uint32_t>(count, tap::kMaxAttemptWords - attempt.wordCount);
    std::copy_n(words, count, attempt.words + attempt.wordCount);
    attempt.wordCount = uint16_t(attempt.wordCount + count);
}

// Checks the terminal's answer as the bus controller does: its status word, if intact, must
// carry the commanded RT's address and announces the data words that follow, none when busy
// or refusing the command.
uint16_t responseErrors(const Response &response, const Message &message, uint16_t statusMask)
{
    uint16_t errors = response.badWord == tap::kNoWord ? 0 : SK_BSW_FORMAT_ERROR;
    uint32_t announced = message.type == SK_TYPE_RT_TO_BC ? message.words() : 0;
    if (response.badWord != 0) {
        if (tap::commandRt(response.statusWord) != message.rtAddr) {
            errors |= SK_BSW_ADDR_MISMATCH;
        } else {
            errors |= statusErrors(response.statusWord, statusMask);
            if (response.statusWord & (kStatusMessageError | kStatusBusy))
                announced = 0;
        }
    }
    if (response.dataCount != announced)
        errors |= SK_BSW_WORD_COUNT;
    return errors;
}

// One attempt of the transfer on `bus` from `attempt.startUs`: the words that went on the bus
// and when, into `attempt`; the RT's side of the record into `transfer`. This is where an
// attempt completes.
void runAttempt(const Message &message, const DataBlock &block, BcConfig &bc,
                const Terminals &terminals, Bus bus, Transfer &transfer, tap::Attempt &attempt)
{
    MSGSTRUCT &record = transfer.record;
    const uint16_t command = record.cmdWord1;
    const bool receive = message.type == SK_TYPE_BC_TO_RT;
    const bool broadcast = record.msgType == SK_TYPE_BROADCAST;
    const uint32_t words = message.words();

    attempt.bus = uint8_t(bus);
    attempt.msgType = record.msgType;
    record.statusWord1 = 0;
    record.statusWord1Valid = 0;
    if (!receive)
        record.dataWordCount = 0;
    const uint64_t sentUs = attempt.startUs + (receive ? 1 + words : 1) * kWordUs;
    // A dead bus carries none of the BC's words, so none comes back to it either.
    if (bc.deadBus[uint8_t(bus)].take()) {
        attempt.errors = broadcast ? SK_BSW_LOOPBACK : SK_BSW_LOOPBACK | SK_BSW_NO_RESPONSE;
        attempt.endUs = sentUs + (broadcast ? 0 : bc.timeoutUs);
        return;
    }
    putWords(attempt, &command, 1);
    if (receive)
        putWords(attempt, block.words.data(), words);

    if (broadcast) {
        for (uint16_t rt = 0; rt < kRtCount; ++rt)
            if (terminals[rt]->receive(command, bus).heard)
                transfer.receivers |= 1u << rt;
        attempt.endUs = sentUs;
        return;
    }

    Terminal &terminal = *terminals[message.rtAddr];
    const Response response = receive ? terminal.receive(command, bus)
                                      : terminal.transmit(command, bus);
    if (receive && response.heard)
        transfer.receivers |= 1u << message.rtAddr;
    // The BC waits for the status word until its timeout; it takes a later one for none.
    const uint32_t responseUs = response.responseUs + kMeasureBeyondSilenceUs;
    if (!response.answers || responseUs > bc.timeoutUs) {
        attempt.endUs = sentUs + bc.timeoutUs;
        attempt.errors = SK_BSW_NO_RESPONSE;
        return;
    }

    attempt.responseTenthsUs = uint16_t(responseUs * 10);
    attempt.statusIndex = attempt.wordCount;
    putWords(attempt, &response.statusWord, 1);
    putWords(attempt, response.data.data(), response.dataCount);
    attempt.endUs = sentUs + response.responseUs + (1 + response.dataCount) * kWordUs;
    if (!receive) {
        record.dataWordCount = std::min<uint16_t>(response.dataCount, SK_MSG_MAX_WORDS);
        std::copy_n(response.data.begin(), record.dataWordCount, record.dataWords);
    }
    if (response.badWord != tap::kNoWord) {
        attempt.badWordIndex = uint16_t(attempt.statusIndex + response.badWord);
        attempt.wordError = response.wordError;
    }
    // A bad status word says nothing.
    if (response.badWord != 0) {
        record.statusWord1 = response.statusWord;
        record.statusWord1Valid = 1;
    }
    attempt.errors = responseErrors(response, message, bc.statusMask);
}

} // namespace

Transfer run(const Message &message, const DataBlock &block, const RetryConfig &retry,
             BcConfig &bc, const Terminals &terminals, uint64_t startUs)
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
        runAttempt(message, block, bc, terminals, bus, transfer, attempt);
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
    transfer.updatesBlock = message.type == SK_TYPE_RT_TO_BC && !(errors & kTransferErrors);
    return transfer;
}

} // namespace bus
} // namespace sksim
