// SPDX-License-Identifier: Apache-2.0
// Reads arbitrary bytes as the tap's ring, as a process of the same user could hand it out,
// and goes on changing it while the reader reads, as that process could: the input sets the
// header, then moves the published count (forward, backward, anywhere), fills slots with
// sequence numbers right or wrong and payloads of any bytes, tears them, scribbles on the
// header and reads in batches. The reader must refuse a ring it cannot trust with a message,
// never read outside the mapping whatever the header and the slots say, hand over at most
// what it was asked for, hand over nothing when nothing changed since it caught up, and
// every attempt it hands over must print. The sanitizers watch every read.
#include "attempttext.h"
#include "tapreader.h"
#include "tapring.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using namespace analyzer;
using namespace sksim::tap;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

constexpr uint64_t kSlots = 8;
constexpr size_t kMaxReadBatch = 4;
constexpr int kMaxOperations = 64;

// The ring as the process that made it sees it, writable, and its reader.
struct Fuzzed {
    FuzzedDataProvider &input;
    RingHeader *ring;
    Reader &reader;
    uint64_t missed = 0;
};

uint64_t published(const Fuzzed &f)
{
    return f.ring->published.load(std::memory_order_relaxed);
}

void publishMore(Fuzzed &f)
{
    f.ring->published.store(published(f) + f.input.ConsumeIntegralInRange<uint64_t>(0, 3 * kSlots),
                            std::memory_order_release);
}

void publishAnything(Fuzzed &f)
{
    f.ring->published.store(f.input.ConsumeIntegral<uint64_t>(), std::memory_order_release);
}

// The slot of an attempt at or a little behind the published count (one already overwritten
// at times), by the reader's slot count.
RingSlot &slotNearTheHead(Fuzzed &f, uint64_t &n)
{
    n = published(f) - 1 - f.input.ConsumeIntegralInRange<uint64_t>(0, kSlots + 1);
    return ringSlots(f.ring)[n & (f.reader.capacity() - 1)];
}

void fillSlot(Fuzzed &f)
{
    uint64_t n;
    RingSlot &slot = slotNearTheHead(f, n);
    uint64_t payload[kPayloadWords] = {};
    const std::vector<uint8_t> bytes = f.input.ConsumeBytes<uint8_t>(sizeof payload);
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<uint8_t *>(payload));
    for (size_t i = 0; i < kPayloadWords; ++i)
        slot.payload[i].store(payload[i], std::memory_order_release);
    slot.sequence.store(f.input.ConsumeBool() ? sequenceOf(n) : f.input.ConsumeIntegral<uint64_t>(),
                        std::memory_order_release);
}

// A slot the writer is filling: its sequence odd.
void tearSlot(Fuzzed &f)
{
    uint64_t n;
    RingSlot &slot = slotNearTheHead(f, n);
    slot.sequence.store(sequenceOf(n) - 1, std::memory_order_release);
}

// Any byte of the header, the slot count and layout the reader took at attaching included.
void scribbleOnHeader(Fuzzed &f)
{
    const size_t at = f.input.ConsumeIntegralInRange<size_t>(0, sizeof(RingHeader) - 1);
    reinterpret_cast<uint8_t *>(f.ring)[at] = f.input.ConsumeIntegral<uint8_t>();
}

void readSome(Fuzzed &f)
{
    Attempt out[kMaxReadBatch + 1];
    const size_t asked = f.input.ConsumeIntegralInRange<size_t>(1, kMaxReadBatch);
    const size_t count = f.reader.read(out, asked, f.missed);
    if (count > asked)
        fail("more attempts than asked for");
    for (size_t i = 0; i < count; ++i)
        if (attemptLine(out[i], true).empty() || attemptLine(out[i], false).empty())
            fail("an attempt without a line");
    // Caught up: with nothing changed, there is nothing more to read.
    if (count < asked && f.reader.read(out, asked, f.missed) != 0)
        fail("attempts handed over twice, or out of nothing");
}

void waitBriefly(Fuzzed &f)
{
    f.reader.waitForData(0);
    f.reader.writerAlive();
}

// One operation per entry, picked by the input.
using Operation = void (*)(Fuzzed &);
constexpr Operation kOperations[] = {publishMore, publishAnything, fillSlot, tearSlot,
                                     scribbleOnHeader, readSome, waitBriefly};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const size_t bytes = ringBytes(kSlots);
    const int fd = memfd_create("tapring-fuzz", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ftruncate(fd, off_t(bytes)) != 0)
        fail("no memory object for the ring");
    // Writable here, as in the process that made the ring; sealed against shrinking, which the
    // reader requires. A fresh memory object reads as zeros.
    void *mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0)
        fail("cannot map the ring");
    auto *ring = static_cast<RingHeader *>(mapping);

    // The header as the input has it; mostly put to the right layout, so that the operations
    // reach the counts and the slots.
    const bool rightLayout = input.ConsumeBool();
    const std::vector<uint8_t> header = input.ConsumeBytes<uint8_t>(sizeof(RingHeader));
    std::copy(header.begin(), header.end(), static_cast<uint8_t *>(mapping));
    if (rightLayout) {
        ring->magic = kRingMagic;
        ring->version = kRingVersion;
        ring->slotBytes = sizeof(RingSlot);
        ring->slotCount = kSlots >> input.ConsumeIntegralInRange(0, 3);  // 8, 4, 2 or 1 slots
    }

    Reader reader;
    std::string error;
    if (reader.attachRing(fd, error)) {
        if (reader.capacity() == 0 || reader.capacity() > kSlots)
            fail("capacity beyond the mapping");
        reader.programName();
        Fuzzed fuzzed {input, ring, reader};
        for (int i = 0; i < kMaxOperations && input.remaining_bytes() > 0; ++i) {
            const size_t pick = input.ConsumeIntegralInRange<size_t>(0, std::size(kOperations) - 1);
            kOperations[pick](fuzzed);
        }
    } else if (error.empty()) {
        fail("refused without a message");
    }
    munmap(mapping, bytes);
    close(fd);
    return 0;
}
