// SPDX-License-Identifier: Apache-2.0
// hostbuffer.cpp - the channel's host buffer.
#include "hostbuffer.h"

namespace sksim {

void HostBuffer::install(size_t capacity)
{
    // Allocated before any member changes, so a throw leaves the old records and counts intact.
    std::vector<MSGSTRUCT> replacement(capacity);
    records.swap(replacement);
    totals.discarded += unread;
    oldest = 0;
    unread = 0;
    lostSinceTake = 0;
}

void HostBuffer::store(const MSGSTRUCT &record)
{
    ++totals.stored;
    // When full, this lands on the oldest record: with capacity 4, oldest 1 and unread 4 the slot
    // is 1, and oldest then moves to 2.
    records[(oldest + unread) % records.size()] = record;
    if (unread < records.size()) {
        ++unread;
        return;
    }
    oldest = (oldest + 1) % records.size();
    ++lostSinceTake;
    ++totals.lost;
}

uint32_t HostBuffer::take(MSGSTRUCT &record, uint32_t &lost)
{
    // Read before the removal, so 1 means this call empties the buffer.
    const uint32_t before = uint32_t(unread);
    lost = lostSinceTake;
    lostSinceTake = 0;
    if (unread) {
        record = records[oldest];
        oldest = (oldest + 1) % records.size();
        --unread;
        ++totals.read;
    }
    return before;
}

} // namespace sksim
