/* SPDX-License-Identifier: Apache-2.0 */
// engine.h - a channel's bus controller engine: runs the passes of the started schedule, in
// real time on a thread of its own or, on the manual clock, on the caller's thread.
#ifndef SKSIM_ENGINE_H
#define SKSIM_ENGINE_H

#include "bus.h"
#include "platform.h"

#include <cstdint>
#include <thread>
#include <vector>

namespace sksim {

class Channel;

// One message of the flattened schedule, resolved at BC start.
struct ScheduledMessage {
    const Message *message;
    DataBlock *dataBlock;
};

// Where a transfer stands in the run.
struct PassPosition {
    uint64_t pass = 0;          // passes before this one since skBCStart
    uint64_t startUs = 0;       // virtual time the pass started
    uint64_t periodUs = 0;      // the major frame's period, 0 when passes run back to back
};

class Engine {
public:
    struct Schedule {
        std::vector<ScheduledMessage> pass;
        uint64_t periodUs = 0;  // 0: passes back to back
        int32_t count = -1;     // passes to run, -1 until stopped
        uint64_t startNs = 0;   // monotonic time of virtual time 0
        // On the manual clock: waits before a transfer for the card's recorder, if any.
        void (*paceTap)(platform::Alarm &) = nullptr;
    };

    // `alarm` paces the real-time run and, cancelled, ends any run between transfers.
    Engine(Channel &channel, platform::Alarm &alarm) : channel(channel), alarm(alarm) {}
    // A program may end without stopping its bus controllers: the thread must not outlive
    // the channel it runs on.
    ~Engine() { stop(); }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // Loads `schedule` from its first pass and, in real time, starts the thread that runs it;
    // false when no thread could be made. The engine must be stopped.
    bool start(Schedule schedule, bool realTime);
    // Lets the transfer on the bus complete, joins the thread and drops the schedule.
    // Stopping a stopped engine is harmless.
    void stop();
    // Runs up to `passes` passes of a schedule loaded for the manual clock, on this thread,
    // until the alarm is cancelled.
    void runPasses(uint64_t passes) { run(passes, false); }
    // In a forked child: the parent's engine thread does not exist here. Forgets it without
    // joining and drops the schedule.
    void resetAfterFork();

private:
    void run(uint64_t passes, bool realTime);
    bool runPass(uint64_t &timeUs, bool realTime);
    bool waitUntil(uint64_t timeUs);

    Channel &channel;
    // Used only by the one thread that runs passes: the engine's, or the caller of runPasses.
    Schedule schedule;
    int64_t passesDone = 0;
    uint64_t nextPassUs = 0;

    std::thread thread;
    platform::Alarm &alarm;
};

} // namespace sksim

#endif
