/* SPDX-License-Identifier: Apache-2.0 */
// threadedsource.h - a source that reads on a thread of its own and delivers on the GUI thread.
#ifndef THREADEDSOURCE_H
#define THREADEDSOURCE_H

#include "attemptsource.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

// The reading thread queues its batches, state texts, progress and failure under a mutex and
// wakes the GUI thread once for all it queued since the GUI thread last took them; the signals
// are emitted on the GUI thread, in the order the reading thread queued them.
class ThreadedSource : public AttemptSource {
    Q_OBJECT

public:
    explicit ThreadedSource(QObject *parent = nullptr);
    // Asserts that the subclass stopped the thread (its function reads the subclass).
    ~ThreadedSource() override;

signals:
    // From the reading thread, queued to this object: there is something to deliver.
    void updatesQueued(QPrivateSignal);

protected:
    struct State { QString text; };
    struct Failure { QString text; };
    struct Progress { int percent; };
    using Update = std::variant<AttemptBatch, State, Failure, Progress>;

    // Runs `read` on the reading thread.
    void startThread(std::function<void()> read);
    // Asks the reading thread to stop, wakes it from its waits and joins it; what it queued
    // and not yet delivered is dropped. Subclasses call it first in their destructor.
    void stopThread();

    // On the reading thread.
    bool stopping() const { return stopRequested.load(std::memory_order_acquire); }
    // Sleeps `ms` or until stopThread().
    void sleepUnlessStopped(int ms);
    // Queues `update`, and wakes the GUI thread unless a wake is pending.
    void queue(Update update);
    // Waits until fewer than `count` updates are queued, so that a reader faster than the GUI
    // thread holds a bounded amount of memory in flight; false when asked to stop.
    bool waitUntilQueuedBelow(size_t count);

private:
    // On the GUI thread: takes everything queued and emits it.
    void deliverQueued();

    std::atomic<bool> stopRequested{false};
    std::mutex mutex;
    std::condition_variable wake;   // stop requested, or updates taken
    std::vector<Update> queued;     // guarded by mutex
    bool wakePending = false;       // guarded by mutex
    std::thread thread;
};

#endif
