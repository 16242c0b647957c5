/* SPDX-License-Identifier: Apache-2.0 */
// channel.h - one simulated channel: its schedule objects, host buffer, remote terminals and
// the bus controller engine that runs the schedule.
//
// Two locks, both private: `controlMutex` serialises the slow operations (initialise, free,
// start, stop, manual passes), so that a thread can join the engine without holding
// `dataMutex`, which guards the channel's objects and state and is held only for copies and
// short computations. `controlMutex` is always taken first.
#ifndef SKSIM_CHANNEL_H
#define SKSIM_CHANNEL_H

#include "boundedqueue.h"
#include "bus.h"
#include "config.h"
#include "engine.h"
#include "hostbuffer.h"
#include "mutex.h"
#include "platform.h"
#include "rtmodel.h"
#include "skarnel_sim.h"
#include "tap/attempt.h"
#include "terminal.h"
#include "trace.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sksim {

enum class BcState { Stopped, Running, Finished };

// What the data lock of a channel guards.
struct ChannelData {
    ChannelData();
    ChannelData(const ChannelData &) = delete;
    ChannelData &operator=(const ChannelData &) = delete;

    bool initialised = false;
    bool manualClock = false;
    BcState state = BcState::Stopped;
    uint16_t dev = 0;
    std::map<uint32_t, DataBlock> dataBlocks;
    DataBlock noDataBlock;      // what a mode code without data word names
    std::map<uint32_t, Message> messages;
    std::map<uint32_t, Opcode> opcodes;
    std::map<uint32_t, Frame> frames;
    // Asynchronous messages waiting, by priority (SK_ASYNC_LOW, SK_ASYNC_HIGH).
    std::array<BoundedQueue<ScheduledMessage, SK_ASYNC_QUEUE_DEPTH>, 2> async;
    BoundedQueue<SKEVENT, SK_EVENT_QUEUE_DEPTH> events;   // for skBCEventWait
    uint32_t eventsLost = 0;    // since the last event queued
    uint64_t runs = 0;          // starts, stops and frees: a waiter tells its run ended
    RetryConfig retry;
    BcConfig bc;
    bus::Activity busActivity;  // late words on the buses, since the last start
    HostBuffer hostBuffer;
    uint64_t executed = 0;      // transfers run on the bus since skInitialize
    uint64_t frameOverruns = 0; // passes and minor frames longer than their frame time since
                                // skInitialize
    uint64_t scheduleRunaways = 0; // runs a loop without time ended, since skInitialize
    uint64_t eventsLostTotal = 0;  // host events lost since skInitialize
    std::array<SimulatedTerminal, kRtCount> rts;
    uint32_t modelsInstalled = 0;   // of rts
    DataBlock sentBlock;            // what a transfer sends while a model may run
    Terminals terminals {};     // the bus engine's view of rts
    bool everStarted = false;
    uint64_t startNs = 0;       // monotonic time of virtual time 0 of the last start
    // Sees each attempt of every completed transfer, with the data lock held: the tests'
    // window on the bus engine.
    std::function<void(const tap::Attempt &)> attemptObserver;
    // The card's bus tap, which gets the same attempts for the bus tools, and is told when a
    // run ends so that its readers see the run's last attempts at once.
    void (*publishAttempt)(const tap::Attempt &) = nullptr;
    void (*runEnded)() = nullptr;
    // With the card's own recording: an engine on the manual clock lets it keep pace.
    void (*paceTap)(platform::Alarm &) = nullptr;
    Trace *trace = nullptr;     // where frame overruns are written

    SKSIM_COUNTERS counters() const;
    // Compiles major frame `frameId`, checking every object it names and the way it runs.
    int16_t compileSchedule(uint32_t frameId, CompiledSchedule &schedule);
    // Finds message `id` and its data block for an asynchronous send.
    int16_t findMessage(uint32_t id, ScheduledMessage &scheduled);
    // Queues `event`, or counts it lost when the queue is full.
    void queueEvent(SKEVENT event);
    // Drops the objects and resets the host buffer, counters and RT state for a new
    // initialisation.
    void clearObjects();
};

class Channel {
public:
    // What an operation needs of the channel's state.
    enum class Require { Nothing, Uninitialised, Initialised, NotRunning };

    Channel() : engine(*this, alarm) {}

    // Holds the channel for this process, as device `dev` of card `cardName`.
    int16_t initialise(const std::string &cardName, uint16_t dev)
        SKSIM_EXCLUDES(controlMutex, dataMutex);
    // Drops every object and releases the channel; the bus controller must not be running.
    int16_t free() SKSIM_EXCLUDES(controlMutex, dataMutex);
    // Starts `count` passes (-1: until stopped) of major frame `frameId`.
    int16_t start(uint32_t frameId, int32_t count) SKSIM_EXCLUDES(controlMutex, dataMutex);
    // Stops a running (or finished) bus controller.
    int16_t stop() SKSIM_EXCLUDES(controlMutex, dataMutex);
    // Queues message `msgId` to be sent once at `priority` while running.
    int16_t sendAsync(uint32_t msgId, uint32_t priority) SKSIM_EXCLUDES(dataMutex);
    // Waits up to `timeoutMs` ms for the next host event of the run.
    int16_t waitEvent(uint32_t timeoutMs, SKEVENT &event) SKSIM_EXCLUDES(dataMutex);
    // Runs up to `passes` passes synchronously on the manual clock.
    int16_t runManualPasses(uint32_t passes) SKSIM_EXCLUDES(controlMutex, dataMutex);
    // Frees the channel in whatever state and puts it back on the real-time clock.
    void reset() SKSIM_EXCLUDES(controlMutex, dataMutex);

    // Around fork(): the data lock is held across it, so that the child's copy is whole.
    void lockForFork() SKSIM_ACQUIRE(dataMutex) { dataMutex.lock(); }
    void unlockAfterFork() SKSIM_RELEASE(dataMutex) { dataMutex.unlock(); }
    // In the forked child: the parent holds the channel and its engine thread does not exist
    // here, so the channel starts afresh, uninitialised and stopped. Its clock and RT set-up
    // stay, as they belong to the card.
    void resetInForkedChild() SKSIM_RELEASE(dataMutex) SKSIM_NO_THREAD_SAFETY_ANALYSIS;

    // Makes `model` the model of RT `rt` (none: the card's own terminal) once no callback of
    // the model it replaces runs; none starts meanwhile.
    int16_t setRtModel(uint16_t rt, RtModel model) SKSIM_EXCLUDES(dataMutex);
    // A model for RT `rt` of this channel, device `dev`.
    RtModel makeRtModel(SKSIM_RT_MODEL_FN callback, void *user, int16_t dev, uint16_t rt)
    {
        return RtModel(callback, user, dev, rt, gate);
    }

    // Runs `function(ChannelData &)`, which returns a status, with the data lock held, if
    // the channel's state meets `require`; otherwise returns why not. An RT model's callback,
    // which runs with a channel held, is refused.
    template <typename Function>
    int16_t withData(Require require, Function function) SKSIM_EXCLUDES(dataMutex)
    {
        if (insideRtModel())
            return SK_ERR_IN_RT_MODEL;
        MutexLock lock(dataMutex);
        if (int16_t status = check(require))
            return status;
        return function(data);
    }

private:
    friend class Engine;

    int16_t check(Require require) const SKSIM_REQUIRES(dataMutex);
    // The same check alone. An operation that takes the control lock makes it first, so that
    // a call the state refuses answers at once even while a manual run holds that lock.
    int16_t refusal(Require require) SKSIM_EXCLUDES(dataMutex)
    {
        return withData(require, [](ChannelData &) { return int16_t(SK_OK); });
    }
    void close() SKSIM_REQUIRES(controlMutex) SKSIM_EXCLUDES(dataMutex);

    // The engine's steps: a transfer starts on the bus, completes, the counted run ends.
    // An asynchronous one is marked so; `events` follow the transfer's own.
    bus::Transfer beginTransfer(const ScheduledMessage &scheduled, uint64_t startUs,
                                const PassPosition &position, bool async)
        SKSIM_EXCLUDES(dataMutex);
    void completeTransfer(const ScheduledMessage &scheduled, const bus::Transfer &transfer,
                          EventBatch &events) SKSIM_EXCLUDES(dataMutex);
    void postEvents(EventBatch &events) SKSIM_EXCLUDES(dataMutex);
    // Whether a message of `priority` may wait, without the lock: the engine asks between
    // every two transfers.
    bool asyncWaiting(uint32_t priority) const
    {
        return asyncQueued[priority].load(std::memory_order_relaxed) != 0;
    }
    // Takes the next message of `priority` if it fits in `leftUs`.
    bool takeAsync(uint32_t priority, uint64_t leftUs, ScheduledMessage &scheduled)
        SKSIM_EXCLUDES(dataMutex);
    // The counted run ends, its last `events` queued with the end, under one lock.
    void finishRun(EventBatch &events) SKSIM_EXCLUDES(dataMutex);
    void announceRunEnd() SKSIM_REQUIRES(dataMutex);
    // The run ended or the channel was freed: the queues of the run are dropped, or kept for
    // the host, and waiters learn it.
    void endRun(bool keepEvents) SKSIM_REQUIRES(dataMutex);
    // Pass `pass` (0 the first) ran `passUs`, longer than its frame time `periodUs`.
    void frameOverrun(uint64_t pass, uint64_t passUs, uint64_t periodUs) SKSIM_EXCLUDES(dataMutex);
    // Minor frame `frameId` ran `ranUs`, longer than its time `timeUs`.
    void minorFrameOverrun(uint64_t pass, uint16_t frameId, uint64_t ranUs, uint64_t timeUs)
        SKSIM_EXCLUDES(dataMutex);
    // A loop that lets no time pass ended the run.
    void scheduleRunaway(uint64_t pass) SKSIM_EXCLUDES(dataMutex);

    Mutex controlMutex SKSIM_ACQUIRED_BEFORE(dataMutex);
    Mutex dataMutex;
    // An RT model's callback runs with dataMutex given up.
    ModelGate gate {dataMutex};
    ChannelData data SKSIM_GUARDED_BY(dataMutex);
    Condition eventArrived;     // an event was queued, or the run ended
    // data.async's sizes, for the engine's look without the lock.
    std::array<std::atomic<uint32_t>, 2> asyncQueued {};
    platform::ChannelHold hold SKSIM_GUARDED_BY(controlMutex);
    // The engine's: a stop cancels it before it queues for the control lock, so that a manual
    // run, which holds that lock, ends between transfers.
    platform::Alarm alarm;
    Engine engine SKSIM_GUARDED_BY(controlMutex);
};

} // namespace sksim

#endif
