// SPDX-License-Identifier: Apache-2.0
// schedule.cpp - compiling a bus controller schedule and refusing one that cannot run.
#include "schedule.h"

#include "words.h"

namespace sksim {

namespace condition {
namespace {

// What sets each result condition but good: block status bits, or bits of a valid status word.
struct ResultCondition {
    uint32_t condition;
    uint16_t blockStatus;
    uint16_t statusWord;
};
constexpr ResultCondition kResultConditions[] = {
    {SK_CONDITION_NO_RESPONSE, SK_BSW_NO_RESPONSE, 0},
    {SK_CONDITION_ERROR, SK_BSW_ERROR, 0},
    {SK_CONDITION_MSG_ERROR, SK_BSW_MSG_ERROR, 0},
    {SK_CONDITION_FORMAT_ERROR, SK_BSW_FORMAT_ERROR, 0},
    {SK_CONDITION_STATUS_SET, SK_BSW_STATUS_SET, 0},
    {SK_CONDITION_BUSY, 0, mil1553::kStatusBusy},
    {SK_CONDITION_SERVICE_REQUEST, 0, mil1553::kStatusServiceRequest},
    {SK_CONDITION_RETRIED, SK_BSW_RETRIED, 0},
};

} // namespace

uint32_t ofResult(const MSGSTRUCT &record)
{
    uint16_t statusBits = 0;
    if (record.statusWord1Valid)
        statusBits |= record.statusWord1;
    if (record.statusWord2Valid)
        statusBits |= record.statusWord2;
    uint32_t mask = (record.blockStatus & SK_BSW_ERROR) ? 0 : 1u << SK_CONDITION_GOOD;
    for (const ResultCondition &row : kResultConditions)
        if ((record.blockStatus & row.blockStatus) || (statusBits & row.statusWord))
            mask |= 1u << row.condition;
    return mask;
}

} // namespace condition

int16_t resolveMessage(const ScheduleObjects &objects, uint32_t id, ScheduledMessage &scheduled)
{
    auto message = objects.messages.find(id);
    if (message == objects.messages.end())
        return SK_ERR_NO_MESSAGE;
    scheduled.id = uint16_t(id);
    scheduled.message = &message->second;
    if (message->second.dataBlkId == 0) {
        scheduled.dataBlock = &objects.noDataBlock;
        return SK_OK;
    }
    auto block = objects.dataBlocks.find(message->second.dataBlkId);
    if (block == objects.dataBlocks.end())
        return SK_ERR_NO_DATA_BLOCK;
    if (block->second.size < message->second.words())
        return SK_ERR_SHORT_DATA_BLOCK;
    // Map elements never move, so the pointers stay valid until the channel is freed.
    scheduled.dataBlock = &block->second;
    return SK_OK;
}

namespace {

class Compiler {
public:
    Compiler(const ScheduleObjects &objects, CompiledSchedule &schedule)
        : objects(objects), schedule(schedule)
    {
    }

    // Compiles frame `id`, reached `depth` frames deep (the major frame is 1), into
    // schedule.frames[index].
    int16_t frame(uint32_t id, uint32_t depth, uint32_t &index);

private:
    struct FrameFacts {
        uint32_t height = 0;    // frames deep its calls go, itself included; 0 while compiling
        bool mustSpend = false; // every way through it sends a message, delays or waits
    };

    int16_t step(uint32_t opcodeId, uint32_t depth, uint32_t frameSize, Step &step);
    // Whether a frame of `opcodes` and `timeUs` can loop without spending time, and whether a
    // run of it always spends some.
    bool idleLoop(const std::vector<Step> &opcodes, uint64_t timeUs, bool &mustSpend) const;
    // Appends the steps of `opcodes` to the schedule as `frame`'s.
    void layOut(const std::vector<Step> &opcodes, CompiledFrame &frame);
    bool inlined(const Step &step) const;
    bool spends(const Step &step) const;

    const ScheduleObjects &objects;
    CompiledSchedule &schedule;
    std::map<uint32_t, uint32_t> compiled;  // frame id: index into schedule.frames
    std::vector<FrameFacts> facts;          // by index into schedule.frames
};

int16_t Compiler::step(uint32_t opcodeId, uint32_t depth, uint32_t frameSize, Step &step)
{
    auto found = objects.opcodes.find(opcodeId);
    if (found == objects.opcodes.end())
        return SK_ERR_NO_OPCODE;
    const Opcode &opcode = found->second;
    step.type = uint8_t(opcode.type);
    step.opcodeId = uint16_t(opcodeId);
    step.conditionBit = opcode.condition == SK_CONDITION_NEVER ? 0 : 1u << opcode.condition;
    step.param = opcode.param1;
    switch (opcode.type) {
    case SK_OPCODE_MESSAGE:
        return resolveMessage(objects, opcode.param1, step.message);
    case SK_OPCODE_JUMP:
        return opcode.param1 < frameSize ? SK_OK : SK_ERR_BAD_JUMP;
    case SK_OPCODE_SET_FLAG:
    case SK_OPCODE_CLEAR_FLAG:
        step.param = 1u << (condition::kFirstFlagBit + opcode.param1);
        return SK_OK;
    case SK_OPCODE_CALL_FRAME: {
        if (depth >= SK_MAX_CALL_DEPTH)
            return SK_ERR_BAD_SCHEDULE;
        auto frame = objects.frames.find(opcode.param1);
        if (frame == objects.frames.end())
            return SK_ERR_NO_FRAME;
        if (frame->second.type != SK_FRAME_MINOR)
            return SK_ERR_CALLS_MAJOR_FRAME;
        uint32_t index = 0;
        if (int16_t status = this->frame(opcode.param1, depth + 1, index))
            return status;
        step.param = index;
        return SK_OK;
    }
    default:
        return SK_OK;
    }
}

int16_t Compiler::frame(uint32_t id, uint32_t depth, uint32_t &index)
{
    auto done = compiled.find(id);
    if (done != compiled.end()) {
        index = done->second;
        const uint32_t height = facts[index].height;
        // A frame still compiling calls itself: a circle, which no depth holds.
        return height && depth + height - 1 <= SK_MAX_CALL_DEPTH ? SK_OK : SK_ERR_BAD_SCHEDULE;
    }
    const Frame &frame = objects.frames.at(id);
    index = uint32_t(schedule.frames.size());
    compiled.emplace(id, index);
    facts.emplace_back();
    CompiledFrame compiledFrame;
    compiledFrame.id = uint16_t(id);
    compiledFrame.minor = frame.type == SK_FRAME_MINOR;
    compiledFrame.eventAtEnd = frame.flags & SK_FRAME_EVENT_AT_END;
    compiledFrame.timeUs = uint64_t(frame.frameTime) * 100;
    schedule.frames.push_back(compiledFrame);

    // The frame's opcodes as steps, a jump's param its position among them.
    const uint32_t size = uint32_t(frame.opcodeIds.size());
    std::vector<Step> opcodes(size);
    uint32_t height = 1;
    for (uint32_t i = 0; i < size; ++i) {
        if (int16_t status = step(frame.opcodeIds[i], depth, size, opcodes[i]))
            return status;
        if (opcodes[i].type == SK_OPCODE_CALL_FRAME)
            height = std::max(height, 1 + facts[opcodes[i].param].height);
    }
    bool mustSpend = false;
    if (idleLoop(opcodes, compiledFrame.timeUs, mustSpend))
        return SK_ERR_IDLE_LOOP;
    facts[index] = {height, mustSpend};
    layOut(opcodes, schedule.frames[index]);
    return SK_OK;
}

bool Compiler::inlined(const Step &step) const
{
    if (step.type != SK_OPCODE_CALL_FRAME || step.conditionBit != condition::kAlways)
        return false;
    const CompiledFrame &callee = schedule.frames[step.param];
    return !callee.timeUs && !callee.eventAtEnd;
}

void Compiler::layOut(const std::vector<Step> &opcodes, CompiledFrame &frame)
{
    // Where each opcode's steps start; an inlined call takes its frame's steps.
    const uint32_t size = uint32_t(opcodes.size());
    std::vector<uint32_t> at(size + 1);
    uint32_t next = uint32_t(schedule.steps.size());
    for (uint32_t i = 0; i < size; ++i) {
        at[i] = next;
        if (!inlined(opcodes[i])) {
            ++next;
            continue;
        }
        const CompiledFrame &callee = schedule.frames[opcodes[i].param];
        next += callee.endStep - callee.firstStep;
    }
    at[size] = next;
    frame.firstStep = at[0];
    frame.endStep = next;
    schedule.steps.reserve(next);
    for (uint32_t i = 0; i < size; ++i) {
        Step step = opcodes[i];
        if (!inlined(step)) {
            if (step.type == SK_OPCODE_JUMP)
                step.param = at[step.param];
            schedule.steps.push_back(step);
            continue;
        }
        // A call that always runs a frame of no time of its own and no event is its steps:
        // their jumps move with them, a return jumps past them, and a wait for the frame's
        // time, which it has not, waits for nothing.
        const CompiledFrame &callee = schedule.frames[step.param];
        for (uint32_t from = callee.firstStep; from < callee.endStep; ++from) {
            Step copy = schedule.steps[from];
            if (copy.type == SK_OPCODE_JUMP)
                copy.param = copy.param - callee.firstStep + at[i];
            else if (copy.type == SK_OPCODE_RETURN) {
                copy.type = SK_OPCODE_JUMP;
                copy.param = at[i + 1];
            } else if (copy.type == SK_OPCODE_WAIT_FRAME)
                copy.conditionBit = 0;
            schedule.steps.push_back(copy);
        }
    }
}

bool Compiler::spends(const Step &step) const
{
    if (step.conditionBit != condition::kAlways)
        return false;
    return step.type == SK_OPCODE_MESSAGE || step.type == SK_OPCODE_DELAY
           || step.type == SK_OPCODE_HALT
           || (step.type == SK_OPCODE_CALL_FRAME && facts[step.param].mustSpend);
}

bool Compiler::idleLoop(const std::vector<Step> &opcodes, uint64_t timeUs, bool &mustSpend) const
{
    // The ways from step to step that spend no time: a step that always spends ends a way, a
    // conditional step may or may not run, a jump or return that always runs has one way on.
    // A loop among them is idle, wherever it starts; the frame must spend time when no way
    // from its first step reaches its end.
    const uint32_t size = uint32_t(opcodes.size());
    const uint32_t exit = size;
    enum class Mark : uint8_t { New, OnPath, Done };
    std::vector<Mark> marks(size + 1, Mark::New);
    bool exitReached = false;
    const auto waysOn = [&](uint32_t at, uint32_t (&next)[2]) {
        int ways = 0;
        if (at == exit)
            return ways;
        const Step &step = opcodes[at];
        const bool always = step.conditionBit == condition::kAlways;
        if (step.conditionBit == 0) {
            next[ways++] = at + 1;
        } else if (!spends(step)) {
            if (step.type == SK_OPCODE_JUMP)
                next[ways++] = step.param;
            else if (step.type == SK_OPCODE_RETURN)
                next[ways++] = exit;
            if (!always || (step.type != SK_OPCODE_JUMP && step.type != SK_OPCODE_RETURN))
                next[ways++] = at + 1;
        }
        return ways;
    };
    // Depth first, without recursion: each entry is a step and the next of its ways to try.
    std::vector<std::pair<uint32_t, int>> path;
    for (uint32_t start = 0; start <= size; ++start) {
        if (marks[start] != Mark::New)
            continue;
        marks[start] = Mark::OnPath;
        path.push_back({start, 0});
        while (!path.empty()) {
            auto &[at, way] = path.back();
            if (at == exit && start == 0)
                exitReached = true;
            uint32_t next[2];
            if (way == waysOn(at, next)) {
                marks[at] = Mark::Done;
                path.pop_back();
                continue;
            }
            const uint32_t to = next[way++];
            if (marks[to] == Mark::OnPath)
                return true;
            if (marks[to] == Mark::New) {
                marks[to] = Mark::OnPath;
                path.push_back({to, 0});
            }
        }
    }
    mustSpend = timeUs > 0 || !exitReached;
    return false;
}

} // namespace

int16_t compileSchedule(const ScheduleObjects &objects, uint32_t frameId,
                        CompiledSchedule &schedule)
{
    auto frame = objects.frames.find(frameId);
    if (frame == objects.frames.end())
        return SK_ERR_NO_FRAME;
    if (frame->second.type != SK_FRAME_MAJOR)
        return SK_ERR_NOT_MAJOR_FRAME;
    uint32_t index = 0;
    if (int16_t status = Compiler(objects, schedule).frame(frameId, 1, index))
        return status;
    for (const Step &step : schedule.steps)
        schedule.testsResults |= (step.conditionBit & condition::kResultBits) != 0;
    return SK_OK;
}

} // namespace sksim
