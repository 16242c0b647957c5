/* SPDX-License-Identifier: Apache-2.0 */
// hostbuffer.h - the channel's host buffer: a circular store of decoded transfers, with the
// accounting of what was stored, read and lost since skInitialize.
#ifndef SKSIM_HOSTBUFFER_H
#define SKSIM_HOSTBUFFER_H

#include "skarnel.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sksim {

class HostBuffer {
public:
    // Records since skInitialize; a new buffer of the same channel keeps counting.
    struct Counts {
        uint64_t stored = 0;
        uint64_t read = 0;
        uint64_t lost = 0;      // overwritten unread
        uint64_t discarded = 0; // dropped unread when a new buffer was installed
    };

    bool installed() const { return !records.empty(); }
    // Replaces the buffer by an empty one of `capacity` records, counting the unread records
    // it drops. Throws std::bad_alloc when memory runs out, leaving the buffer as it was.
    void install(size_t capacity);
    // Stores `record`, overwriting the oldest unread one when full.
    void store(const MSGSTRUCT &record);
    // Takes the oldest unread record into `record` (untouched when there is none) and the
    // number overwritten since the last take into `lost`; returns the number unread before.
    uint32_t take(MSGSTRUCT &record, uint32_t &lost);
    const Counts &counts() const { return totals; }

private:
    std::vector<MSGSTRUCT> records;
    size_t oldest = 0;
    size_t unread = 0;
    uint32_t lostSinceTake = 0;
    Counts totals;
};

} // namespace sksim

#endif
