/* SPDX-License-Identifier: Apache-2.0 */
// schedule.h - a bus controller schedule compiled at skBCStart: every frame it reaches as a run
// of steps in one array, calls and jumps as indexes into it, conditions as one bit each.
#ifndef SKSIM_SCHEDULE_H
#define SKSIM_SCHEDULE_H

#include "bus.h"

#include <cstdint>
#include <map>
#include <vector>

namespace sksim {

// A message the engine sends, resolved to the objects it uses.
struct ScheduledMessage {
    const Message *message = nullptr;
    DataBlock *dataBlock = nullptr;
    uint16_t id = 0;
};

// The objects of a channel a schedule is made of, as created.
struct Opcode {
    uint32_t type = 0;
    uint32_t condition = 0;
    uint32_t param1 = 0;
};

struct Frame {
    uint32_t type = 0;
    std::vector<uint16_t> opcodeIds;
    uint32_t frameTime = 0;
    uint32_t flags = 0;
};

struct ScheduleObjects {
    std::map<uint32_t, DataBlock> &dataBlocks;
    DataBlock &noDataBlock;
    std::map<uint32_t, Message> &messages;
    std::map<uint32_t, Opcode> &opcodes;
    std::map<uint32_t, Frame> &frames;
};

// The conditions an opcode can test, one bit each in the mask the engine keeps: bit n for
// condition n. Always is always set; user flag n is bit 16 + n.
namespace condition {
constexpr uint32_t kAlways = 1u << SK_CONDITION_ALWAYS;
constexpr uint32_t kFirstFlagBit = SK_CONDITION_FLAG(0);
constexpr uint32_t kFlagBits = 0xFFFFu << kFirstFlagBit;
constexpr uint32_t kResultBits = ((1u << (SK_CONDITION_RETRIED + 1)) - 1) & ~1u;
// The result conditions of a completed transfer, from its record.
uint32_t ofResult(const MSGSTRUCT &record);
} // namespace condition

struct Step {
    uint8_t type = 0;           // SK_OPCODE_*
    uint32_t conditionBit = 0;  // runs while the engine's condition mask has it; 0: never
    uint32_t param = 0;         // delay us, event code, flag bit, jump step or called frame
    uint16_t opcodeId = 0;
    ScheduledMessage message;   // SK_OPCODE_MESSAGE
};

struct CompiledFrame {
    uint16_t id = 0;
    bool minor = false;
    bool eventAtEnd = false;
    uint32_t firstStep = 0;
    uint32_t endStep = 0;       // one past its last step
    uint64_t timeUs = 0;        // 0: none
};

// frames[0] is the major frame started. A call that always runs a minor frame of no time of its
// own and no event is compiled into the caller as the frame's steps.
struct CompiledSchedule {
    std::vector<Step> steps;
    std::vector<CompiledFrame> frames;
    bool testsResults = false;  // a step's condition asks for the last message's result
};

// Finds message `id` of `objects` and its data block, or returns why it cannot be sent.
int16_t resolveMessage(const ScheduleObjects &objects, uint32_t id, ScheduledMessage &scheduled);

// Compiles major frame `frameId` of `objects`, or returns why the schedule is refused.
int16_t compileSchedule(const ScheduleObjects &objects, uint32_t frameId,
                        CompiledSchedule &schedule);

} // namespace sksim

#endif
