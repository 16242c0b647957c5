// SPDX-License-Identifier: Apache-2.0
// demoschedule.cpp - the card's tests' handles on the demonstration schedule.
#include "demoschedule.h"

#include <QDeadlineTimer>

#include <cstdio>
#include <cstdlib>

// Puts a channel on the manual clock with the demo schedule, drains its host buffer and counters
// into lists that a test can compare, and runs passes on a second thread. Setup hands back the
// first failing status and failed reads give what there is, so the calling test decides what
// counts as a failure.
int16_t setUpManualDemo(int16_t dev, uint32_t options)
{
    sksimReset();
    if (int16_t status = sksimSetManualClock(dev, 1))
        return status;
    if (int16_t status = skInitialize(dev, 0, SK_MODE_BC, 0, 0, 0))
        return status;
    return createDemoSchedule(dev, options);
}

QList<MSGSTRUCT> readAll(int16_t dev)
{
    QList<MSGSTRUCT> records;
    for (;;) {
        MSGSTRUCT record {};
        uint32_t count = 0;
        uint32_t lost = 0;
        // A failed read ends the loop just as an empty buffer does; the caller sees a shorter
        // list, not a status.
        if (skBCGetHBufMsgDecoded(dev, &record, &count, &lost, 0) != SK_OK || count == 0)
            return records;
        records.append(record);
    }
}

QString mismatch(int actual, int expected, const char *what)
{
    if (actual == expected)
        return QString();
    return QStringLiteral("%1: %2, expected %3").arg(what).arg(actual).arg(expected);
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::yield();
    }
    return true;
}

ManualRunner::ManualRunner(int16_t dev)
    : dev(dev), thread([this] {
          // The result is stored before the flag, so whoever sees ended set reads the final
          // status.
          result = sksimRunFrames(this->dev, 0xFFFFFFFF);
          ended = true;
      })
{
}

ManualRunner::~ManualRunner()
{
    skBCStop(dev);
    // Joining a run that goes on would block for ever.
    if (!waitForEnd()) {
        std::fprintf(stderr, "the manual run of channel %d did not end when it stopped\n", dev);
        std::abort();
    }
    thread.join();
}

bool ManualRunner::waitForEnd(int timeoutMs)
{
    return waitFor([this] { return ended.load(); }, timeoutMs);
}

QList<uint64_t> countersOf(int16_t dev)
{
    SKSIM_COUNTERS counters {};
    if (sksimGetCounters(dev, &counters) != SK_OK)
        return {};
    return {counters.executed, counters.stored, counters.read, counters.lost};
}
