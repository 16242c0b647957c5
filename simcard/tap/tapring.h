/* SPDX-License-Identifier: Apache-2.0 */
// tapring.h - layout of the tap's ring in shared memory, shared by the card that writes it and
// the readers that map it read-only.
//
// One writer (the card's process) appends attempts; each slot carries a sequence number that
// the writer makes odd while it fills the slot and even when the slot holds attempt n
// (2n + 2), so that a reader detects a slot that was overwritten while it copied it. The
// payload is copied through 64-bit atomics, which keeps the copy free of data races and works
// on a read-only mapping. The writer stores each payload word with release after making the
// sequence odd, and the reader loads each with acquire before it reads the sequence again:
// a reader that saw any word of a newer attempt then sees the sequence changed. Plain loads
// and stores on x86; unlike a fence, an ordering that ThreadSanitizer checks.
#ifndef SKSIM_TAP_TAPRING_H
#define SKSIM_TAP_TAPRING_H

#include "attempt.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace sksim::tap {

constexpr uint64_t kRingMagic = 0x3335353150415453ull; // "STAP1553"
constexpr uint32_t kRingVersion = 3;
// 32768 attempts: 5.6 s of four channels running 688 us transfers back to back (about 1450
// attempts per second each), 13 minutes of the demonstration schedule on one channel.
constexpr uint64_t kRingSlots = 32768;
constexpr size_t kRingHeaderBytes = 4096;

static_assert(std::is_trivially_copyable_v<Attempt>, "attempts are copied as bytes");
constexpr size_t kPayloadWords = (sizeof(Attempt) + 7) / 8;

struct RingSlot {
    std::atomic<uint64_t> sequence;
    std::atomic<uint64_t> payload[kPayloadWords];
};

struct RingHeader {
    uint64_t magic;
    uint32_t version;
    uint32_t slotBytes;
    uint64_t slotCount;                 // a power of two
    alignas(64) std::atomic<uint64_t> published; // attempts written so far
    // Futex word: the writer bumps it and wakes the readers waiting on it.
    alignas(64) std::atomic<uint32_t> wake;
    // The card the ring belongs to, for tools that describe what they read (the setup record
    // of a recording); written before any reader is handed the ring.
    alignas(64) uint32_t channels;      // the card's channel count
    char program[64];                   // name of the card's process, NUL-terminated
};

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the ring needs lock-free 64-bit atomics");
static_assert(sizeof(RingHeader) <= kRingHeaderBytes, "header fits its page");

constexpr size_t ringBytes(uint64_t slotCount)
{
    return kRingHeaderBytes + slotCount * sizeof(RingSlot);
}

inline RingSlot *ringSlots(RingHeader *header)
{
    return reinterpret_cast<RingSlot *>(reinterpret_cast<char *>(header) + kRingHeaderBytes);
}

inline const RingSlot *ringSlots(const RingHeader *header)
{
    return reinterpret_cast<const RingSlot *>(reinterpret_cast<const char *>(header)
                                              + kRingHeaderBytes);
}

// Sequence number of a slot that holds attempt `n` (0 = the first attempt published).
constexpr uint64_t sequenceOf(uint64_t n) { return 2 * n + 2; }

} // namespace sksim::tap

#endif
