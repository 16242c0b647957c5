// SPDX-License-Identifier: Apache-2.0
// attemptfixtures.cpp - attempts as the card puts them on the bus, made up for the analyzer's
// tests.
#include "attemptfixtures.h"

#include "formats.h"
#include "skarnel.h"
#include "words.h"
#include "writer.h"

#include <algorithm>

using sksim::tap::Attempt;

namespace {
// place() gives each attempt this same startNs and moves only startUs, so a table time is 5 s plus
// the bus time, as in 5.000692.
constexpr uint64_t kStartNs = 5000000000ull;
constexpr uint16_t kResponseTenths = 100;
constexpr uint32_t kTimeoutUs = 14;
constexpr uint32_t kGapUs = 4;
} // namespace

FrameBuilder::FrameBuilder(uint16_t channelNumber, uint32_t framePeriodUs)
    : channel(channelNumber), periodUs(framePeriodUs)
{
}

void FrameBuilder::minorFrame(uint32_t timeUs)
{
    // The frame before keeps its full time unless its messages overran it. With 1000 us, one 688
    // us transfer leaves atUs at 692, which is raised to 1000 and makes the last gap 312; two
    // transfers leave it at 1384, which stands.
    if (minorTimeUs)
        atUs = std::max(atUs, minorStartUs + minorTimeUs);
    if (!attempts.empty())
        attempts.back().gapUs = uint32_t(atUs - attempts.back().endUs);
    minorStartUs = atUs;
    minorTimeUs = timeUs;
}

void FrameBuilder::nextPass()
{
    // This wait counts only when periodUs is 0 and the pass starts at atUs; otherwise passStartUs
    // replaces atUs below. Unlike minorFrame(), it leaves the last attempt's gap alone.
    if (minorTimeUs)
        atUs = std::max(atUs, minorStartUs + minorTimeUs);
    minorTimeUs = 0;
    ++pass;
    passStartUs = periodUs ? passStartUs + periodUs : atUs;
    atUs = passStartUs;
}

Attempt &FrameBuilder::attempt(uint16_t rt, bool transmit, uint16_t subaddress, int dataWords,
                               uint8_t bus, bool answered, uint8_t retry)
{
    AttemptShape shape;
    shape.type = transmit ? SK_TYPE_RT_TO_BC : SK_TYPE_BC_TO_RT;
    // A count of 32 goes into the five-bit field as 0, hence command 0820 for RT 1, subaddress 1.
    shape.command = mil1553::commandWord(rt, transmit, subaddress, uint16_t(dataWords));
    shape.firstDataWord = transmit ? uint16_t(subaddress << 8) : 0x1000;
    shape.answered = answered;
    Attempt &a = place(shape, bus);
    a.retry = retry;
    return a;
}

void FrameBuilder::transfer(uint16_t rt, bool transmit, uint16_t subaddress, int dataWords,
                            uint8_t bus, int silentOn)
{
    // Counted once for both attempts, so a retry shares the transfer number of the attempt it
    // repeats.
    ++transfers;
    const bool answered = silentOn != bus;
    attempt(rt, transmit, subaddress, dataWords, bus, answered, 0);
    // Reached only when silentOn equals bus, so the retry on the other bus is answered.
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

// Appends to attempts, so the reference returned here, and through the public methods, holds only
// until the next attempt is added. Change it at once or copy it.
Attempt &FrameBuilder::place(AttemptShape shape, uint8_t bus)
{
    shape.responseTenthsUs = kResponseTenths;
    shape.timeoutUs = kTimeoutUs;
    shape.startUs = atUs;
    Attempt a = buildAttempt(shape);
    a.transfer = transfers;
    a.startNs = kStartNs;
    a.passStartUs = passStartUs;
    a.pass = pass;
    a.framePeriodUs = periodUs;
    a.minorFrameStartUs = minorTimeUs ? minorStartUs : passStartUs;
    a.minorFrameUs = minorTimeUs;
    a.gapUs = kGapUs;
    a.channel = channel;
    a.bus = bus;
    // endUs covers the answer or the timeout: 32 words to a silent RT take 660 + 14 us, so the
    // retry starts 678 us after the first attempt.
    atUs = a.endUs + kGapUs;
    attempts.push_back(a);
    return attempts.back();
}

Attempt &FrameBuilder::rtToRt(uint16_t receiver, uint16_t transmitter, uint16_t subaddress,
                              int dataWords, uint8_t bus, bool receiverAnswers)
{
    ++transfers;
    AttemptShape shape;
    shape.type = receiver == mil1553::kBroadcastAddress ? SK_TYPE_BROADCAST_RT_TO_RT
                                                        : SK_TYPE_RT_TO_RT;
    shape.command = mil1553::commandWord(receiver, false, subaddress, uint16_t(dataWords));
    shape.transmitCommand = mil1553::commandWord(transmitter, true, subaddress, uint16_t(dataWords));
    shape.firstDataWord = 0x3000;
    shape.receiverAnswers = receiverAnswers;
    return place(shape, bus);
}

Attempt &FrameBuilder::modeCode(uint16_t rt, bool transmit, uint16_t code, uint8_t bus)
{
    ++transfers;
    AttemptShape shape;
    shape.command = mil1553::commandWord(rt, transmit, mil1553::kModeSubaddress, code);
    shape.type = mil1553::formatOfCommand(shape.command, false);
    shape.firstDataWord = uint16_t(0xD000 + code);
    return place(shape, bus);
}

QString writeRecording(const QString &path, const std::vector<Attempt> &attempts)
{
    // The first failing step ends the writing and gives its error; the result of close() counts
    // too.
    sksim::ch10::Writer writer;
    if (!writer.open(path.toStdString(), {"skbusview tests", "test", 2}))
        return QString::fromStdString(writer.error());
    for (const Attempt &a : attempts)
        if (!writer.add(a))
            return QString::fromStdString(writer.error());
    return writer.close() ? QString() : QString::fromStdString(writer.error());
}
