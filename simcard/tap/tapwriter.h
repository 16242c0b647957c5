/* SPDX-License-Identifier: Apache-2.0 */
// tapwriter.h - the card's side of the tap: the ring of attempts in shared memory.
#ifndef SKSIM_TAP_TAPWRITER_H
#define SKSIM_TAP_TAPWRITER_H

#include "mutex.h"
#include "attempt.h"
#include "tapring.h"

#include <atomic>
#include <string>

namespace sksim::tap {

// Owns the ring: a memfd of fixed size mapped read-write here only, sealed against any other
// write and any change of size. publish() never
// waits for a reader; a reader that falls behind loses the oldest attempts and is told so.
class Writer {
public:
    Writer() = default;
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;
    ~Writer();

    // Creates and maps the ring of `slotCount` attempts (a power of two); false with `error` set.
    bool create(std::string &error, uint64_t slotCount = kRingSlots);
    bool created() const { return ready.load(std::memory_order_acquire); }

    // Says which card the ring belongs to: its channel count and the name of its process.
    // Before the ring is served to readers.
    void describe(uint32_t channels, const std::string &program);

    // Appends `attempt`; safe from any thread, the channels' engines publish side by side.
    void publish(const Attempt &attempt) SKSIM_EXCLUDES(writing);

    // A new read-only descriptor of the ring (close-on-exec) for a reader, or -1. Through it a
    // reader can neither write nor resize the ring. In the card's process, with
    // descriptorLock() held until it is closed again (tapsocket.h).
    int openReadOnly() const;

    // Tells that no attempt follows for now (a run has ended), so that readers see the last
    // ones at once; wakes them when any attempt went unannounced.
    void wakeAfterRun() SKSIM_EXCLUDES(writing);

    // How many readers are attached; with none, publish() wakes nobody.
    void setReaders(int count) { readers.store(count, std::memory_order_relaxed); }
    // Wakes every waiting reader, e.g. because the card is going away.
    void wakeReaders();

    uint64_t published() const;

    // Stops publishing and unmaps the ring. Takes only the descriptor lock (tapsocket.h),
    // not the writing lock, so that a forked child, in which a lock held by another of the
    // parent's threads stays held, can let the ring go.
    void close();

private:
    // Set once the ring is ready, so that engines already running see it whole.
    std::atomic<bool> ready {false};
    int fd = -1;
    RingHeader *header = nullptr;
    size_t mappedBytes = 0;
    RingSlot *ring = nullptr;
    uint64_t mask = 0;
    std::atomic<int> readers {0};
    // Whether readers are to be woken for the attempt just published that ends at `endNs`.
    bool wakeIsDue(uint32_t gapUs, uint64_t endNs) SKSIM_REQUIRES(writing);

    Mutex writing;                   // one writer at a time fills slots in order
    // Monotonic end of the attempt at which the wall clock was last looked at, the wall time
    // readers were last woken, and how many attempts had been published then.
    uint64_t lookedNs SKSIM_GUARDED_BY(writing) = 0;
    uint64_t wokenWallNs SKSIM_GUARDED_BY(writing) = 0;
    uint64_t wokenAt SKSIM_GUARDED_BY(writing) = 0;
};

} // namespace sksim::tap

#endif
