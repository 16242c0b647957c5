/* SPDX-License-Identifier: Apache-2.0 */
// attemptfixtures.h - attempts as the card puts them on the bus, made up for the analyzer's tests.
#ifndef ATTEMPTFIXTURES_H
#define ATTEMPTFIXTURES_H

#include "attemptbuilder.h"
#include "attempt.h"

#include <QString>

#include <vector>

// Builds the attempts of one channel's major frame passes with the card's timing: 20 us words,
// a response time of 10.0 us (8 us of silence), a 14 us no-response timeout, 4 us gaps.
class FrameBuilder {
public:
    using Attempt = sksim::tap::Attempt;

    explicit FrameBuilder(uint16_t channel = 0, uint32_t framePeriodUs = 100000);

    // Starts the next pass at its frame time (or right after the last attempt when the
    // frames run back to back).
    void nextPass();
    // Starts a minor frame with a time of its own, `timeUs`, as the card runs one: when the one
    // before has had its time, or at once when its messages overran it; the gap of the attempt
    // before reaches its start.
    void minorFrame(uint32_t timeUs);
    // One transfer of `dataWords` words. `silentOn` is the bus (0 A, 1 B) on which the RT does
    // not answer, -1 for none; a transfer that fails there is retried once on the other bus.
    void transfer(uint16_t rt, bool transmit, uint16_t subaddress, int dataWords, uint8_t bus,
                  int silentOn = -1);
    // The demonstration program's pass: Msg 1-4 on bus A, RT 3 silent on `silentOn`.
    void demoPass(int silentOn = -1);
    // An RT-to-RT transfer of `dataWords` words from `transmitter` to `receiver` (31 for
    // broadcast), both on `subaddress`; the transmitter answers, and so does the receiver
    // unless `receiverAnswers` is false.
    Attempt &rtToRt(uint16_t receiver, uint16_t transmitter, uint16_t subaddress, int dataWords,
                    uint8_t bus, bool receiverAnswers = true);
    // A mode command to `rt` (31 for broadcast), subaddress field 0, answered; its data word,
    // for codes 16 and above, 0xD000 + code.
    Attempt &modeCode(uint16_t rt, bool transmit, uint16_t code, uint8_t bus);

    std::vector<sksim::tap::Attempt> attempts;

private:
    Attempt &attempt(uint16_t rt, bool transmit, uint16_t subaddress, int dataWords, uint8_t bus,
                     bool answered, uint8_t retry);
    // A new attempt of `shape` in the current transfer at the current time, on `bus`; the time
    // moves past it and the gap.
    Attempt &place(AttemptShape shape, uint8_t bus);

    uint16_t channel;
    uint32_t periodUs;
    uint32_t pass = 0;
    uint64_t passStartUs = 0;
    uint64_t atUs = 0;
    uint64_t transfers = 0;
    uint64_t minorStartUs = 0;
    uint32_t minorTimeUs = 0;           // 0: outside a minor frame with a time
};

// Writes the attempts into a Chapter 10 recording of a card of two channels at `path`: the
// writer's error, empty when it succeeded.
QString writeRecording(const QString &path, const std::vector<sksim::tap::Attempt> &attempts);

#endif
