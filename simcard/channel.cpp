// SPDX-License-Identifier: Apache-2.0
// channel.cpp - a channel's operations, its schedule resolution and the steps of a transfer.
#include "channel.h"

#include <algorithm>
#include <string>

namespace sksim {
namespace {

// The channel whose manual run this thread makes, holding its control lock: in a child that
// a callback of the run forked, this thread gives that lock back on its way out of the run.
thread_local const Channel *manualRunOf = nullptr;

// Sets manualRunOf for as long as it lives.
class ManualRun {
public:
    explicit ManualRun(const Channel &channel) { manualRunOf = &channel; }
    ~ManualRun() { manualRunOf = nullptr; }
    ManualRun(const ManualRun &) = delete;
    ManualRun &operator=(const ManualRun &) = delete;
};

} // namespace

// Each entry of terminals starts out pointing at the simulated terminal held in this same object,
// so a memberwise copy would keep pointing into its source.
ChannelData::ChannelData()
{
    for (uint16_t rt = 0; rt < kRtCount; ++rt) {
        rts[rt] = SimulatedTerminal(rt);
        terminals[rt] = &rts[rt];
    }
}

SKSIM_COUNTERS ChannelData::counters() const
{
    const HostBuffer::Counts &counts = hostBuffer.counts();
    uint64_t modelFailures = 0;
    for (const SimulatedTerminal &rt : rts)
        modelFailures += rt.modelFailures;
    return SKSIM_COUNTERS {executed,      counts.stored,    counts.read,  counts.lost,
                           frameOverruns, counts.discarded, modelFailures,
                           eventsLostTotal, scheduleRunaways};
}

int16_t ChannelData::compileSchedule(uint32_t frameId, CompiledSchedule &schedule)
{
    return sksim::compileSchedule({dataBlocks, noDataBlock, messages, opcodes, frames}, frameId,
                                  schedule);
}

int16_t ChannelData::findMessage(uint32_t id, ScheduledMessage &scheduled)
{
    return resolveMessage({dataBlocks, noDataBlock, messages, opcodes, frames}, id, scheduled);
}

void ChannelData::queueEvent(SKEVENT event)
{
    event.lost = eventsLost;
    if (events.push(event)) {
        eventsLost = 0;
    } else {
        ++eventsLost;
        ++eventsLostTotal;
    }
}

void ChannelData::clearObjects()
{
    dataBlocks.clear();
    messages.clear();
    opcodes.clear();
    frames.clear();
    for (auto &queue : async)
        queue.clear();
    events.clear();
    eventsLost = 0;
    retry = RetryConfig {};
    hostBuffer = HostBuffer {};
    executed = 0;
    frameOverruns = 0;
    eventsLostTotal = 0;
    scheduleRunaways = 0;
    for (SimulatedTerminal &rt : rts)
        rt.forgetTransfers();
    everStarted = false;
    startNs = 0;
    state = BcState::Stopped;
}

// A Finished channel passes NotRunning, which lets it be started again or freed without a stop.
// NotRunning also implies that the channel is initialised.
int16_t Channel::check(Require require) const
{
    if (require == Require::Nothing)
        return SK_OK;
    if (require == Require::Uninitialised)
        return data.initialised ? SK_ERR_IN_USE : SK_OK;
    if (!data.initialised)
        return SK_ERR_NOT_INITIALIZED;
    if (require == Require::NotRunning && data.state == BcState::Running)
        return SK_ERR_RUNNING;
    return SK_OK;
}

// The state is tested before controlMutex is taken, so a call bound to be refused does not wait
// for it, and again afterwards because another thread may have initialised the channel meanwhile.
int16_t Channel::initialise(const std::string &cardName, uint16_t dev)
{
    if (int16_t status = refusal(Require::Uninitialised))
        return status;
    MutexLock control(controlMutex);
    if (int16_t status = refusal(Require::Uninitialised))
        return status;
    // The hold is taken before any channel data changes, so a refusal here leaves the channel as
    // it was.
    switch (hold.acquire(cardName, dev)) {
    case platform::ChannelHold::Result::HeldElsewhere:
        return SK_ERR_HELD_ELSEWHERE;
    case platform::ChannelHold::Result::Failed:
        return SK_ERR_RESOURCE;
    case platform::ChannelHold::Result::Acquired:
        break;
    }
    MutexLock lock(dataMutex);
    data.clearObjects();
    data.dev = dev;
    data.initialised = true;
    return SK_OK;
}

int16_t Channel::free()
{
    if (int16_t status = refusal(Require::NotRunning))
        return status;
    MutexLock control(controlMutex);
    if (int16_t status = refusal(Require::NotRunning))
        return status;
    close();
    return SK_OK;
}

void Channel::close()
{
    engine.stop();
    MutexLock lock(dataMutex);
    data.clearObjects();
    data.initialised = false;
    endRun(false);
    hold.release();
}

// Works in any state, unlike free, and also puts the channel back on the automatic clock, a
// setting that free keeps.
void Channel::reset()
{
    alarm.cancel();
    MutexLock control(controlMutex);
    close();
    MutexLock lock(dataMutex);
    data.manualClock = false;
}

int16_t Channel::start(uint32_t frameId, int32_t count)
{
    if (int16_t status = refusal(Require::NotRunning))
        return status;
    MutexLock control(controlMutex);
    Engine::Schedule schedule;
    schedule.count = count;
    {
        MutexLock lock(dataMutex);
        if (int16_t status = check(Require::NotRunning))
            return status;
        if (int16_t status = data.compileSchedule(frameId, schedule.program))
            return status;
        if (data.manualClock)
            schedule.paceTap = data.paceTap;
    }
    // A bus controller that finished its passes by itself still has a thread to join.
    engine.stop();
    // The engine thread waits for this lock before its first transfer, so the channel's state
    // changes only once the thread exists; a start that fails for resources changes nothing.
    MutexLock lock(dataMutex);
    schedule.startNs = platform::monotonicNs();
    const uint64_t startNs = schedule.startNs;
    if (!engine.start(std::move(schedule), !data.manualClock))
        return SK_ERR_RESOURCE;
    data.startNs = startNs;
    data.busActivity = bus::Activity {};
    data.everStarted = true;
    data.state = BcState::Running;
    // The events of the run before are dropped; its asynchronous messages went with it.
    data.events.clear();
    data.eventsLost = 0;
    ++data.runs;
    return SK_OK;
}

int16_t Channel::stop()
{
    const auto running = [](ChannelData &channel) {
        return channel.state == BcState::Stopped ? SK_ERR_NOT_RUNNING : SK_OK;
    };
    if (insideRtModel())
        return SK_ERR_IN_RT_MODEL;
    // A run started after this cancel rearms the alarm; one running now is stopped below.
    if (withData(Require::Initialised, running) == SK_OK)
        alarm.cancel();
    MutexLock control(controlMutex);
    if (int16_t status = withData(Require::Initialised, running))
        return status;
    engine.stop();
    MutexLock lock(dataMutex);
    data.state = BcState::Stopped;
    endRun(true);
    announceRunEnd();
    return SK_OK;
}

int16_t Channel::runManualPasses(uint32_t passes)
{
    // A model's callback on the manual clock runs on the thread that holds the control lock.
    if (insideRtModel())
        return SK_ERR_IN_RT_MODEL;
    MutexLock control(controlMutex);
    if (int16_t status = withData(Require::Initialised, [](ChannelData &channel) {
            if (channel.state != BcState::Running)
                return SK_ERR_NOT_RUNNING;
            return channel.manualClock ? SK_OK : SK_ERR_NOT_MANUAL_CLOCK;
        }))
        return status;
    const ManualRun run(*this);
    engine.runPasses(passes);
    MutexLock lock(dataMutex);
    announceRunEnd();
    return SK_OK;
}

void Channel::resetInForkedChild()
{
    // The control lock may be held by a thread of the parent, which the child has not, or by
    // this thread, whose callback forked in a manual run and which gives it back.
    const bool controlHeldHere = manualRunOf == this;
    if (!controlHeldHere) {
        controlMutex.resetAfterFork();
        controlMutex.lock();
    }
    engine.resetAfterFork();
    // Closes the child's copy of the hold; the parent's stays open.
    hold.release();
    if (!controlHeldHere)
        controlMutex.unlock();
    // No thread of the parent runs a callback or waits for one here.
    gate.callbackEnded.resetAfterFork();
    // Nor does a thread wait for an event, nor an engine take asynchronous messages.
    eventArrived.resetAfterFork();
    for (std::atomic<uint32_t> &queued : asyncQueued)
        queued.store(0, std::memory_order_relaxed);
    for (SimulatedTerminal &rt : data.rts)
        if (rt.model.calling())
            rt.model.forgetCallInForkedChild();
    // A free channel has nothing to drop, and leaving its memory untouched spares the child
    // copying it.
    if (data.initialised) {
        data.clearObjects();
        data.initialised = false;
    }
    dataMutex.unlock();
}

int16_t Channel::setRtModel(uint16_t rt, RtModel model)
{
    if (insideRtModel())
        return SK_ERR_IN_RT_MODEL;
    MutexLock lock(dataMutex);
    RtModel &current = data.rts[rt].model;
    current.retire();
    while (current.calling())
        gate.callbackEnded.wait(dataMutex);
    current = model;
    data.modelsInstalled = uint32_t(std::count_if(
        data.rts.begin(), data.rts.end(),
        [](const SimulatedTerminal &terminal) { return terminal.model.installed(); }));
    return SK_OK;
}

bus::Transfer Channel::beginTransfer(const ScheduledMessage &scheduled, uint64_t startUs,
                                     const PassPosition &position, bool async)
{
    MutexLock lock(dataMutex);
    // An RT model's callback runs with the lock given up, and the host may write the data
    // block meanwhile (nothing else the transfer reads changes while the BC runs): the
    // transfer then sends a copy, and the words written go out with the next one.
    const DataBlock *block = scheduled.dataBlock;
    if (data.modelsInstalled) {
        data.sentBlock = *block;
        block = &data.sentBlock;
    }
    bus::Transfer transfer = bus::run(*scheduled.message, *block, data.retry, data.bc,
                                      data.terminals, data.busActivity, startUs);
    if (async)
        transfer.record.blockStatus |= SK_BSW_ASYNC;
    for (uint32_t i = 0; i < transfer.attemptCount; ++i) {
        tap::Attempt &attempt = transfer.attempts[i];
        attempt.transfer = data.executed;
        attempt.channel = data.dev;
        attempt.startNs = data.startNs;
        attempt.pass = uint32_t(position.pass);
        attempt.passStartUs = position.startUs;
        attempt.framePeriodUs = uint32_t(position.periodUs);
        attempt.minorFrameStartUs = position.minorStartUs;
        attempt.minorFrameUs = uint32_t(position.minorTimeUs);
        if (async)
            attempt.flags |= tap::kAsynchronous;
    }
    return transfer;
}

void Channel::completeTransfer(const ScheduledMessage &scheduled, const bus::Transfer &transfer,
                               EventBatch &events)
{
    const MSGSTRUCT &record = transfer.record;
    MutexLock lock(dataMutex);
    ++data.executed;
    // One step per receiving RT (at most one but for a broadcast), lowest address first.
    for (uint32_t receivers = transfer.receivers; receivers; receivers &= receivers - 1)
        data.terminals[__builtin_ctz(receivers)]->store(record.cmdWord1, record.dataWords,
                                                        record.dataWordCount);
    if (transfer.updatesBlock)
        std::copy_n(record.dataWords, record.dataWordCount, scheduled.dataBlock->words.begin());
    if (data.hostBuffer.installed())
        data.hostBuffer.store(record);
    for (uint32_t i = 0; i < transfer.attemptCount; ++i) {
        if (data.publishAttempt)
            data.publishAttempt(transfer.attempts[i]);
        if (data.attemptObserver)
            data.attemptObserver(transfer.attempts[i]);
    }
    const bool errorEvent = (scheduled.message->options & SK_MSG_EVENT_ON_ERROR)
                            && (record.blockStatus & SK_BSW_ERROR);
    if (errorEvent)
        data.queueEvent(SKEVENT {SK_EVENT_MESSAGE_ERROR, record.blockStatus, scheduled.id,
                                 record.timeTag, transfer.attempts[0].pass, 0});
    if (!errorEvent && events.empty())
        return;
    SKEVENT event;
    while (events.pop(event))
        data.queueEvent(event);
    eventArrived.notifyAll();
}

void Channel::postEvents(EventBatch &events)
{
    MutexLock lock(dataMutex);
    SKEVENT event;
    while (events.pop(event))
        data.queueEvent(event);
    eventArrived.notifyAll();
}

bool Channel::takeAsync(uint32_t priority, uint64_t leftUs, ScheduledMessage &scheduled)
{
    MutexLock lock(dataMutex);
    auto &queue = data.async[priority];
    if (queue.empty() || bus::longestUs(*queue.front().message, data.bc.timeoutUs) > leftUs)
        return false;
    queue.pop(scheduled);
    asyncQueued[priority].store(uint32_t(queue.size()), std::memory_order_relaxed);
    return true;
}

int16_t Channel::sendAsync(uint32_t msgId, uint32_t priority)
{
    return withData(Require::Initialised, [&](ChannelData &channel) -> int16_t {
        if (channel.state != BcState::Running)
            return SK_ERR_NOT_RUNNING;
        ScheduledMessage scheduled;
        if (int16_t status = channel.findMessage(msgId, scheduled))
            return status;
        auto &queue = channel.async[priority];
        if (!queue.push(scheduled))
            return SK_ERR_QUEUE_FULL;
        asyncQueued[priority].store(uint32_t(queue.size()), std::memory_order_relaxed);
        return SK_OK;
    });
}

int16_t Channel::waitEvent(uint32_t timeoutMs, SKEVENT &event)
{
    if (insideRtModel())
        return SK_ERR_IN_RT_MODEL;
    MutexLock lock(dataMutex);
    if (int16_t status = check(Require::Initialised))
        return status;
    const uint64_t run = data.runs;
    const uint64_t deadlineNs = platform::monotonicNs() + uint64_t(timeoutMs) * 1000000;
    for (;;) {
        if (data.events.pop(event))
            return SK_OK;
        if (!data.initialised)
            return SK_ERR_NOT_INITIALIZED;
        if (data.state != BcState::Running || data.runs != run)
            return SK_ERR_NOT_RUNNING;
        if (timeoutMs == SK_WAIT_FOREVER) {
            eventArrived.wait(dataMutex);
            continue;
        }
        const uint64_t nowNs = platform::monotonicNs();
        if (nowNs >= deadlineNs)
            return SK_ERR_TIMEOUT;
        // Rounded up, so that the wait does not end a little before its deadline.
        eventArrived.waitFor(dataMutex, uint32_t((deadlineNs - nowNs + 999999) / 1000000));
    }
}

void Channel::finishRun(EventBatch &events)
{
    MutexLock lock(dataMutex);
    SKEVENT event;
    while (events.pop(event))
        data.queueEvent(event);
    data.state = BcState::Finished;
    endRun(true);
    announceRunEnd();
}

void Channel::endRun(bool keepEvents)
{
    ++data.runs;
    for (uint32_t priority = 0; priority < data.async.size(); ++priority) {
        data.async[priority].clear();
        asyncQueued[priority].store(0, std::memory_order_relaxed);
    }
    if (!keepEvents) {
        data.events.clear();
        data.eventsLost = 0;
    }
    eventArrived.notifyAll();
}

void Channel::announceRunEnd()
{
    if (data.runEnded)
        data.runEnded();
}

void Channel::frameOverrun(uint64_t pass, uint64_t passUs, uint64_t periodUs)
{
    MutexLock lock(dataMutex);
    // Counted whether or not a trace is active. The trace numbers passes from 1, so pass 0 appears
    // as pass 1.
    ++data.frameOverruns;
    if (data.trace && data.trace->active())
        data.trace->add("frame overrun: device " + std::to_string(data.dev) + ", pass "
                        + std::to_string(pass + 1) + " ran " + std::to_string(passUs)
                        + " us of its " + std::to_string(periodUs) + " us frame time");
}

void Channel::minorFrameOverrun(uint64_t pass, uint16_t frameId, uint64_t ranUs, uint64_t timeUs)
{
    MutexLock lock(dataMutex);
    ++data.frameOverruns;
    if (data.trace && data.trace->active())
        data.trace->add("minor frame overrun: device " + std::to_string(data.dev) + ", pass "
                        + std::to_string(pass + 1) + ", frame " + std::to_string(frameId)
                        + " ran " + std::to_string(ranUs) + " us of its "
                        + std::to_string(timeUs) + " us frame time");
}

void Channel::scheduleRunaway(uint64_t pass)
{
    MutexLock lock(dataMutex);
    ++data.scheduleRunaways;
    if (data.trace && data.trace->active())
        data.trace->add("schedule runaway: device " + std::to_string(data.dev) + ", pass "
                        + std::to_string(pass + 1)
                        + ": a loop let no time pass; the bus controller halted");
}

} // namespace sksim
