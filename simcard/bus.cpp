// bus.cpp - one transfer on the simulated bus.
#include "bus.h"

#include <algorithm>
#include <limits>

namespace sksim::bus {
namespace {

constexpr uint16_t kStatusMessageError = 0x0400;
// Busy, service request, subsystem flag and terminal flag.
constexpr uint16_t kStatusFlags = 0x0008 | 0x0100 | 0x0004 | 0x0001;

bool answersOn(const RtConfig &rt, bool busB)
{
    return rt.behaviour != 0 && !(rt.behaviour & (busB ? SKSIM_RT_SILENT_B : SKSIM_RT_SILENT_A));
}

// True when this response is one the fault set-up corrupts.
bool takeWordError(RtConfig &rt)
{
    if (rt.wordErrors == 0)
        return false;
    if (rt.wordErrors != std::numeric_limits<uint32_t>::max())
        --rt.wordErrors;
    return true;
}

uint16_t statusErrors(uint16_t statusBits)
{
    uint16_t errors = 0;
    if (statusBits & kStatusMessageError)
        errors |= SK_BSW_MSG_ERROR;
    if (statusBits & kStatusFlags)
        errors |= SK_BSW_STATUS_SET;
    return errors;
}

bool needsRetry(uint16_t errors, uint32_t retryFlags)
{
    return (errors & (SK_BSW_NO_RESPONSE | SK_BSW_FORMAT_ERROR))
           || ((retryFlags & SK_RETRY_ON_STATUS) && (errors & SK_BSW_MSG_ERROR));
}

// A broadcast: command and data words, every RT that hears the bus takes them, none answers.
void broadcastAttempt(Channel &channel, uint32_t words, bool busB, Transfer &transfer,
                      uint64_t &timeUs)
{
    timeUs += (1 + words) * kWordUs;
    for (uint16_t rt = 0; rt < kRtCount; ++rt)
        if (answersOn(channel.rts[rt].config, busB))
            transfer.receivers |= 1u << rt;
}

// One attempt of a BC-to-RT or RT-to-BC message on one bus; returns its error bits.
uint16_t attempt(Channel &channel, const Message &message, bool busB, Transfer &transfer,
                 uint64_t &timeUs)
{
    MSGSTRUCT &record = transfer.record;
    RemoteTerminal &rt = channel.rts[message.rtAddr];
    const bool receive = message.type == SK_TYPE_BC_TO_RT;
    const uint32_t words = message.words();

    record.statusWord1 = 0;
    record.statusWord1Valid = 0;
    timeUs += (receive ? 1 + words : 1) * kWordUs;
    if (!answersOn(rt.config, busB)) {
        timeUs += kNoResponseUs;
        if (!receive)
            record.dataWordCount = 0;
        return SK_BSW_NO_RESPONSE;
    }
    timeUs += kResponseUs + kWordUs;
    const bool corrupt = takeWordError(rt.config);
    const uint16_t status = uint16_t(message.rtAddr << 11) | rt.config.statusBits;

    if (receive) {
        transfer.receivers |= 1u << message.rtAddr;
        // The status word is the response's last word: corrupted, it says nothing.
        if (corrupt)
            return SK_BSW_FORMAT_ERROR;
        record.statusWord1 = status;
        record.statusWord1Valid = 1;
        return statusErrors(rt.config.statusBits);
    }

    SubaddressState &subaddress = rt.subaddresses[message.subAddr];
    ++subaddress.transmissions;
    record.statusWord1 = status;
    record.statusWord1Valid = 1;
    record.dataWords[0] = uint16_t(subaddress.transmissions);
    for (uint32_t i = 1; i < words; ++i)
        record.dataWords[i] = uint16_t(message.subAddr << 8 | i);
    record.dataWordCount = uint16_t(words);
    timeUs += words * kWordUs;
    return statusErrors(rt.config.statusBits) | (corrupt ? SK_BSW_FORMAT_ERROR : 0);
}

} // namespace

Transfer beginTransfer(Channel &channel, const ScheduledMessage &scheduled, uint64_t startUs)
{
    const Message &message = *scheduled.message;
    const bool broadcast = message.type == SK_TYPE_BC_TO_RT && message.rtAddr == kBroadcastRt;
    const uint32_t words = message.words();

    Transfer transfer;
    MSGSTRUCT &record = transfer.record;
    record.msgType = broadcast ? SK_TYPE_BROADCAST : message.type;
    record.timeTag = uint16_t(startUs / 2);
    record.cmdWord1 = message.commandWord();
    record.bcControlWord = message.options;
    if (message.type == SK_TYPE_BC_TO_RT) {
        std::copy_n(scheduled.dataBlock->words.begin(), words, record.dataWords);
        record.dataWordCount = uint16_t(words);
    }

    bool busB = !(message.options & SK_MSG_BUS_A);
    const uint32_t attempts = 1 + (message.options & SK_MSG_RETRY ? channel.retry.retries : 0);
    uint64_t timeUs = startUs;
    uint16_t errors = 0;
    uint32_t made = 0;
    while (made < attempts) {
        if (made > 0) {
            uint32_t choice = made == 1 ? channel.retry.firstBus : channel.retry.secondBus;
            if (choice == SK_RETRY_ALT_BUS)
                busB = !busB;
            timeUs += kMinGapUs;
        }
        ++made;
        if (broadcast) {
            broadcastAttempt(channel, words, busB, transfer, timeUs);
            errors = 0;
        } else {
            errors = attempt(channel, message, busB, transfer, timeUs);
        }
        if (!needsRetry(errors, channel.retry.flags))
            break;
    }

    record.blockStatus = SK_BSW_END_OF_MSG | errors;
    if (errors)
        record.blockStatus |= SK_BSW_ERROR;
    if (busB)
        record.blockStatus |= SK_BSW_BUS_B;
    if (made > 1)
        record.blockStatus |= SK_BSW_RETRIED;

    transfer.endUs = timeUs;
    transfer.nextUs = timeUs + std::max<uint64_t>(message.gapTime, kMinGapUs);
    transfer.subAddr = message.subAddr;
    if (message.type == SK_TYPE_RT_TO_BC && !(errors & (SK_BSW_NO_RESPONSE | SK_BSW_FORMAT_ERROR)))
        transfer.updateBlock = scheduled.dataBlock;
    return transfer;
}

void finishTransfer(Channel &channel, const Transfer &transfer)
{
    const MSGSTRUCT &record = transfer.record;
    ++channel.counters.executed;
    for (uint16_t rt = 0; rt < kRtCount; ++rt) {
        if (!(transfer.receivers & (1u << rt)))
            continue;
        SubaddressState &subaddress = channel.rts[rt].subaddresses[transfer.subAddr];
        std::copy_n(record.dataWords, record.dataWordCount, subaddress.received.begin());
        subaddress.receivedCount = record.dataWordCount;
        ++subaddress.receptions;
    }
    if (transfer.updateBlock)
        std::copy_n(record.dataWords, record.dataWordCount, transfer.updateBlock->words.begin());
    if (channel.hostBuffer.installed()) {
        ++channel.counters.stored;
        if (!channel.hostBuffer.push(record))
            ++channel.counters.lost;
    }
}

} // namespace sksim::bus
