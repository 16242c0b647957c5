// demoschedule.h - the schedule the demonstration program builds, for the card's tests.
#ifndef DEMOSCHEDULE_H
#define DEMOSCHEDULE_H

#include "skarnel_sim.h"

#include <QList>

#include <atomic>
#include <functional>
#include <thread>

// Creates data blocks 1-4, messages 1-4 (RT 1 SA 1 receive, RT 1 SA 2 transmit, RT 3 SA 3
// receive, RT 3 SA 4 transmit, 32 words each) with their opcodes, minor frames 1 and 2, major
// frame 100 with `frameTime`, and a host buffer of `hbufWords`, on initialised channel `dev`.
// Returns the first failing status.
int16_t createDemoSchedule(int16_t dev, uint32_t options, uint32_t frameTime = 1000,
                           uint32_t hbufWords = 32768);

// Resets the simulator and initialises `dev` on the manual clock with the demo schedule.
int16_t setUpManualDemo(int16_t dev, uint32_t options);

// Takes every unread record from the host buffer of `dev`.
QList<MSGSTRUCT> readAll(int16_t dev);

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

// Command words of the four demo messages.
enum : uint16_t { kCmdMsg1 = 0x0820, kCmdMsg2 = 0x0C40, kCmdMsg3 = 0x1860, kCmdMsg4 = 0x1C80 };

// Duration on the bus of a 32-word transfer that the RT answers: command, data, response time,
// status word.
constexpr uint32_t kTransferUs = 20 + 32 * 20 + 8 + 20;
constexpr uint32_t kGapUs = 4;

#endif
