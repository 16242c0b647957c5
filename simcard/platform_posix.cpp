// SPDX-License-Identifier: Apache-2.0
// platform_posix.cpp - Linux / POSIX implementation of platform.h.
#include "platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace sksim::platform {

uint64_t monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

void tuneEngineThread()
{
    // The default 50 us timer slack would add up to that much to every transfer's publication.
    prctl(PR_SET_TIMERSLACK, 1UL);
}

namespace {

struct ForkHandlers {
    void (*prepare)();
    void (*parent)();
    void (*child)();
};
ForkHandlers forkHandlers;

// The kernel copies every open descriptor into the child, holds included, and the child's
// handler closes them only a moment later. So that the parent's fork() returns only once the
// child has let go, the child closes its end of a pipe after its handler and the parent waits
// for that. Used by one fork at a time: the prepare handler holds the card's locks until the
// parent's handler has run.
int handshake[2] = {-1, -1};

void prepareFork()
{
    forkHandlers.prepare();
    if (pipe2(handshake, O_CLOEXEC) != 0)
        handshake[0] = handshake[1] = -1;
}

void resumeParent()
{
    if (handshake[0] >= 0) {
        close(handshake[1]);
        char byte;
        while (read(handshake[0], &byte, 1) < 0 && errno == EINTR) {
        }
        close(handshake[0]);
    }
    forkHandlers.parent();
}

void startChild()
{
    forkHandlers.child();
    if (handshake[0] >= 0) {
        close(handshake[0]);
        close(handshake[1]);
    }
}

} // namespace

void onFork(void (*prepare)(), void (*parent)(), void (*child)())
{
    forkHandlers = ForkHandlers {prepare, parent, child};
    pthread_atfork(prepareFork, resumeParent, startChild);
}

namespace {
// Taken around every change of a hold, so that a fork never copies a socket that is open but
// not yet recorded in its hold (the child could not close it and would keep the channel).
pthread_mutex_t holdsMutex = PTHREAD_MUTEX_INITIALIZER;

class HoldsLock {
public:
    HoldsLock() { pthread_mutex_lock(&holdsMutex); }
    ~HoldsLock() { pthread_mutex_unlock(&holdsMutex); }
    HoldsLock(const HoldsLock &) = delete;
    HoldsLock &operator=(const HoldsLock &) = delete;
};
} // namespace

// The hold is a Unix socket bound to a name in the abstract namespace: it lives only as long
// as the socket is open, so a dying process cannot leave it behind, and no file exists that
// another user could create or redirect in advance. The name carries the user id, so the
// simulated card is per user.
ChannelHold::Result ChannelHold::acquire(const std::string &card, int dev)
{
    release();
    const std::string name = "skarnel-sim." + std::to_string(getuid()) + "."
                             + (card.empty() ? "" : card + ".") + std::to_string(dev);
    HoldsLock lock;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Result::Failed;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);
    socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), size) != 0) {
        int error = errno;
        close(fd);
        return error == EADDRINUSE ? Result::HeldElsewhere : Result::Failed;
    }
    handle = fd;
    return Result::Acquired;
}

void ChannelHold::release()
{
    HoldsLock lock;
    if (handle >= 0)
        close(handle);
    handle = -1;
}

void ChannelHold::lockAll()
{
    pthread_mutex_lock(&holdsMutex);
}

void ChannelHold::unlockAll()
{
    pthread_mutex_unlock(&holdsMutex);
}

// The flag is changed with the mutex held, so that a sleeper cannot miss the change between
// its look and its wait; it is atomic so that the engine on the manual clock, which looks
// before each transfer, reads it without taking the mutex.
struct Alarm::State {
    pthread_mutex_t mutex;
    pthread_cond_t wake;
    std::atomic<bool> cancelled {false};
};

namespace {
void initialiseAlarm(pthread_mutex_t &mutex, pthread_cond_t &wake)
{
    pthread_mutex_init(&mutex, nullptr);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&wake, &attributes);
    pthread_condattr_destroy(&attributes);
}
} // namespace

Alarm::Alarm() : state(new State)
{
    initialiseAlarm(state->mutex, state->wake);
}

Alarm::~Alarm()
{
    pthread_cond_destroy(&state->wake);
    pthread_mutex_destroy(&state->mutex);
}

bool Alarm::sleepUntil(uint64_t deadlineNs)
{
    timespec deadline;
    deadline.tv_sec = time_t(deadlineNs / 1000000000u);
    deadline.tv_nsec = long(deadlineNs % 1000000000u);
    pthread_mutex_lock(&state->mutex);
    while (!cancelled()
           && pthread_cond_timedwait(&state->wake, &state->mutex, &deadline) != ETIMEDOUT) {
    }
    bool onTime = !cancelled();
    pthread_mutex_unlock(&state->mutex);
    return onTime;
}

void Alarm::cancel()
{
    pthread_mutex_lock(&state->mutex);
    state->cancelled.store(true, std::memory_order_release);
    pthread_cond_broadcast(&state->wake);
    pthread_mutex_unlock(&state->mutex);
}

void Alarm::rearm()
{
    pthread_mutex_lock(&state->mutex);
    state->cancelled.store(false, std::memory_order_release);
    pthread_mutex_unlock(&state->mutex);
}

bool Alarm::cancelled() const
{
    return state->cancelled.load(std::memory_order_acquire);
}

void Alarm::resetAfterFork()
{
    // The parent's engine thread may have been waiting on the condition or holding the mutex:
    // both are made anew rather than destroyed, which could wait for that thread for ever.
    initialiseAlarm(state->mutex, state->wake);
    state->cancelled.store(true, std::memory_order_relaxed);
}

} // namespace sksim::platform
