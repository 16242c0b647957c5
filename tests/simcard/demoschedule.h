/* SPDX-License-Identifier: Apache-2.0 */
// demoschedule.h - the card's tests' handles on the demonstration schedule (skdemo.h).
#ifndef DEMOSCHEDULE_H
#define DEMOSCHEDULE_H

#include "skarnel_sim.h"
#include "skdemo.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <thread>

// The schedule on initialised channel `dev`, by default with the program's frame time and
// host buffer. Returns the first failing status.
inline int16_t createDemoSchedule(int16_t dev, uint32_t options,
                                  uint32_t frameTime = SKDEMO_FRAME_TIME,
                                  uint32_t hbufWords = SKDEMO_HBUF_WORDS)
{
    return skdemoCreateSchedule(dev, options, frameTime, hbufWords, nullptr);
}

// Resets the simulator and initialises `dev` on the manual clock with the demo schedule.
int16_t setUpManualDemo(int16_t dev, uint32_t options);

// Takes every unread record from the host buffer of `dev`.
QList<MSGSTRUCT> readAll(int16_t dev);

// "what: actual, expected expected" when the two differ, else empty: one step's failure, for
// tests that collect them (in a forked child, say) instead of stopping at the first.
QString mismatch(int actual, int expected, const char *what);

// Polls `condition` until it holds, for at most `timeoutMs`; false when it never did.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 30000);

// A thread that runs passes of channel `dev`, started on the manual clock, until the channel
// stops. Destroying it stops the channel and waits for the run to end; a run that does not
// end within 30 s ends the test program.
class ManualRunner {
public:
    explicit ManualRunner(int16_t dev);
    ~ManualRunner();
    ManualRunner(const ManualRunner &) = delete;
    ManualRunner &operator=(const ManualRunner &) = delete;

    // Waits until the run has ended; false when it goes on after `timeoutMs`.
    bool waitForEnd(int timeoutMs = 30000);
    // What sksimRunFrames returned; valid once the run has ended.
    int16_t status() const { return result; }

private:
    const int16_t dev;
    std::atomic<bool> ended {false};
    std::atomic<int16_t> result {SK_OK};
    std::thread thread;
};

// The counters of `dev` as {executed, stored, read, lost}, to compare in one step; empty when
// they cannot be read.
QList<uint64_t> countersOf(int16_t dev);

enum : uint16_t {
    kCmdMsg1 = SKDEMO_CMD_MSG1,
    kCmdMsg2 = SKDEMO_CMD_MSG2,
    kCmdMsg3 = SKDEMO_CMD_MSG3,
    kCmdMsg4 = SKDEMO_CMD_MSG4,
};
constexpr uint32_t kTransferUs = SKDEMO_TRANSFER_US;
constexpr uint32_t kGapUs = SKDEMO_GAP_US;

#endif
