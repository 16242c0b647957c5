/* SPDX-License-Identifier: Apache-2.0 */
// bus.h - one transfer on the simulated MIL-STD-1553B bus: the BC's words, each terminal's
// answer through its Terminal interface, the timing, retries and the block status.
#ifndef SKSIM_BUS_H
#define SKSIM_BUS_H

#include "tap/attempt.h"
#include "terminal.h"

#include <array>
#include <cstdint>

namespace sksim {

struct DataBlock {
    uint32_t size = 0;
    std::array<uint16_t, SK_MSG_MAX_WORDS> words {};
};

// A message as created: its format and the words the BC sends.
struct Message {
    uint16_t type = 0;          // SK_TYPE_*: the format, broadcast forms included
    uint32_t dataBlkId = 0;     // 0: no data block (a mode code without data word)
    uint16_t command = 0;       // the first command word
    uint16_t transmitCommand = 0; // RT to RT: the transmitting RT's command word
    uint32_t gapTime = 0;
    uint16_t options = 0;

    // The data words the transfer carries.
    uint32_t words() const;
};

struct RetryConfig {
    uint32_t retries = 1;
    uint32_t firstBus = SK_RETRY_SAME_BUS;
    uint32_t secondBus = SK_RETRY_SAME_BUS;
    uint32_t flags = 0;
};

namespace bus {

constexpr uint32_t kMaxAttempts = 1 + mil1553::kMaxRetries;

// What the bus of a channel still carries from earlier attempts: the late words of an answer
// that came after the BC's timeout. Virtual time starts anew at skBCStart, and so does this.
struct Activity {
    std::array<uint64_t, 2> lateUntilUs {};   // per bus: when its last late word ends
};

// A transfer from its start on the bus to its completion.
struct Transfer {
    MSGSTRUCT record {};
    uint64_t endUs = 0;             // virtual time the last word (or timeout) ends
    uint64_t nextUs = 0;            // end plus the intermessage gap
    uint32_t receivers = 0;         // bit per RT that keeps the data words of the transfer
    bool updatesBlock = false;      // data an RT sent, received intact, goes into the data block
    uint32_t attemptCount = 0;
    // The bus's side of each attempt; the channel adds who, when and which pass.
    std::array<tap::Attempt, kMaxAttempts> attempts {};
};

// Runs `message`, which sends or takes `block`, from virtual time `startUs`, with the retries
// `retry` asks for, as a bus controller set up by `bc` sees it, on buses that still carry what
// `activity` says; a dead bus or a BC-word fault spends an attempt of its fault. The
// terminals answer now; what they keep, they are given by the caller when the transfer
// completes.
Transfer run(const Message &message, const DataBlock &block, const RetryConfig &retry,
             BcConfig &bc, const Terminals &terminals, Activity &activity, uint64_t startUs);

// The longest `message` can last, the intermessage gap after it included, when every RT
// answers at the last moment before the BC's `timeoutUs` and no attempt is retried.
uint64_t longestUs(const Message &message, uint32_t timeoutUs);

} // namespace bus
} // namespace sksim

#endif
