// SPDX-License-Identifier: Apache-2.0
// tapwriter.cpp - the tap's ring (Linux: memfd, futex).
#include "tapwriter.h"

#include "tapsocket.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sksim::tap {
namespace {

// Readers are woken when the bus goes quiet after an attempt (a gap of 1 ms or more), at
// most every 10 ms while it stays busy, and when a run ends: waking a sleeping reader costs the
// card's engine a system call and the reader's wakeup, which at every attempt of a busy bus
// would add a good part to its cost. In real time an attempt is published once it has ended,
// and bus time and wall time agree; on the manual clock the bus runs far ahead of the wall
// clock, and its quiet gaps take no wall time at all, so there readers are woken only every
// 10 ms of wall time as well.
constexpr uint64_t kWakeIntervalNs = 10000000;
constexpr uint32_t kQuietGapUs = 1000;

uint64_t wallNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

} // namespace

Writer::~Writer()
{
    close();
}

bool Writer::create(std::string &error, uint64_t slotCount)
{
    close();
    if (slotCount == 0 || (slotCount & (slotCount - 1)) != 0) {
        error = "tap ring size must be a power of two";
        return false;
    }
    const size_t bytes = ringBytes(slotCount);
    MutexLock lock(descriptorLock());
    fd = memfd_create("skarnel-sim-tap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // Writable through this process's mapping alone: no one may open it for writing (mode
    // 0400), and once mapped it is sealed against every new write, writable mapping and change
    // of size, whoever holds a descriptor of it.
    void *mapping = MAP_FAILED;
    if (fd >= 0 && fchmod(fd, S_IRUSR) == 0 && ftruncate(fd, off_t(bytes)) == 0)
        mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping != MAP_FAILED
        && fcntl(fd, F_ADD_SEALS,
                 F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) != 0) {
        munmap(mapping, bytes);
        mapping = MAP_FAILED;
    }
    if (mapping == MAP_FAILED) {
        error = std::string("tap ring: ") + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        return false;
    }
    // A fresh memfd reads as zeros: every slot's sequence says "never written".
    header = static_cast<RingHeader *>(mapping);
    mappedBytes = bytes;
    header->magic = kRingMagic;
    header->version = kRingVersion;
    header->slotBytes = sizeof(RingSlot);
    header->slotCount = slotCount;
    ring = ringSlots(header);
    mask = slotCount - 1;
    ready.store(true, std::memory_order_release);
    return true;
}

void Writer::close()
{
    ready.store(false, std::memory_order_release);
    MutexLock lock(descriptorLock());
    // The size is this process's own: nothing read back from the shared memory.
    if (header)
        munmap(header, mappedBytes);
    if (fd >= 0)
        ::close(fd);
    header = nullptr;
    ring = nullptr;
    mappedBytes = 0;
    fd = -1;
}

void Writer::describe(uint32_t channels, const std::string &program)
{
    if (!header)
        return;
    header->channels = channels;
    const size_t length = std::min(program.size(), sizeof header->program - 1);
    std::memcpy(header->program, program.data(), length);
    header->program[length] = '\0';
}

void Writer::publish(const Attempt &attempt)
{
    if (!ready.load(std::memory_order_acquire))
        return;
    uint64_t payload[kPayloadWords] = {};
    std::memcpy(payload, &attempt, sizeof attempt);
    const uint64_t endNs = attemptEndNs(attempt);
    bool wake = false;
    {
        MutexLock lock(writing);
        const uint64_t n = header->published.load(std::memory_order_relaxed);
        RingSlot &slot = ring[n & mask];
        slot.sequence.store(sequenceOf(n) - 1, std::memory_order_relaxed);
        for (size_t i = 0; i < kPayloadWords; ++i)
            slot.payload[i].store(payload[i], std::memory_order_release);
        slot.sequence.store(sequenceOf(n), std::memory_order_release);
        header->published.store(n + 1, std::memory_order_release);
        wake = readers.load(std::memory_order_relaxed) > 0 && wakeIsDue(attempt.gapUs, endNs);
    }
    if (wake)
        wakeReaders();
}

bool Writer::wakeIsDue(uint32_t gapUs, uint64_t endNs)
{
    // The wall clock is read only when bus time says a wake may be due.
    if (gapUs < kQuietGapUs && endNs - lookedNs < kWakeIntervalNs && endNs >= lookedNs)
        return false;
    lookedNs = endNs;
    const uint64_t nowNs = wallNs();
    if (endNs > nowNs && nowNs - wokenWallNs < kWakeIntervalNs)
        return false;
    wokenWallNs = nowNs;
    wokenAt = header->published.load(std::memory_order_relaxed);
    return true;
}

void Writer::wakeAfterRun()
{
    if (!ready.load(std::memory_order_acquire) || readers.load(std::memory_order_relaxed) == 0)
        return;
    {
        MutexLock lock(writing);
        const uint64_t published = header->published.load(std::memory_order_relaxed);
        if (published == wokenAt)
            return;
        wokenAt = published;
        wokenWallNs = wallNs();
    }
    wakeReaders();
}

void Writer::wakeReaders()
{
    if (!ready.load(std::memory_order_acquire))
        return;
    header->wake.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, &header->wake, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

int Writer::openReadOnly() const
{
    if (fd < 0)
        return -1;
    // A new open file description of the same memory, read-only: a reader cannot map it
    // writable, write to it or change its size.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return open(path, O_RDONLY | O_CLOEXEC);
}

uint64_t Writer::published() const
{
    return header ? header->published.load(std::memory_order_acquire) : 0;
}

} // namespace sksim::tap
