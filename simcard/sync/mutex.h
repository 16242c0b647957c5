/* SPDX-License-Identifier: Apache-2.0 */
// mutex.h - a mutex whose use the compiler checks. With clang and -Wthread-safety, a field
// marked SKSIM_GUARDED_BY(mu) may only be touched with mu held, a function marked
// SKSIM_REQUIRES(mu) only be called with it held; other compilers ignore the attributes.
#ifndef SKSIM_MUTEX_H
#define SKSIM_MUTEX_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

#if defined(__clang__)
#define SKSIM_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define SKSIM_THREAD_ATTRIBUTE(x)
#endif

#define SKSIM_CAPABILITY(name) SKSIM_THREAD_ATTRIBUTE(capability(name))
#define SKSIM_SCOPED_CAPABILITY SKSIM_THREAD_ATTRIBUTE(scoped_lockable)
#define SKSIM_GUARDED_BY(mu) SKSIM_THREAD_ATTRIBUTE(guarded_by(mu))
#define SKSIM_ACQUIRED_BEFORE(mu) SKSIM_THREAD_ATTRIBUTE(acquired_before(mu))
#define SKSIM_REQUIRES(...) SKSIM_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define SKSIM_EXCLUDES(...) SKSIM_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define SKSIM_ACQUIRE(...) SKSIM_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define SKSIM_RELEASE(...) SKSIM_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// For the rare function that must touch guarded fields without the lock, or that holds locks
// from one function to another (the fork handlers), and says why.
#define SKSIM_NO_THREAD_SAFETY_ANALYSIS SKSIM_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace sksim {

#if defined(_WIN32)
// On Windows a slim reader/writer lock, held exclusively, and a condition variable on it: the
// C++ runtime's std::mutex there waits on a kernel event when the lock is taken, a system call
// for each wait and each wake-up. Each is one pointer, defined in platform_win32.cpp, so that
// this header needs no windows.h. Windows has no fork: there is nothing to reset.
class SKSIM_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;
    void lock() SKSIM_ACQUIRE();
    void unlock() SKSIM_RELEASE();
    void resetAfterFork() {}

private:
    friend class Condition;
    void *srwlock = nullptr;   // an SRWLOCK
};

// A condition that threads wait for with a Mutex held.
class Condition {
public:
    Condition() = default;
    Condition(const Condition &) = delete;
    Condition &operator=(const Condition &) = delete;
    // Gives `mutex` up until notified (or woken spuriously), then takes it again.
    void wait(Mutex &mutex) SKSIM_REQUIRES(mutex);
    // The same for at most `timeoutMs` ms.
    void waitFor(Mutex &mutex, uint32_t timeoutMs) SKSIM_REQUIRES(mutex);
    void notifyAll();
    void resetAfterFork() {}

private:
    void *conditionVariable = nullptr;   // a CONDITION_VARIABLE
};
#else
class SKSIM_CAPABILITY("mutex") Mutex {
public:
    void lock() SKSIM_ACQUIRE() { mutex.lock(); }
    void unlock() SKSIM_RELEASE() { mutex.unlock(); }
    // In a forked child, for a lock that a thread of the parent may have held: that thread
    // does not exist here, so the lock starts anew, free. (std::mutex has nothing to destroy.)
    void resetAfterFork() { new (&mutex) std::mutex; }

private:
    friend class Condition;
    std::mutex mutex;
};

// A condition that threads wait for with a Mutex held.
class Condition {
public:
    // Gives `mutex` up until notified (or woken spuriously), then takes it again.
    void wait(Mutex &mutex) SKSIM_REQUIRES(mutex)
    {
        std::unique_lock<std::mutex> lock(mutex.mutex, std::adopt_lock);
        condition.wait(lock);
        lock.release();
    }
    // The same for at most `timeoutMs` ms.
    void waitFor(Mutex &mutex, uint32_t timeoutMs) SKSIM_REQUIRES(mutex)
    {
        std::unique_lock<std::mutex> lock(mutex.mutex, std::adopt_lock);
        condition.wait_for(lock, std::chrono::milliseconds(timeoutMs));
        lock.release();
    }
    void notifyAll() { condition.notify_all(); }
    // In a forked child, where a thread of the parent may have waited: it starts anew.
    void resetAfterFork() { new (&condition) std::condition_variable; }

private:
    std::condition_variable condition;
};
#endif

// Holds a Mutex for the rest of the scope.
class SKSIM_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex &mutex) SKSIM_ACQUIRE(mutex) : mutex(mutex) { mutex.lock(); }
    ~MutexLock() SKSIM_RELEASE() { mutex.unlock(); }
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

private:
    Mutex &mutex;
};

} // namespace sksim

#endif
