// SPDX-License-Identifier: Apache-2.0
#include "attemptfixtures.h"

#include "ch10/writer.h"

#include "skarnel.h"

using sksim::tap::Attempt;

namespace {
constexpr uint64_t kStartNs = 5000000000ull;
constexpr uint16_t kResponseTenths = 100;
constexpr uint64_t kSilenceUs = 8;
constexpr uint64_t kTimeoutUs = 14;
constexpr uint32_t kGapUs = 4;
} // namespace

uint16_t commandWord(uint16_t rt, bool transmit, uint16_t subaddress, int dataWords)
{
    return uint16_t(rt << 11 | (transmit ? 1 : 0) << 10 | subaddress << 5 | (dataWords & 0x1F));
}

FrameBuilder::FrameBuilder(uint16_t channelNumber, uint32_t framePeriodUs)
    : channel(channelNumber), periodUs(framePeriodUs)
{
}

void FrameBuilder::nextPass()
{
    ++pass;
    passStartUs = periodUs ? passStartUs + periodUs : atUs;
    atUs = passStartUs;
}

Attempt &FrameBuilder::attempt(uint16_t rt, bool transmit, uint16_t subaddress, int dataWords,
                               uint8_t bus, bool answered, uint8_t retry)
{
    Attempt &a = begin(transmit ? SK_TYPE_RT_TO_BC : SK_TYPE_BC_TO_RT, bus);
    a.retry = retry;
    const uint16_t status = uint16_t(rt << 11);
    auto add = [&a](uint16_t word) { a.words[a.wordCount++] = word; };
    add(commandWord(rt, transmit, subaddress, dataWords));
    uint64_t durationUs = 20;
    if (transmit) {
        if (answered) {
            a.statusIndex = 1;
            a.responseTenthsUs = kResponseTenths;
            add(status);
            for (int i = 0; i < dataWords; ++i)
                add(uint16_t(subaddress << 8 | i));
            durationUs += kSilenceUs + 20 + 20 * dataWords;
        } else {
            durationUs += kTimeoutUs;
        }
    } else {
        for (int i = 0; i < dataWords; ++i)
            add(uint16_t(0x1000 + i));
        durationUs += 20 * dataWords;
        if (answered) {
            a.statusIndex = a.wordCount;
            a.responseTenthsUs = kResponseTenths;
            add(status);
            durationUs += kSilenceUs + 20;
        } else {
            durationUs += kTimeoutUs;
        }
    }
    if (!answered)
        a.errors = SK_BSW_NO_RESPONSE;
    return end(a, durationUs);
}

void FrameBuilder::transfer(uint16_t rt, bool transmit, uint16_t subaddress, int dataWords,
                            uint8_t bus, int silentOn)
{
    ++transfers;
    const bool answered = silentOn != bus;
    attempt(rt, transmit, subaddress, dataWords, bus, answered, 0);
    if (!answered)
        attempt(rt, transmit, subaddress, dataWords, uint8_t(1 - bus), silentOn != 1 - bus, 1);
}

void FrameBuilder::demoPass(int silentOn)
{
    transfer(1, false, 1, 32, 0);
    transfer(1, true, 2, 32, 0);
    transfer(3, false, 3, 32, 0, silentOn);
    transfer(3, true, 4, 32, 0, silentOn);
}

Attempt &FrameBuilder::begin(uint16_t msgType, uint8_t bus)
{
    Attempt a;
    a.transfer = transfers;
    a.startUs = atUs;
    a.startNs = kStartNs;
    a.passStartUs = passStartUs;
    a.pass = pass;
    a.framePeriodUs = periodUs;
    a.gapUs = kGapUs;
    a.channel = channel;
    a.msgType = msgType;
    a.bus = bus;
    attempts.push_back(a);
    return attempts.back();
}

Attempt &FrameBuilder::end(Attempt &a, uint64_t durationUs)
{
    a.endUs = a.startUs + durationUs;
    atUs = a.endUs + kGapUs;
    return a;
}

Attempt &FrameBuilder::rtToRt(uint16_t receiver, uint16_t transmitter, uint16_t subaddress,
                              int dataWords, uint8_t bus)
{
    const bool broadcast = receiver == 31;
    ++transfers;
    Attempt &a = begin(broadcast ? SK_TYPE_BROADCAST_RT_TO_RT : SK_TYPE_RT_TO_RT, bus);
    auto add = [&a](uint16_t word) { a.words[a.wordCount++] = word; };
    add(commandWord(receiver, false, subaddress, dataWords));
    add(commandWord(transmitter, true, subaddress, dataWords));
    a.statusIndex = a.wordCount;
    a.responseTenthsUs = kResponseTenths;
    add(uint16_t(transmitter << 11));
    for (int i = 0; i < dataWords; ++i)
        add(uint16_t(0x3000 + i));
    uint64_t durationUs = 40 + kSilenceUs + 20 + 20 * uint64_t(dataWords);
    if (!broadcast) {
        a.secondStatusIndex = a.wordCount;
        a.secondResponseTenthsUs = kResponseTenths;
        add(uint16_t(receiver << 11));
        durationUs += kSilenceUs + 20;
    }
    return end(a, durationUs);
}

Attempt &FrameBuilder::modeCode(uint16_t rt, bool transmit, uint16_t code, uint8_t bus)
{
    const bool broadcast = rt == 31;
    const bool withData = code >= 16;
    const uint16_t msgType = broadcast ? (withData ? SK_TYPE_BROADCAST_MODE_DATA
                                                   : SK_TYPE_BROADCAST_MODE_NO_DATA)
                             : !withData ? SK_TYPE_MODE_NO_DATA
                             : transmit  ? SK_TYPE_MODE_TRANSMIT
                                         : SK_TYPE_MODE_RECEIVE;
    ++transfers;
    Attempt &a = begin(msgType, bus);
    auto add = [&a](uint16_t word) { a.words[a.wordCount++] = word; };
    add(commandWord(rt, transmit, 0, code));
    uint64_t durationUs = 20;
    if (withData && !transmit) {
        add(uint16_t(0xD000 + code));
        durationUs += 20;
    }
    if (!broadcast) {
        a.statusIndex = a.wordCount;
        a.responseTenthsUs = kResponseTenths;
        add(uint16_t(rt << 11));
        durationUs += kSilenceUs + 20;
    }
    if (withData && transmit) {
        add(uint16_t(0xD000 + code));
        durationUs += 20;
    }
    return end(a, durationUs);
}

QString writeRecording(const QString &path, const std::vector<Attempt> &attempts)
{
    sksim::ch10::Writer writer;
    if (!writer.open(path.toStdString(), {"skbusview tests", "test", 2}))
        return QString::fromStdString(writer.error());
    for (const Attempt &a : attempts)
        if (!writer.add(a))
            return QString::fromStdString(writer.error());
    return writer.close() ? QString() : QString::fromStdString(writer.error());
}
