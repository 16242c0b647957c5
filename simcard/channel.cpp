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
                           frameOverruns, counts.discarded, modelFailures};
}

int16_t ChannelData::appendOpcode(uint32_t opcodeId, bool inMajorFrame,
                                  std::vector<ScheduledMessage> &pass)
{
    auto opcode = opcodes.find(opcodeId);
    if (opcode == opcodes.end())
        return SK_ERR_NO_OPCODE;
    if (opcode->second.type == SK_OPCODE_MESSAGE) {
        auto message = messages.find(opcode->second.param1);
        if (message == messages.end())
            return SK_ERR_NO_MESSAGE;
        if (message->second.dataBlkId == 0) {
            pass.push_back({&message->second, &noDataBlock});
            return SK_OK;
        }
        auto block = dataBlocks.find(message->second.dataBlkId);
        if (block == dataBlocks.end())
            return SK_ERR_NO_DATA_BLOCK;
        if (block->second.size < message->second.words())
            return SK_ERR_SHORT_DATA_BLOCK;
        // Map elements never move, so the pointers stay valid until the channel is freed.
        pass.push_back({&message->second, &block->second});
        return SK_OK;
    }
    if (!inMajorFrame)
        return SK_ERR_BAD_SCHEDULE;
    auto frame = frames.find(opcode->second.param1);
    if (frame == frames.end())
        return SK_ERR_NO_FRAME;
    if (frame->second.type != SK_FRAME_MINOR)
        return SK_ERR_CALLS_MAJOR_FRAME;
    for (uint16_t minorOpcode : frame->second.opcodeIds)
        if (int16_t status = appendOpcode(minorOpcode, false, pass))
            return status;
    return SK_OK;
}

int16_t ChannelData::resolveSchedule(uint32_t frameId, Engine::Schedule &schedule)
{
    auto frame = frames.find(frameId);
    if (frame == frames.end())
        return SK_ERR_NO_FRAME;
    if (frame->second.type != SK_FRAME_MAJOR)
        return SK_ERR_NOT_MAJOR_FRAME;
    for (uint16_t opcodeId : frame->second.opcodeIds)
        if (int16_t status = appendOpcode(opcodeId, true, schedule.pass))
            return status;
    schedule.periodUs = uint64_t(frame->second.frameTime) * 100;
    return SK_OK;
}

void ChannelData::clearObjects()
{
    dataBlocks.clear();
    messages.clear();
    opcodes.clear();
    frames.clear();
    retry = RetryConfig {};
    hostBuffer = HostBuffer {};
    executed = 0;
    frameOverruns = 0;
    for (SimulatedTerminal &rt : rts)
        rt.forgetTransfers();
    everStarted = false;
    startNs = 0;
    state = BcState::Stopped;
}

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

int16_t Channel::initialise(const std::string &cardName, uint16_t dev)
{
    if (int16_t status = refusal(Require::Uninitialised))
        return status;
    MutexLock control(controlMutex);
    if (int16_t status = refusal(Require::Uninitialised))
        return status;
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
    hold.release();
}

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
        if (int16_t status = data.resolveSchedule(frameId, schedule))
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
                                     const PassPosition &position)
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
    for (uint32_t i = 0; i < transfer.attemptCount; ++i) {
        tap::Attempt &attempt = transfer.attempts[i];
        attempt.transfer = data.executed;
        attempt.channel = data.dev;
        attempt.startNs = data.startNs;
        attempt.pass = uint32_t(position.pass);
        attempt.passStartUs = position.startUs;
        attempt.framePeriodUs = uint32_t(position.periodUs);
    }
    return transfer;
}

void Channel::completeTransfer(const ScheduledMessage &scheduled, const bus::Transfer &transfer)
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
}

void Channel::finishRun()
{
    MutexLock lock(dataMutex);
    data.state = BcState::Finished;
    announceRunEnd();
}

void Channel::announceRunEnd()
{
    if (data.runEnded)
        data.runEnded();
}

void Channel::frameOverrun(uint64_t pass, uint64_t passUs, uint64_t periodUs)
{
    MutexLock lock(dataMutex);
    ++data.frameOverruns;
    if (data.trace && data.trace->active())
        data.trace->add("frame overrun: device " + std::to_string(data.dev) + ", pass "
                        + std::to_string(pass + 1) + " ran " + std::to_string(passUs)
                        + " us of its " + std::to_string(periodUs) + " us frame time");
}

} // namespace sksim
