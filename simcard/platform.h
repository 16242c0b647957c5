/* SPDX-License-Identifier: Apache-2.0 */
// platform.h - the few operating-system services the simulated card needs. Everything else in
// the simulator is portable C++17; a port supplies another implementation of this header.
#ifndef SKSIM_PLATFORM_H
#define SKSIM_PLATFORM_H

#include <cstdint>
#include <memory>
#include <string>

namespace sksim::platform {

// Monotonic clock in ns (CLOCK_MONOTONIC on POSIX); the time base of the real-time engine.
uint64_t monotonicNs();

// Makes the calling thread wake from timed sleeps as close to the deadline as the system allows.
void tuneEngineThread();

// Registers handlers run around fork() (pthread_atfork): `prepare` in the forking thread
// before it, `parent` and `child` after it in each process; the parent's runs once the
// child's has. Called once; nothing where there is no fork.
void onFork(void (*prepare)(), void (*parent)(), void (*child)());

// Exclusive hold of channel `dev` of the simulated card `card` (empty: the default card) across
// every process of this user. The system releases it when the holding process ends, however
// it ends.
class ChannelHold {
public:
    enum class Result { Acquired, HeldElsewhere, Failed };

    ChannelHold() = default;
    ChannelHold(const ChannelHold &) = delete;
    ChannelHold &operator=(const ChannelHold &) = delete;
    ~ChannelHold() { release(); }

    Result acquire(const std::string &card, int dev);
    void release();

    // Keeps every hold of this process from being taken or given back, so that a fork copies
    // none half-made: locked by a fork's prepare handler, unlocked in the parent and the child.
    static void lockAll();
    static void unlockAll();

private:
    int handle = -1;
};

// Sleep until an absolute monotonic deadline that another thread can cut short with cancel().
// Once cancelled, every sleep returns at once until rearm().
class Alarm {
public:
    Alarm();
    Alarm(const Alarm &) = delete;
    Alarm &operator=(const Alarm &) = delete;
    ~Alarm();

    // Returns true at the deadline, false when cancelled.
    bool sleepUntil(uint64_t deadlineNs);
    void cancel();
    void rearm();
    bool cancelled() const;
    // In a forked child: the sleeping thread the parent had does not exist here, so the alarm
    // starts anew, cancelled.
    void resetAfterFork();

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace sksim::platform

#endif
