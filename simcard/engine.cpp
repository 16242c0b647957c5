// SPDX-License-Identifier: Apache-2.0
// engine.cpp - a channel's bus controller engine.
#include "engine.h"

#include "channel.h"

#include <algorithm>
#include <limits>
#include <new>
#include <system_error>

namespace sksim {

bool Engine::start(Schedule loaded, bool realTime)
{
    schedule = std::move(loaded);
    passesDone = 0;
    nextPassUs = 0;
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
}

void Engine::run(uint64_t passes, bool realTime)
{
    try {
        for (; passes > 0 && (schedule.count < 0 || passesDone < schedule.count); --passes) {
            const uint64_t passStartUs = nextPassUs;
            uint64_t timeUs = passStartUs;
            if (!runPass(timeUs, realTime))
                return;
            // A pass longer on the bus than the frame time delays the next one; later passes
            // keep the frame time from there instead of catching up.
            if (schedule.periodUs && timeUs > passStartUs + schedule.periodUs)
                channel.frameOverrun(uint64_t(passesDone), timeUs - passStartUs,
                                     schedule.periodUs);
            ++passesDone;
            nextPassUs = std::max(passStartUs + schedule.periodUs, timeUs);
        }
    } catch (const ForkedChild &) {
        // A callback forked and this is the child, whose card has dropped the run, schedule
        // and all: nothing of it may be touched.
        return;
    }
    if (schedule.count >= 0 && passesDone >= schedule.count)
        channel.finishRun();
}

bool Engine::runPass(uint64_t &timeUs, bool realTime)
{
    const PassPosition position {uint64_t(passesDone), timeUs, schedule.periodUs};
    for (const ScheduledMessage &scheduled : schedule.pass) {
        if (schedule.paceTap)
            schedule.paceTap(alarm);
        if (realTime ? !waitUntil(timeUs) : alarm.cancelled())
            return false;
        bus::Transfer transfer = channel.beginTransfer(scheduled, timeUs, position);
        timeUs = transfer.nextUs;
        // The pass's last transfer is followed by the next pass's first command. Virtual time
        // is the bus's alone: a thread that ran late (a loaded host, an RT model's slow
        // callback) catches up with the deadlines that follow, which stay where they were.
        if (&scheduled == &schedule.pass.back()) {
            const uint64_t nextCommandUs = std::max(position.startUs + position.periodUs, timeUs);
            transfer.attempts[transfer.attemptCount - 1].gapUs =
                uint32_t(nextCommandUs - transfer.endUs);
        }
        // A stop lets the transfer on the bus complete: it is published at once.
        const bool onTime = !realTime || waitUntil(transfer.endUs);
        channel.completeTransfer(scheduled, transfer);
        if (!onTime)
            return false;
    }
    return true;
}

bool Engine::waitUntil(uint64_t timeUs)
{
    return alarm.sleepUntil(schedule.startNs + timeUs * 1000);
}

} // namespace sksim
