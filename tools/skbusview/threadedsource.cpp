// SPDX-License-Identifier: Apache-2.0
// threadedsource.cpp - a source that reads on a thread of its own.
#include "threadedsource.h"

#include <cassert>

ThreadedSource::ThreadedSource(QObject *parent) : AttemptSource(parent)
{
    // The signal is emitted on the reading thread. The queued connection makes the slot run on the
    // thread this object lives in, and it is made here, before a thread can start.
    connect(this, &ThreadedSource::updatesQueued, this, &ThreadedSource::deliverQueued,
            Qt::QueuedConnection);
}

ThreadedSource::~ThreadedSource()
{
    assert(!thread.joinable());
}

void ThreadedSource::startThread(std::function<void()> read)
{
    thread = std::thread(std::move(read));
}

void ThreadedSource::stopThread()
{
    {
        // The flag is atomic, yet it is set under the mutex: otherwise a waiter that had just
        // tested it, but was not yet asleep, could miss the notification.
        std::lock_guard<std::mutex> lock(mutex);
        stopRequested.store(true, std::memory_order_release);
    }
    wake.notify_all();
    // Makes the call harmless when start() never ran or the thread was joined already.
    if (thread.joinable())
        thread.join();
}

void ThreadedSource::sleepUnlessStopped(int ms)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate keeps a spurious wake, or the one from deliverQueued(), from cutting the sleep
    // short.
    wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping(); });
}

void ThreadedSource::queue(Update update)
{
    bool wakeGui;
    {
        std::lock_guard<std::mutex> lock(mutex);
        queued.push_back(std::move(update));
        // Three updates queued before the GUI thread runs emit one signal: only the first finds no
        // wake pending.
        wakeGui = !wakePending;
        wakePending = true;
    }
    if (wakeGui)
        emit updatesQueued(QPrivateSignal());
}

bool ThreadedSource::waitUntilQueuedBelow(size_t count)
{
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait(lock, [&] { return stopping() || queued.size() < count; });
    return !stopping();
}

void ThreadedSource::deliverQueued()
{
    std::vector<Update> updates;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Taking the updates and clearing wakePending under one lock means that anything queued
        // later emits a new signal. The slots then run without the lock, so a slow one does not
        // block queue().
        updates.swap(queued);
        wakePending = false;
    }
    // The queue is empty now, so a reader held in waitUntilQueuedBelow() can go on.
    wake.notify_all();
    for (const Update &update : updates) {
        if (const auto *batch = std::get_if<AttemptBatch>(&update))
            emit attemptsArrived(*batch);
        else if (const auto *state = std::get_if<State>(&update))
            emit stateChanged(state->text);
        else if (const auto *failure = std::get_if<Failure>(&update))
            emit failed(failure->text);
        else
            emit progressChanged(std::get<Progress>(update).percent);
    }
}
