// bus.h - MIL-STD-1553B bus timing and the simulated remote terminals' side of a transfer.
#ifndef SKSIM_BUS_H
#define SKSIM_BUS_H

#include "channel.h"

namespace sksim::bus {

// Bus timing in us at 1 Mbit/s.
constexpr uint32_t kWordUs = 20;        // a word: 3 bit times of sync, 16 data bits, parity
constexpr uint32_t kResponseUs = 8;     // RT response time (the standard allows 4 to 12)
constexpr uint32_t kNoResponseUs = 14;  // BC no-response timeout (the standard asks at least 14)
constexpr uint32_t kMinGapUs = 4;       // intermessage gap (the standard asks at least 4)

constexpr uint16_t kBroadcastRt = 31;

// A transfer between its start on the bus and its publication in the host buffer.
struct Transfer {
    MSGSTRUCT record {};
    uint64_t endUs = 0;             // virtual time the last word (or timeout) ends
    uint64_t nextUs = 0;            // end plus the intermessage gap
    uint32_t receivers = 0;         // bit per RT that took the data of a BC-to-RT transfer
    uint16_t subAddr = 0;
    DataBlock *updateBlock = nullptr; // the block that takes RT-to-BC data received intact
};

// Runs message `scheduled` from virtual time `startUs`, with its retries; the BC's data and
// the RTs' responses are taken now. `data` of the channel held.
Transfer beginTransfer(Channel &channel, const ScheduledMessage &scheduled, uint64_t startUs);

// Applies a transfer when it completes: RT receive stores, the received data block, the host
// buffer and the counters. `data` of the channel held.
void finishTransfer(Channel &channel, const Transfer &transfer);

} // namespace sksim::bus

#endif
