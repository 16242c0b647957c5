// SPDX-License-Identifier: Apache-2.0
// platform_win32.cpp - Windows implementation of platform.h, and of the lock and the
// condition of mutex.h.
#include "mutex.h"
#include "platform.h"

#include <windows.h>

#include <atomic>

// Waitable timers with sub-millisecond resolution (Windows 10 1803 and later); older headers
// do not name the flag.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace sksim {

// Mutex and Condition keep the lock and the condition variable as the one pointer each is;
// all-zero bits are SRWLOCK_INIT and CONDITION_VARIABLE_INIT.
static_assert(sizeof(SRWLOCK) == sizeof(void *) && sizeof(CONDITION_VARIABLE) == sizeof(void *));

// The channel's lock is held for a microsecond or so at a time, a transfer's begin or end or a
// caller's copy, so a taker that finds it held tries again for about as long before it sleeps:
// a sleep on it under Wine ends some 20 us after the lock is given back.
constexpr int kLockSpins = 256;

void Mutex::lock()
{
    for (int spin = 0; spin < kLockSpins; ++spin) {
        if (TryAcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srwlock)))
            return;
        YieldProcessor();
    }
    AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srwlock));
}

void Mutex::unlock()
{
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srwlock));
}

void Condition::wait(Mutex &mutex)
{
    SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&conditionVariable),
                              reinterpret_cast<PSRWLOCK>(&mutex.srwlock), INFINITE, 0);
}

void Condition::waitFor(Mutex &mutex, uint32_t timeoutMs)
{
    // INFINITE is 0xFFFFFFFF: a timeout that long still ends.
    SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&conditionVariable),
                              reinterpret_cast<PSRWLOCK>(&mutex.srwlock),
                              timeoutMs == INFINITE ? INFINITE - 1 : timeoutMs, 0);
}

void Condition::notifyAll()
{
    WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&conditionVariable));
}

} // namespace sksim

namespace sksim::platform {

namespace {
// NtDelayExecution: the thread sleeps for a time in 100 ns units, relative when negative.
using DelayExecution = LONG(WINAPI *)(BOOLEAN alertable, const LARGE_INTEGER *interval);

// Under Wine, a wait on a kernel object (the timer, the event) ends on the wineserver's next
// millisecond, up to a millisecond late, while a thread's plain sleep is the host's own, exact
// to some microseconds. There the alarm waits on the timer until a millisecond before its
// deadline and sleeps the rest: a sleep that no cancel() ends, so a cancel takes effect within
// that millisecond. On Windows the high-resolution timer keeps the deadline itself, and a
// plain sleep lasts a timer tick: there this is null and every wait is on the timer.
DelayExecution wineExactSleep()
{
    static const DelayExecution sleep = []() -> DelayExecution {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr)
            return nullptr;
        return reinterpret_cast<DelayExecution>(
            reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtDelayExecution")));
    }();
    return sleep;
}

constexpr uint64_t kWineServerTickNs = 1000000;
} // namespace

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

// Whether the alarm is cancelled is kept twice: in an atomic flag that the engine reads before
// every transfer and after every wait, at the cost of a load, and in an event that ends a wait
// in progress. Every call on a kernel object costs a round trip to the server under Wine, some
// ten microseconds, so none is made where the flag answers.
struct Alarm::State {
    HANDLE timer;
    HANDLE wake;                   // manual-reset event: set by cancel(), cleared by rearm()
    std::atomic<bool> cancelled {false};
};

Alarm::Alarm() : state(new State)
{
    state->timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                          TIMER_ALL_ACCESS);
    if (state->timer == nullptr)
        state->timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    state->wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

Alarm::~Alarm()
{
    CloseHandle(state->wake);
    CloseHandle(state->timer);
}

bool Alarm::sleepUntil(uint64_t deadlineNs)
{
    // Waitable timers take absolute times on the adjustable system clock only, so each wait is
    // relative to the monotonic clock, repeated until the deadline has passed. cancel() sets
    // the flag before the event, so a wait begun after the flag was read still ends at once.
    const HANDLE wakers[2] = {state->wake, state->timer};
    const DelayExecution exactSleep = wineExactSleep();
    const uint64_t timerLeadNs = exactSleep ? kWineServerTickNs : 0;
    for (uint64_t now = monotonicNs(); now < deadlineNs; now = monotonicNs()) {
        if (cancelled())
            return false;
        LARGE_INTEGER due;
        if (deadlineNs - now <= timerLeadNs) {
            due.QuadPart = -LONGLONG((deadlineNs - now + 99) / 100);   // 100 ns units, relative
            exactSleep(FALSE, &due);
            continue;
        }
        const uint64_t wakeNs = deadlineNs - timerLeadNs;
        due.QuadPart = -LONGLONG((wakeNs - now + 99) / 100);
        // Without a timer, a wait on the event alone still keeps the deadline to the
        // millisecond, rounded up so that nothing is published early.
        const DWORD woken = SetWaitableTimer(state->timer, &due, 0, nullptr, nullptr, FALSE)
            ? WaitForMultipleObjects(2, wakers, FALSE, INFINITE)
            : WaitForSingleObject(state->wake, DWORD((wakeNs - now + 999999) / 1000000));
        if (woken == WAIT_OBJECT_0)
            return false;
    }
    return !cancelled();
}

void Alarm::cancel()
{
    state->cancelled.store(true, std::memory_order_release);
    SetEvent(state->wake);
}

void Alarm::rearm()
{
    // The flag first: a cancel() that comes between the two leaves the alarm cancelled.
    state->cancelled.store(false, std::memory_order_release);
    ResetEvent(state->wake);
}

bool Alarm::cancelled() const
{
    return state->cancelled.load(std::memory_order_acquire);
}

// Windows has no fork.
void onFork(void (*)(), void (*)(), void (*)()) {}
void ChannelHold::lockAll() {}
void ChannelHold::unlockAll() {}
void Alarm::resetAfterFork() {}

} // namespace sksim::platform
