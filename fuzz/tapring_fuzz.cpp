// SPDX-License-Identifier: Apache-2.0
// Reads arbitrary bytes as the tap's ring, as a process of the same user could hand it out:
// the reader must refuse a ring it cannot trust with a message, never read outside the mapping
// whatever the header and the slots say, hand over at most what it was asked for, and every
// attempt it hands over must print. The sanitizers watch every read.
#include "attempttext.h"
#include "tapreader.h"
#include "tapring.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

constexpr uint64_t kSlots = 8;
constexpr size_t kReadBatch = 3;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace sksim::tap;
    // The ring's memory: the input from its start, zeros after. Inputs of even length get a
    // header of the right layout, so that mutations reach the counts and the slots; odd ones
    // are read as they are.
    const size_t bytes = ringBytes(kSlots);
    const int fd = memfd_create("tapring-fuzz", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ftruncate(fd, off_t(bytes)) != 0)
        fail("no memory object for the ring");
    if (size > 0 && pwrite(fd, data, std::min(size, bytes), 0) < 0)
        fail("cannot fill the ring");
    if (size % 2 == 0) {
        RingHeader header;
        std::memset(&header, 0, sizeof header);
        if (pread(fd, &header, sizeof header, 0) < 0)
            fail("cannot read the header back");
        header.magic = kRingMagic;
        header.version = kRingVersion;
        header.slotBytes = sizeof(RingSlot);
        header.slotCount = kSlots >> (header.slotCount & 3);  // 8, 4, 2 or 1 slots
        if (pwrite(fd, &header, sizeof header, 0) < 0)
            fail("cannot write the header");
    }
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);

    Reader reader;
    std::string error;
    if (reader.attachRing(fd, error)) {
        if (reader.capacity() == 0 || reader.capacity() > kSlots)
            fail("capacity beyond the mapping");
        reader.programName();
        Attempt out[kReadBatch + 1];
        uint64_t missed = 0;
        for (int call = 0; call < 16; ++call) {
            const size_t count = reader.read(out, kReadBatch, missed);
            if (count > kReadBatch)
                fail("more attempts than asked for");
            for (size_t i = 0; i < count; ++i)
                if (attemptLine(out[i], true).empty() || attemptLine(out[i], false).empty())
                    fail("an attempt without a line");
        }
    } else if (error.empty()) {
        fail("refused without a message");
    }
    close(fd);
    return 0;
}
