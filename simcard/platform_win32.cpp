// SPDX-License-Identifier: Apache-2.0
// platform_win32.cpp - Windows implementation of platform.h.
#include "platform.h"

#include <windows.h>

// Waitable timers with sub-millisecond resolution (Windows 10 1803 and later); older headers
// do not name the flag.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace sksim::platform {

uint64_t monotonicNs()
{
    static const uint64_t frequency = [] {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return uint64_t(value.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const uint64_t ticks = uint64_t(now.QuadPart);
    // Split so that ticks * 1e9 cannot overflow after a long uptime.
    return ticks / frequency * 1000000000u + ticks % frequency * 1000000000u / frequency;
}

void tuneEngineThread()
{
    // A thread woken at a transfer's deadline must not then queue behind the program's threads
    // for a core; it sleeps between transfers, so the higher priority costs the others nothing.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
}

// The hold is a named mutex object in the session's namespace: it exists only while a handle
// to it is open, so a dying process cannot leave it behind. Whoever creates it holds the channel.
// Kernel handles fit in 32 bits, so the handle is kept in the int that platform.h provides.
ChannelHold::Result ChannelHold::acquire(const std::string &card, int dev)
{
    release();
    const std::string name = "Local\\skarnel-sim." + (card.empty() ? "" : card + ".")
                             + std::to_string(dev);
    HANDLE object = CreateMutexA(nullptr, FALSE, name.c_str());
    if (object == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED ? Result::HeldElsewhere : Result::Failed;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(object);
        return Result::HeldElsewhere;
    }
    handle = HandleToLong(object);
    return Result::Acquired;
}

void ChannelHold::release()
{
    if (handle != -1)
        CloseHandle(LongToHandle(handle));
    handle = -1;
}

struct Alarm::State {
    HANDLE timer;
    HANDLE cancelled;   // manual-reset event: set by cancel(), cleared by rearm()
};

Alarm::Alarm() : state(new State)
{
    state->timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                          TIMER_ALL_ACCESS);
    if (state->timer == nullptr)
        state->timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    state->cancelled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

Alarm::~Alarm()
{
    CloseHandle(state->cancelled);
    CloseHandle(state->timer);
}

bool Alarm::sleepUntil(uint64_t deadlineNs)
{
    // Waitable timers take absolute times on the adjustable system clock only, so each wait is
    // relative to the monotonic clock, repeated until the deadline has passed.
    const HANDLE wakers[2] = {state->cancelled, state->timer};
    for (uint64_t now = monotonicNs(); now < deadlineNs; now = monotonicNs()) {
        LARGE_INTEGER due;
        due.QuadPart = -LONGLONG((deadlineNs - now + 99) / 100);   // 100 ns units, relative
        // Without a timer, a wait on the event alone still keeps the deadline to the
        // millisecond, rounded up so that nothing is published early.
        const DWORD woken = SetWaitableTimer(state->timer, &due, 0, nullptr, nullptr, FALSE)
            ? WaitForMultipleObjects(2, wakers, FALSE, INFINITE)
            : WaitForSingleObject(state->cancelled, DWORD((deadlineNs - now + 999999) / 1000000));
        if (woken == WAIT_OBJECT_0)
            return false;
    }
    return WaitForSingleObject(state->cancelled, 0) != WAIT_OBJECT_0;
}

void Alarm::cancel()
{
    SetEvent(state->cancelled);
}

void Alarm::rearm()
{
    ResetEvent(state->cancelled);
}

bool Alarm::cancelled() const
{
    return WaitForSingleObject(state->cancelled, 0) == WAIT_OBJECT_0;
}

// Windows has no fork.
void onFork(void (*)(), void (*)(), void (*)()) {}
void ChannelHold::lockAll() {}
void ChannelHold::unlockAll() {}
void Alarm::resetAfterFork() {}

} // namespace sksim::platform
