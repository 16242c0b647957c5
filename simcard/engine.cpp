// SPDX-License-Identifier: Apache-2.0
// engine.cpp - a channel's bus controller engine.
#include "engine.h"

#include "channel.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <system_error>

namespace sksim {

bool Engine::start(Schedule loaded, bool realTime)
{
    schedule = std::move(loaded);
    passesDone = 0;
    nextPassUs = 0;
    halted = false;
    depth = 0;
    conditions = condition::kAlways;
    lastMessage = nullptr;
    deferred = nullptr;
    events.clear();
    alarm.rearm();
    if (!realTime)
        return true;
    try {
        thread = std::thread([this] {
            platform::tuneEngineThread();
            run(std::numeric_limits<uint64_t>::max(), true);
        });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void Engine::stop()
{
    alarm.cancel();
    if (thread.joinable())
        thread.join();
    schedule = Schedule {};
}

void Engine::resetAfterFork()
{
    // A std::thread that is joinable must not be destroyed: a new one takes its place.
    new (&thread) std::thread;
    alarm.resetAfterFork();
    schedule = Schedule {};
    passesDone = 0;
    nextPassUs = 0;
    events.clear();
}

void Engine::run(uint64_t passes, bool realTime)
{
    try {
        for (; passes > 0 && !passesAllDone(); --passes) {
            const uint64_t passStartUs = nextPassUs;
            uint64_t timeUs = passStartUs;
            if (!runPass(timeUs, realTime)) {
                if (halted)
                    channel.finishRun(events);
                return;
            }
            // A pass longer on the bus than the frame time delays the next one; later passes
            // keep the frame time from there instead of catching up.
            const uint64_t periodUs = schedule.program.frames[0].timeUs;
            if (periodUs && timeUs > passStartUs + periodUs)
                channel.frameOverrun(uint64_t(passesDone), timeUs - passStartUs, periodUs);
            ++passesDone;
            nextPassUs = std::max(passStartUs + periodUs, timeUs);
            // The last pass's events go out with the end of the run, so that a host woken by
            // them finds the bus controller finished.
            if (!events.empty() && !passesAllDone())
                channel.postEvents(events);
        }
    } catch (const ForkedChild &) {
        // A callback forked and this is the child, whose card has dropped the run, schedule
        // and all: nothing of it may be touched.
        return;
    }
    if (passesAllDone())
        channel.finishRun(events);
}

PassPosition Engine::position(uint64_t passStartUs) const
{
    PassPosition at {uint64_t(passesDone), passStartUs, schedule.program.frames[0].timeUs,
                     passStartUs, 0};
    for (uint32_t level = depth; level > 1; --level) {
        const Call &call = calls[level - 1];
        if (const uint64_t timeUs = schedule.program.frames[call.frame].timeUs) {
            at.minorStartUs = call.startUs;
            at.minorTimeUs = timeUs;
            break;
        }
    }
    return at;
}

void Engine::raise(uint16_t type, uint16_t code, uint16_t id, uint64_t timeUs)
{
    const SKEVENT event {type, code, id, uint16_t(timeUs / 2), uint32_t(passesDone), 0};
    // More events between two transfers than the channel queues: the first go ahead.
    if (events.full())
        channel.postEvents(events);
    events.push(event);
}

bool Engine::endFrame(uint64_t &timeUs)
{
    const Call &call = calls[depth - 1];
    const CompiledFrame &frame = schedule.program.frames[call.frame];
    if (frame.minor && frame.timeUs) {
        const uint64_t endUs = call.startUs + frame.timeUs;
        if (timeUs > endUs)
            channel.minorFrameOverrun(uint64_t(passesDone), frame.id, timeUs - call.startUs,
                                      frame.timeUs);
        timeUs = std::max(timeUs, endUs);
    }
    if (frame.eventAtEnd)
        raise(frame.minor ? SK_EVENT_MINOR_FRAME_END : SK_EVENT_MAJOR_FRAME_END, 0, frame.id,
              std::max(timeUs, call.startUs + frame.timeUs));
    if (--depth == 0)
        return false;
    stepAt = call.returnStep;
    return true;
}

Engine::Next Engine::advance(uint64_t &timeUs)
{
    sendingAsync = false;
    if (channel.asyncWaiting(SK_ASYNC_HIGH)
        && channel.takeAsync(SK_ASYNC_HIGH, UINT64_MAX, asyncMessage))
        return sendAsync();
    if (deferred) {
        sending = deferred;
        deferred = nullptr;
        return Next::Send;
    }
    const std::vector<Step> &steps = schedule.program.steps;
    for (;;) {
        const Call &call = calls[depth - 1];
        const CompiledFrame &frame = schedule.program.frames[call.frame];
        if (stepAt == frame.endStep) {
            // The time left at the end of a frame with a time, or the end of a pass that has
            // none, carries the low-priority messages.
            const uint64_t endUs = call.startUs + frame.timeUs;
            const uint64_t leftUs = !frame.timeUs ? (depth == 1 ? UINT64_MAX : 0)
                                    : endUs > timeUs ? endUs - timeUs
                                                     : 0;
            if (leftUs && channel.asyncWaiting(SK_ASYNC_LOW)
                && channel.takeAsync(SK_ASYNC_LOW, leftUs, asyncMessage))
                return sendAsync();
            if (!endFrame(timeUs))
                return Next::PassEnd;
            continue;
        }
        const Step &step = steps[stepAt++];
        if (!(conditions & step.conditionBit))
            continue;
        switch (step.type) {
        case SK_OPCODE_MESSAGE:
            sending = lastMessage = &step.message;
            return Next::Send;
        case SK_OPCODE_RETRY:
            if (lastMessage) {
                sending = lastMessage;
                return Next::Send;
            }
            break;
        case SK_OPCODE_JUMP: {
            const bool back = step.param < stepAt;
            stepAt = step.param;
            if (back)
                return Next::Idle;
            break;
        }
        case SK_OPCODE_CALL_FRAME:
            calls[depth++] = Call {step.param, stepAt, timeUs};
            stepAt = schedule.program.frames[step.param].firstStep;
            break;
        case SK_OPCODE_RETURN:
            stepAt = frame.endStep;
            break;
        case SK_OPCODE_DELAY:
            timeUs += step.param;
            break;
        case SK_OPCODE_WAIT_FRAME:
            timeUs = std::max(timeUs, call.startUs + frame.timeUs);
            break;
        case SK_OPCODE_HALT:
            return Next::Halt;
        case SK_OPCODE_EVENT:
            raise(SK_EVENT_RAISED, uint16_t(step.param), step.opcodeId, timeUs);
            break;
        case SK_OPCODE_SET_FLAG:
            conditions |= step.param;
            break;
        case SK_OPCODE_CLEAR_FLAG:
            conditions &= ~step.param;
            break;
        }
    }
}

Engine::Next Engine::sendAsync()
{
    sending = &asyncMessage;
    sendingAsync = true;
    return Next::Send;
}

bool Engine::runPass(uint64_t &timeUs, bool realTime)
{
    const uint64_t passStartUs = timeUs;
    const uint64_t periodUs = schedule.program.frames[0].timeUs;
    calls[0] = Call {0, 0, passStartUs};
    depth = 1;
    stepAt = schedule.program.frames[0].firstStep;
    // Jumps back that let no virtual time pass: a loop the schedule's checks should have
    // refused. It ends the run rather than hang.
    constexpr uint32_t kMaxIdleLoops = 1u << 20;
    uint32_t idleLoops = 0;
    Next next = advance(timeUs);
    for (;;) {
        if (next == Next::PassEnd)
            return true;
        if (!events.empty())
            channel.postEvents(events);
        if (next == Next::Halt) {
            halted = true;
            return false;
        }
        if (schedule.paceTap)
            schedule.paceTap(alarm);
        if (realTime ? !waitUntil(timeUs) : alarm.cancelled())
            return false;
        if (next == Next::Idle) {
            const uint64_t loopUs = timeUs;
            next = advance(timeUs);
            if (timeUs != loopUs || next != Next::Idle)
                idleLoops = 0;
            else if (++idleLoops == kMaxIdleLoops) {
                channel.scheduleRunaway(uint64_t(passesDone));
                halted = true;
                return false;
            }
            continue;
        }
        // A high-priority message the host sent while the engine waited for this transfer's
        // time goes first, in the same gap.
        if (!sendingAsync && channel.asyncWaiting(SK_ASYNC_HIGH)
            && channel.takeAsync(SK_ASYNC_HIGH, UINT64_MAX, asyncMessage)) {
            deferred = sending;
            sendAsync();
        }
        // The next advance may take another asynchronous message into asyncMessage.
        const ScheduledMessage sent = *sending;
        const bool async = sendingAsync;
        bus::Transfer transfer = channel.beginTransfer(sent, timeUs, position(passStartUs), async);
        // A stop lets the transfer on the bus complete: it is published at once.
        const bool onTime = !realTime || waitUntil(transfer.endUs);
        timeUs = transfer.nextUs;
        if (schedule.program.testsResults && !async)
            conditions = (conditions & condition::kFlagBits) | condition::kAlways
                         | condition::ofResult(transfer.record);
        // The gap after the transfer reaches the next command: after the delays and frame
        // times before it, or the next pass's start. Virtual time is the bus's alone: a thread
        // that ran late (a loaded host, an RT model's slow callback) catches up with the
        // deadlines that follow, which stay where they were.
        if (onTime) {
            next = advance(timeUs);
            const uint64_t nextCommandUs =
                next == Next::PassEnd ? std::max(passStartUs + periodUs, timeUs) : timeUs;
            transfer.attempts[transfer.attemptCount - 1].gapUs =
                uint32_t(nextCommandUs - transfer.endUs);
        }
        channel.completeTransfer(sent, transfer, events);
        if (!onTime)
            return false;
    }
}

bool Engine::waitUntil(uint64_t timeUs)
{
    return alarm.sleepUntil(schedule.startNs + timeUs * 1000);
}

} // namespace sksim
