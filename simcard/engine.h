/* SPDX-License-Identifier: Apache-2.0 */
// engine.h - a channel's bus controller engine: runs the passes of the started schedule, in
// real time on a thread of its own or, on the manual clock, on the caller's thread.
#ifndef SKSIM_ENGINE_H
#define SKSIM_ENGINE_H

#include "boundedqueue.h"
#include "bus.h"
#include "platform.h"
#include "schedule.h"

#include <array>
#include <cstdint>
#include <thread>
#include <vector>

namespace sksim {

class Channel;

// Host events the engine raised between two transfers, handed to the channel together.
using EventBatch = BoundedQueue<SKEVENT, SK_EVENT_QUEUE_DEPTH>;

// Where a transfer stands in the run.
struct PassPosition {
    uint64_t pass = 0;          // passes before this one since skBCStart
    uint64_t startUs = 0;       // virtual time the pass started
    uint64_t periodUs = 0;      // the major frame's period, 0 when passes run back to back
    uint64_t minorStartUs = 0;  // virtual time the innermost minor frame with a time of its own
                                // started; the pass's start outside such frames
    uint64_t minorTimeUs = 0;   // its time, 0 outside such frames
};

class Engine {
public:
    struct Schedule {
        CompiledSchedule program;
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
    // What the schedule does next: sends `sending`, lets a loop yield, ends its pass or halts.
    enum class Next : uint8_t { Send, Idle, PassEnd, Halt };
    // A frame that runs, and where the one that called it goes on.
    struct Call {
        uint32_t frame = 0;
        uint32_t returnStep = 0;
        uint64_t startUs = 0;
    };

    void run(uint64_t passes, bool realTime);
    // Whether a counted run has run all its passes.
    bool passesAllDone() const { return schedule.count >= 0 && passesDone >= schedule.count; }
    // False when the run ends inside the pass: stopped, or halted.
    bool runPass(uint64_t &timeUs, bool realTime);
    // Runs the steps of the schedule from virtual time `timeUs`, which delays and frame times
    // move on, up to the next transfer, the end of the pass, a jump back (Idle, so that a loop
    // lets a stop in and keeps to its time) or a halt.
    Next advance(uint64_t &timeUs);
    Next sendAsync();
    // The end of the innermost frame: its time, overrun and event; false at the pass's end.
    bool endFrame(uint64_t &timeUs);
    PassPosition position(uint64_t passStartUs) const;
    void raise(uint16_t type, uint16_t code, uint16_t id, uint64_t timeUs);
    bool waitUntil(uint64_t timeUs);

    Channel &channel;
    // Used only by the one thread that runs passes: the engine's, or the caller of runPasses.
    Schedule schedule;
    int64_t passesDone = 0;
    uint64_t nextPassUs = 0;
    bool halted = false;
    std::array<Call, SK_MAX_CALL_DEPTH> calls {};
    uint32_t depth = 0;
    uint32_t stepAt = 0;
    uint32_t conditions = condition::kAlways;   // bit n: condition n holds
    const ScheduledMessage *sending = nullptr;  // the message of Next::Send
    bool sendingAsync = false;                  // which is asyncMessage, taken off a queue
    ScheduledMessage asyncMessage;
    const ScheduledMessage *deferred = nullptr; // the schedule's message an asynchronous one
                                                // went before: sent next
    const ScheduledMessage *lastMessage = nullptr; // what SK_OPCODE_RETRY sends
    EventBatch events;                          // raised since the last were handed over

    std::thread thread;
    platform::Alarm &alarm;
};

} // namespace sksim

#endif
