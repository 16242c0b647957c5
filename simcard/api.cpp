// SPDX-License-Identifier: Apache-2.0
// api.cpp - the operations of skarnel.h on the simulated card.
//
// Each operation checks, in this order, the device, its plain arguments, the channel's state
// and then the objects it names, and changes nothing unless every check passes. Every call
// passes through the fault injection and the trace first.
#include "blockstatus.h"
#include "card.h"
#include "formats.h"
#include "modecodes.h"
#include "words.h"

#include <algorithm>
#include <iterator>
#include <type_traits>

using namespace sksim;

namespace {

// This limit serves twice: createFrame refuses a longer opcode list, and a jump's parameter stops
// one below it, at 63, so the jump range matches the positions of the longest list. Change it and
// both move together.
constexpr uint32_t kMaxFrameOpcodes = 64;
// One ceiling, 65535, for frame times, message gaps and the parameter of a delay opcode.
constexpr uint32_t kMaxTime = 0xFFFF;
constexpr uint32_t kMinHbufWords = SK_HBUF_WORDS_PER_MSG;
constexpr uint32_t kMaxHbufWords = 1048576;

using Require = Channel::Require;

// Only the range is tested, not whether an object has the id. Zero is refused, which lets a mode
// code message without data use 0 for "no data block".
bool validId(uint32_t id)
{
    return id >= 1 && id <= SK_MAX_OBJECT_ID;
}

// Runs `function` on the data of channel `dev`, which exists, if its state meets `require`.
template <typename Function>
int16_t withChannel(int16_t dev, Require require, Function function)
{
    // The index is not checked here, so every caller first returns on a failure of checkDevice.
    // The duplicate and existence tests belong inside `function`, where the channel's data is at
    // hand and its state has been accepted.
    return card().channels[dev].withData(require, function);
}

// An array argument of words with its count.
struct WordArray {
    // Borrowed from the caller, not owned. Null is accepted only by createDataBlock, and there
    // only with a count of 0.
    const uint16_t *words;
    uint32_t count;
};

// The trace shows an array's words only when the call succeeded and so took them: a call that
// failed may have refused a count longer than the caller's array.
void traceArgument(CallText &text, const WordArray &array, bool wordsTaken)
{
    // One WordArray stands for two neighbouring parameters of the public function, so it adds two
    // entries, the words and then the count, in the order of that function's signature.
    text.words(array.words, array.count, wordsTaken).number(array.count);
}

// Output pointers, structures and text buffers all convert to this overload. It takes no part in
// the success test, as nothing behind the pointer is handed to the trace as words.
void traceArgument(CallText &text, const void *pointer, bool)
{
    text.pointer(pointer);
}

// The constraint keeps pointers out. Without it a uint32_t * would match this template exactly and
// win over the conversion to const void * that the overload above relies on.
template <typename Integer, typename = std::enable_if_t<std::is_integral_v<Integer>>>
void traceArgument(CallText &text, Integer value, bool)
{
    text.number(value);
}

// Keeps the arguments out of template deduction, so that they convert to the operation's
// parameter types.
template <typename T>
struct NotDeduced {
    using Type = T;
};

// Adds the call of the operation with `ordinal` to the trace, each argument as its type shows.
// When memory runs out the entry is left out; the call's result stands.
template <typename Result, typename... Arguments>
void traceCall(uint32_t ordinal, Result result, const Arguments &...arguments)
{
    bool succeeded = true;
    // A text operation returns a pointer, which holds no status to compare with SK_OK, so its call
    // counts as succeeded even when the text is null. Those operations take no word arrays, so
    // nothing is read because of it.
    if constexpr (!std::is_pointer_v<Result>)
        succeeded = result == SK_OK;
    guarded([&] {
        // The name starts the entry, the comma fold then runs strictly from left to right, so the
        // arguments follow in call order, and the result closes it.
        CallText text(operationName(ordinal));
        (traceArgument(text, arguments, succeeded), ...);
        card().trace.add(text.result(result));
        return SK_OK;
    });
}

// Runs `operation` on `arguments` unless a fault is injected for `ordinal`, and traces the
// call. An injected fault makes a text operation return null.
template <typename Result, typename... Parameters>
Result traced(uint32_t ordinal, Result (*operation)(Parameters...),
              typename NotDeduced<Parameters>::Type... arguments)
{
    // Asked once per call and before the operation runs: a call with an injected fault goes
    // through none of the operation's checks, changes no channel and leaves the caller's output
    // variables as they were.
    const int16_t fault = card().faults.take(ordinal);
    Result result;
    // The split has to happen at compile time, because an int16_t fault cannot become a const char
    // * and the branch for the other kind of result would not compile.
    if constexpr (std::is_pointer_v<Result>)
        result = fault ? nullptr : guarded([&] { return operation(arguments...); });
    else
        result = fault ? fault : guarded([&] { return operation(arguments...); });
    // The trace follows the operation because the entry needs its result, and because success
    // decides whether array words may be read. Calls that got an injected fault are traced as
    // well, with the fault as their result.
    if (card().trace.active())
        traceCall(ordinal, result, arguments...);
    return result;
}

int16_t initialize(int16_t dev, uint32_t accessType, uint32_t mode, uint32_t memWords,
                   uint32_t regAddress, uint32_t memAddress)
{
    // The range comes before the configuration check, so a number outside it is reported as a bad
    // device even when the configuration is unusable. The other operations leave this test to
    // checkDevice.
    if (dev < 0 || dev > SK_MAX_DEVICE)
        return SK_ERR_BAD_DEVICE;
    if (!card().configUsable)
        return SK_ERR_CONFIG;
    if (int16_t status = checkDevice(dev))
        return status;
    if (mode != SK_MODE_BC)
        return SK_ERR_BAD_MODE;
    // All four must be 0; a single nonzero one refuses the call before the tap or the channel is
    // touched.
    if (accessType || memWords || regAddress || memAddress)
        return SK_ERR_BAD_PARAMETER;
    // Every initialisation, in case another process served this card's tap until now.
    card().tap.serve(card().config.card);
    // The cast keeps the value, since dev is known to be 0 or more by now.
    return card().channels[dev].initialise(card().config.card, uint16_t(dev));
}

int16_t freeChannel(int16_t dev)
{
    if (int16_t status = checkDevice(dev))
        return status;
    return card().channels[dev].free();
}

// This takes no device and looks at no channel state, so a program can ask for the text of a
// failed skInitialize.
int16_t errorText(int16_t status, char *buffer, uint32_t size)
{
    if (!buffer)
        return SK_ERR_NULL_POINTER;
    return card().texts.copy(status, buffer, size) ? SK_OK : SK_ERR_UNKNOWN_STATUS;
}

int16_t version(uint32_t *major, uint32_t *minor, uint32_t *patch)
{
    // All three pointers are tested before the first write, so a failing call leaves none of them
    // half filled in.
    if (!major || !minor || !patch)
        return SK_ERR_NULL_POINTER;
    *major = SKARNEL_VERSION_MAJOR;
    *minor = SKARNEL_VERSION_MINOR;
    *patch = SKARNEL_VERSION_PATCH;
    return SK_OK;
}

int16_t createDataBlock(int16_t dev, uint32_t id, uint32_t size, WordArray data)
{
    if (int16_t status = checkDevice(dev))
        return status;
    if (!validId(id))
        return SK_ERR_BAD_ID;
    if (size < 1 || size > SK_MSG_MAX_WORDS)
        return SK_ERR_BAD_SIZE;
    // Fewer words than the size are fine: a block of size 8 with a count of 3 gets its words 0 to
    // 2 from the caller. As size was bounded just before, this also bounds the copy below.
    if (data.count > size)
        return SK_ERR_BAD_COUNT;
    // A null pointer with a count of 0 passes and creates a block without copying anything into
    // it.
    if (!data.words && data.count > 0)
        return SK_ERR_NULL_POINTER;
    return withChannel(dev, Require::NotRunning, [&](ChannelData &channel) -> int16_t {
        // Looked up first because emplace leaves an existing entry alone: without this test a
        // second create with the same id would change nothing and still return SK_OK.
        if (channel.dataBlocks.count(id))
            return SK_ERR_DUPLICATE_ID;
        DataBlock block;
        block.size = size;
        std::copy_n(data.words, data.count, block.words.begin());
        channel.dataBlocks.emplace(id, block);
        return SK_OK;
    });
}

// Finds `count` words of data block `id` from word `offset` on, which must lie inside it.
int16_t findBlockWords(ChannelData &channel, int16_t id, uint32_t count, uint32_t offset,
                       uint16_t *&words)
{
    // The callers have refused ids below 1, so the cast from the signed type cannot turn a
    // negative id into a large one.
    auto block = channel.dataBlocks.find(uint32_t(id));
    if (block == channel.dataBlocks.end())
        return SK_ERR_NO_DATA_BLOCK;
    // The sum is made in 64 bits because the offset is unchecked until here. With offset
    // 0xFFFFFFFF and count 2, a 32-bit sum would wrap to 1 and pass. For a block of size 8, offset
    // 6 with count 2 just fits (8 is not above 8), and count 3 gives SK_ERR_BAD_RANGE.
    if (uint64_t(offset) + count > block->second.size)
        return SK_ERR_BAD_RANGE;
    // This points into the channel's own block, so it is for use inside the same withChannel call
    // only and must not be kept.
    words = block->second.words.data() + offset;
    return SK_OK;
}

// The plain checks of a data block read or write.
int16_t checkBlockAccess(int16_t dev, int16_t id, const uint16_t *data, uint32_t count)
{
    if (int16_t status = checkDevice(dev))
        return status;
    // Reads and writes take a signed id, unlike creation, so the range is tested on the signed
    // value and negative ids fail here.
    if (id < 1 || id > SK_MAX_OBJECT_ID)
        return SK_ERR_BAD_ID;
    // Zero is refused here although createDataBlock accepts it: a read or write has to move at
    // least one word.
    if (count < 1 || count > SK_MSG_MAX_WORDS)
        return SK_ERR_BAD_COUNT;
    if (!data)
        return SK_ERR_NULL_POINTER;
    return SK_OK;
}

int16_t writeDataBlock(int16_t dev, int16_t id, WordArray data, uint32_t offset)
{
    if (int16_t status = checkBlockAccess(dev, id, data.words, data.count))
        return status;
    // This asks for Initialised where creation asks for NotRunning: the words of an existing block
    // may change during a run, while the set of blocks may not.
    return withChannel(dev, Require::Initialised, [&](ChannelData &channel) -> int16_t {
        uint16_t *words = nullptr;
        if (int16_t status = findBlockWords(channel, id, data.count, offset, words))
            return status;
        std::copy_n(data.words, data.count, words);
        return SK_OK;
    });
}

int16_t readDataBlock(int16_t dev, int16_t id, uint16_t *data, uint32_t count, uint32_t offset)
{
    if (int16_t status = checkBlockAccess(dev, id, data, count))
        return status;
    return withChannel(dev, Require::Initialised, [&](ChannelData &channel) -> int16_t {
        uint16_t *words = nullptr;
        if (int16_t status = findBlockWords(channel, id, count, offset, words))
            return status;
        std::copy_n(words, count, data);
        return SK_OK;
    });
}

int16_t createFrame(int16_t dev, uint32_t id, uint32_t type, WordArray opcodes,
                    uint32_t frameTime, uint32_t flags)
{
    const uint16_t *opcodeIds = opcodes.words;
    const uint32_t count = opcodes.count;
    if (int16_t status = checkDevice(dev))
        return status;
    if (!validId(id))
        return SK_ERR_BAD_ID;
    if (type != SK_FRAME_MAJOR && type != SK_FRAME_MINOR)
        return SK_ERR_BAD_FRAME_TYPE;
    if (count < 1 || count > kMaxFrameOpcodes)
        return SK_ERR_BAD_COUNT;
    if (!opcodeIds)
        return SK_ERR_NULL_POINTER;
    // The count and null checks must come first, as this reads `count` ids from the caller's
    // array. The ids are checked for range only, so a frame may be created before the opcodes it
    // names.
    if (!std::all_of(opcodeIds, opcodeIds + count, validId))
        return SK_ERR_BAD_ID;
    if (frameTime > kMaxTime)
        return SK_ERR_BAD_FRAME_TIME;
    // Every bit except the one known flag is refused, so an unknown flag fails instead of being
    // silently ignored.
    if (flags & ~uint32_t(SK_FRAME_EVENT_AT_END))
        return SK_ERR_BAD_FLAGS;
    return withChannel(dev, Require::NotRunning, [&](ChannelData &channel) -> int16_t {
        if (channel.frames.count(id))
            return SK_ERR_DUPLICATE_ID;
        channel.frames.emplace(id,
                               Frame {type, {opcodeIds, opcodeIds + count}, frameTime, flags});
        return SK_OK;
    });
}

// What param1 of each opcode type may be: an object id, or a number in a range.
struct OpcodeParam {
    // This only selects the error code for a value out of range; the comparison with min and max
    // is the same for both kinds.
    bool objectId;
    uint32_t min;
    uint32_t max;
};
// Indexed by opcode type, so a row's position matters. Row 0 has min 1 above max 0, a range that
// no value meets, and a row of 0 to 0 demands that an unused param1 be 0.
constexpr OpcodeParam kOpcodeParams[] = {
    {false, 1, 0},                          // 0: no type
    {true, 1, SK_MAX_OBJECT_ID},            // SK_OPCODE_MESSAGE
    {false, 0, kMaxFrameOpcodes - 1},       // SK_OPCODE_JUMP
    {true, 1, SK_MAX_OBJECT_ID},            // SK_OPCODE_CALL_FRAME
    {false, 0, 0},                          // SK_OPCODE_RETURN
    {false, 1, kMaxTime},                   // SK_OPCODE_DELAY
    {false, 0, 0},                          // SK_OPCODE_WAIT_FRAME
    {false, 0, 0},                          // SK_OPCODE_HALT
    {false, 0, 0xFFFF},                     // SK_OPCODE_EVENT
    {false, 0, SK_MAX_USER_FLAG},           // SK_OPCODE_SET_FLAG
    {false, 0, SK_MAX_USER_FLAG},           // SK_OPCODE_CLEAR_FLAG
    {false, 0, 0},                          // SK_OPCODE_RETRY
};
// This catches a missing or surplus row but not two rows in the wrong order, so a new type needs
// its row at exactly its own index.
static_assert(std::size(kOpcodeParams) == SK_OPCODE_RETRY + 1);

bool validCondition(uint32_t condition)
{
    // Three groups pass: the values up to SK_CONDITION_RETRIED, the single value
    // SK_CONDITION_ALWAYS, and one value per user flag. The first needs no lower bound, as the
    // parameter is unsigned.
    return condition <= SK_CONDITION_RETRIED || condition == SK_CONDITION_ALWAYS
           || (condition >= SK_CONDITION_FLAG(0)
               && condition <= SK_CONDITION_FLAG(SK_MAX_USER_FLAG));
}

int16_t createOpcode(int16_t dev, uint32_t id, uint32_t type, uint32_t condition,
                     uint32_t param1, uint32_t param2, uint32_t flags)
{
    if (int16_t status = checkDevice(dev))
        return status;
    if (!validId(id))
        return SK_ERR_BAD_ID;
    // This has to precede the table lookup below, which uses the type as an index.
    if (type < SK_OPCODE_MESSAGE || type >= std::size(kOpcodeParams))
        return SK_ERR_BAD_OPCODE_TYPE;
    if (!validCondition(condition))
        return SK_ERR_BAD_CONDITION;
    const OpcodeParam &range = kOpcodeParams[type];
    // A jump to 64 is above 63 and gives SK_ERR_BAD_OPCODE_PARAM, while a message opcode with
    // param1 0 gives SK_ERR_BAD_ID. Whether the named message or frame exists is not looked up
    // here.
    if (param1 < range.min || param1 > range.max)
        return range.objectId ? SK_ERR_BAD_ID : SK_ERR_BAD_OPCODE_PARAM;
    if (param2)
        return SK_ERR_BAD_PARAMETER;
    if (flags)
        return SK_ERR_BAD_FLAGS;
    return withChannel(dev, Require::NotRunning, [&](ChannelData &channel) -> int16_t {
        if (channel.opcodes.count(id))
            return SK_ERR_DUPLICATE_ID;
        // param2 and flags are not stored, since both are known to be 0 at this point.
        channel.opcodes.emplace(id, Opcode {type, condition, param1});
        return SK_OK;
    });
}

// The checks every message makes after its own: gap and options; then it is added.
int16_t addMessage(int16_t dev, uint32_t id, Message message, uint32_t gapTime,
                   uint32_t options, uint32_t allowedOptions)
{
    if (gapTime > kMaxTime)
        return SK_ERR_BAD_GAP_TIME;
    // The allowed set comes from the caller because it differs: mode code messages also accept
    // SK_MSG_MODE_SA0, which means nothing for a subaddress message.
    if (options & ~allowedOptions)
        return SK_ERR_BAD_OPTIONS;
    // `message` is this function's own copy, completed here before it goes into the channel. The
    // callers have already set its type, data block and command words.
    message.gapTime = gapTime;
    message.options = uint16_t(options);
    return withChannel(dev, Require::NotRunning, [&](ChannelData &channel) -> int16_t {
        if (channel.messages.count(id))
            return SK_ERR_DUPLICATE_ID;
        channel.messages.emplace(id, message);
        return SK_OK;
    });
}

constexpr uint32_t kMessageOptions = SK_MSG_BUS_A | SK_MSG_RETRY | SK_MSG_EVENT_ON_ERROR;

// A subaddress that carries data words: 1-30, the others carry mode codes.
bool validSubaddress(uint32_t subAddr)
{
    // The range is tested on the full 32-bit value before the cast narrows it: 65537 would become
    // 1 and look like a valid subaddress.
    return subAddr < mil1553::kSubaddresses && !mil1553::isModeSubaddress(uint16_t(subAddr));
}

// The most a 5-bit field of a command word holds.
constexpr uint32_t kFieldMax = 31;
// The highest address of a single RT.
constexpr uint32_t kLastRt = mil1553::kRtAddresses - 1;

// The message type is a template argument so that each instance is a plain function with the
// parameters of the public call, which is the form traced() takes.
template <uint16_t type>
int16_t createMessage(int16_t dev, uint32_t id, uint32_t dataBlkId, uint32_t rtAddr,
                      uint32_t subAddr, uint32_t wordCount, uint32_t gapTime, uint32_t options)
{
    if (int16_t status = checkDevice(dev))
        return status;
    if (!validId(id) || !validId(dataBlkId))
        return SK_ERR_BAD_ID;
    // Address 31 is open to BC to RT only. RT to BC needs one terminal to answer with its data, so
    // it stops at 30.
    const uint32_t maxRt = type == SK_TYPE_BC_TO_RT ? mil1553::kBroadcastAddress : kLastRt;
    if (rtAddr > maxRt)
        return SK_ERR_BAD_RT_ADDRESS;
    if (!validSubaddress(subAddr))
        return SK_ERR_BAD_SUBADDRESS;
    // The count is the raw 5-bit field: 32 words are asked for with 0, and a literal 32 is
    // refused.
    if (wordCount > kFieldMax)
        return SK_ERR_BAD_WORD_COUNT;
    Message message;
    // The caller does not ask for a broadcast by name; address 31 alone turns a BC to RT message
    // into one.
    message.type = type == SK_TYPE_BC_TO_RT && rtAddr == mil1553::kBroadcastAddress
                       ? SK_TYPE_BROADCAST
                       : type;
    message.dataBlkId = dataBlkId;
    // The T/R bit is 1 only for RT to BC. RT 5, subaddress 2 and 4 words give 0x2800 + 0x40 + 4 =
    // 0x2844 for BC to RT, and 0x2C44 with the T/R bit for RT to BC.
    message.command = mil1553::commandWord(uint16_t(rtAddr), type == SK_TYPE_RT_TO_BC,
                                           uint16_t(subAddr), uint16_t(wordCount));
    return addMessage(dev, id, message, gapTime, options, kMessageOptions);
}

// The message type of mode code `code` with T/R bit `trBit`, to RT 31 when `broadcast`, or 0
// for a combination the standard forbids.
uint16_t modeMessageType(uint32_t code, uint32_t trBit, bool broadcast)
{
    const bool transmits = trBit == 1;
    // modeCode() keeps only the low 5 bits, so 33 would read the row of code 1. createModeMessage
    // therefore refuses codes above 31 before calling this.
    const mil1553::ModeCode &mode = mil1553::modeCode(uint16_t(code));
    // Reserved codes are not refused as such, only a wrong T/R bit or a forbidden broadcast. Code
    // 17 with T/R 1 gives 0 because it is a receive code, and so does code 2 sent to RT 31. 0 is
    // free to mean failure, as row 0 of the formats is no format.
    if (!mode.legal(transmits, broadcast))
        return 0;
    if (!mode.dataWord)
        return broadcast ? SK_TYPE_BROADCAST_MODE_NO_DATA : SK_TYPE_MODE_NO_DATA;
    // No broadcast case is needed here: legal() has already refused a broadcast transmit code that
    // carries a data word.
    if (transmits)
        return SK_TYPE_MODE_TRANSMIT;
    return broadcast ? SK_TYPE_BROADCAST_MODE_DATA : SK_TYPE_MODE_RECEIVE;
}

int16_t createModeMessage(int16_t dev, uint32_t id, uint32_t dataBlkId, uint32_t rtAddr,
                          uint32_t trBit, uint32_t modeCode, uint32_t gapTime, uint32_t options)
{
    if (int16_t status = checkDevice(dev))
        return status;
    if (!validId(id))
        return SK_ERR_BAD_ID;
    if (rtAddr > mil1553::kBroadcastAddress)
        return SK_ERR_BAD_RT_ADDRESS;
    if (trBit > 1)
        return SK_ERR_BAD_TR_BIT;
    // A code too large for the field and a combination that is not legal both end as 0, and so
    // share SK_ERR_BAD_MODE_CODE.
    const uint16_t type =
        modeCode > kFieldMax
            ? 0
            : modeMessageType(modeCode, trBit, rtAddr == mil1553::kBroadcastAddress);
    if (!type)
        return SK_ERR_BAD_MODE_CODE;
    const bool hasDataWord = type != SK_TYPE_MODE_NO_DATA && type != SK_TYPE_BROADCAST_MODE_NO_DATA;
    if (hasDataWord && !validId(dataBlkId))
        return SK_ERR_BAD_ID;
    // Without a data word the block id must be exactly 0, so an id passed by mistake is reported
    // instead of ignored.
    if (!hasDataWord && dataBlkId != 0)
        return SK_ERR_BAD_PARAMETER;
    Message message;
    message.type = type;
    message.dataBlkId = dataBlkId;
    // The options are not yet checked here, but only one bit is read, and addMessage refuses
    // unknown ones before anything is stored. RT 3, T/R 1 and code 2 give 0x1FE2 with subaddress
    // 31, and 0x1C02 with SK_MSG_MODE_SA0.
    message.command = mil1553::commandWord(
        uint16_t(rtAddr), trBit == 1,
        options & SK_MSG_MODE_SA0 ? mil1553::kModeSubaddress : mil1553::kModeSubaddressAlt,
        uint16_t(modeCode));
    return addMessage(dev, id, message, gapTime, options, kMessageOptions | SK_MSG_MODE_SA0);
}

int16_t createRtToRtMessage(int16_t dev, uint32_t id, uint32_t dataBlkId, uint32_t rxRtAddr,
                            uint32_t rxSubAddr, uint32_t txRtAddr, uint32_t txSubAddr,
                            uint32_t wordCount, uint32_t gapTime, uint32_t options)
{
    if (int16_t status = checkDevice(dev))
        return status;
    if (!validId(id) || !validId(dataBlkId))
        return SK_ERR_BAD_ID;
    // Only the receiving side may be the broadcast address, since the data has to come from one
    // particular terminal.
    if (rxRtAddr > mil1553::kBroadcastAddress || txRtAddr > kLastRt)
        return SK_ERR_BAD_RT_ADDRESS;
    if (!validSubaddress(rxSubAddr) || !validSubaddress(txSubAddr))
        return SK_ERR_BAD_SUBADDRESS;
    if (rxRtAddr == txRtAddr)
        return SK_ERR_SAME_RT;
    if (wordCount > kFieldMax)
        return SK_ERR_BAD_WORD_COUNT;
    Message message;
    message.type =
        rxRtAddr == mil1553::kBroadcastAddress ? SK_TYPE_BROADCAST_RT_TO_RT : SK_TYPE_RT_TO_RT;
    message.dataBlkId = dataBlkId;
    // Both commands carry the same word count, so the two terminals agree on the length. RT 1
    // subaddress 2 receiving 5 words from RT 3 subaddress 4 gives 0x0845 here and 0x1C85 for the
    // transmit command.
    message.command =
        mil1553::commandWord(uint16_t(rxRtAddr), false, uint16_t(rxSubAddr), uint16_t(wordCount));
    message.transmitCommand =
        mil1553::commandWord(uint16_t(txRtAddr), true, uint16_t(txSubAddr), uint16_t(wordCount));
    return addMessage(dev, id, message, gapTime, options, kMessageOptions);
}

int16_t configRetry(int16_t dev, uint32_t retries, uint32_t firstRetryBus, uint32_t secondRetryBus,
                    uint32_t flags)
{
    if (int16_t status = checkDevice(dev))
        return status;
    // Both buses are checked even when only one retry is asked for, so secondRetryBus must be in
    // range in that case too.
    if (retries < 1 || retries > 2 || firstRetryBus > SK_RETRY_ALT_BUS
        || secondRetryBus > SK_RETRY_ALT_BUS)
        return SK_ERR_BAD_RETRY;
    if (flags & ~uint32_t(SK_RETRY_ON_STATUS))
        return SK_ERR_BAD_FLAGS;
    return withChannel(dev, Require::NotRunning, [&](ChannelData &channel) -> int16_t {
        // The whole configuration is replaced, so nothing from an earlier call carries over.
        channel.retry = RetryConfig {retries, firstRetryBus, secondRetryBus, flags};
        return SK_OK;
    });
}

int16_t installHostBuffer(int16_t dev, uint32_t size)
{
    if (int16_t status = checkDevice(dev))
        return status;
    if (size < kMinHbufWords || size > kMaxHbufWords)
        return SK_ERR_BAD_HBUF_SIZE;
    return withChannel(dev, Require::NotRunning, [&](ChannelData &channel) -> int16_t {
        // The size is in words but the buffer is installed in whole messages. The division drops a
        // remainder, so room for two and a half messages holds two, and the minimum size ensures
        // at least one.
        channel.hostBuffer.install(size / SK_HBUF_WORDS_PER_MSG);
        return SK_OK;
    });
}

int16_t startBc(int16_t dev, uint32_t frameId, int32_t count)
{
    if (int16_t status = checkDevice(dev))
        return status;
    if (!validId(frameId))
        return SK_ERR_BAD_ID;
    // Positive counts and -1 pass; 0 and anything below -1 are refused.
    if (count == 0 || count < -1)
        return SK_ERR_BAD_COUNT;
    return card().channels[dev].start(frameId, count);
}

int16_t stopBc(int16_t dev)
{
    if (int16_t status = checkDevice(dev))
        return status;
    return card().channels[dev].stop();
}

int16_t sendAsync(int16_t dev, uint32_t msgId, uint32_t priority)
{
    if (int16_t status = checkDevice(dev))
        return status;
    if (!validId(msgId))
        return SK_ERR_BAD_ID;
    if (priority != SK_ASYNC_LOW && priority != SK_ASYNC_HIGH)
        return SK_ERR_BAD_PRIORITY;
    return card().channels[dev].sendAsync(msgId, priority);
}

int16_t waitEvent(int16_t dev, uint32_t timeoutMs, SKEVENT *event)
{
    if (int16_t status = checkDevice(dev))
        return status;
    if (!event)
        return SK_ERR_NULL_POINTER;
    // The event is passed as a reference, which is why null has to be refused first. The timeout
    // goes on as given, with no upper limit.
    return card().channels[dev].waitEvent(timeoutMs, *event);
}

int16_t bcState(int16_t dev, uint32_t *state)
{
    if (int16_t status = checkDevice(dev))
        return status;
    if (!state)
        return SK_ERR_NULL_POINTER;
    return withChannel(dev, Require::Initialised, [&](ChannelData &channel) -> int16_t {
        // There is no default case: a state added to BcState needs its own case here, or *state
        // would stay unwritten while the call returns SK_OK.
        switch (channel.state) {
        case BcState::Stopped:
            *state = SK_BC_STOPPED;
            break;
        case BcState::Running:
            *state = SK_BC_RUNNING;
            break;
        case BcState::Finished:
            *state = SK_BC_FINISHED;
            break;
        }
        return SK_OK;
    });
}

int16_t readHostBuffer(int16_t dev, MSGSTRUCT *msg, uint32_t *msgCount, uint32_t *msgLost,
                       uint32_t flags)
{
    if (int16_t status = checkDevice(dev))
        return status;
    if (!msg || !msgCount || !msgLost)
        return SK_ERR_NULL_POINTER;
    if (flags)
        return SK_ERR_BAD_FLAGS;
    return withChannel(dev, Require::Initialised, [&](ChannelData &channel) -> int16_t {
        // A missing buffer is an error of its own, distinct from an installed but empty one, which
        // returns SK_OK with a count of 0.
        if (!channel.hostBuffer.installed())
            return SK_ERR_NO_HBUF;
        uint32_t lost = 0;
        *msgCount = channel.hostBuffer.take(*msg, lost);
        *msgLost = lost;
        return SK_OK;
    });
}

int16_t parseCommandWord(uint16_t cmdWord, uint16_t *rtAddr, uint16_t *trBit, uint16_t *subAddr,
                         uint16_t *wordCount)
{
    // The fields are returned raw: 0x2C44 gives RT 5, T/R 1, subaddress 2 and count 4, but a count
    // field of 0 is returned as 0, not 32, and for a mode command it is the mode code.
    if (!rtAddr || !trBit || !subAddr || !wordCount)
        return SK_ERR_NULL_POINTER;
    *rtAddr = mil1553::commandRt(cmdWord);
    *trBit = mil1553::commandTransmits(cmdWord);
    *subAddr = mil1553::commandSubaddress(cmdWord);
    *wordCount = mil1553::commandWordCount(cmdWord);
    return SK_OK;
}

const char *blockStatusText(uint32_t mode, uint16_t blockStatus)
{
    if (mode != SK_MODE_BC)
        return nullptr;
    // The first row that matches and has a text wins, so of several bits the lowest with a text is
    // reported. SK_BSW_NO_RESPONSE together with SK_BSW_ERROR gives "No response from RT";
    // SK_BSW_ERROR alone gives "Transfer error".
    for (const mil1553::BlockStatusBit &row : mil1553::kBlockStatusBits)
        if ((blockStatus & row.bit) && row.text)
            return row.text;
    // Reached when no bit is set or only bits without a text are, such as SK_BSW_RETRIED or
    // SK_BSW_END_OF_MSG.
    return nullptr;
}

} // namespace

extern "C" {

SKAPI int16_t skInitialize(int16_t dev, uint32_t accessType, uint32_t mode, uint32_t memWords,
                           uint32_t regAddress, uint32_t memAddress)
{
    return traced(SKSIM_ORDINAL_skInitialize, initialize, dev, accessType, mode, memWords,
                  regAddress, memAddress);
}

SKAPI int16_t skFree(int16_t dev)
{
    return traced(SKSIM_ORDINAL_skFree, freeChannel, dev);
}

SKAPI int16_t skGetErrorText(int16_t status, char *buffer, uint32_t size)
{
    return traced(SKSIM_ORDINAL_skGetErrorText, errorText, status, buffer, size);
}

SKAPI int16_t skGetVersion(uint32_t *major, uint32_t *minor, uint32_t *patch)
{
    return traced(SKSIM_ORDINAL_skGetVersion, version, major, minor, patch);
}

SKAPI int16_t skBCDataBlkCreate(int16_t dev, uint32_t id, uint32_t size, const uint16_t *data,
                                uint32_t count)
{
    // Pointer and count are joined into one argument so that the trace knows how many words it may
    // show.
    return traced(SKSIM_ORDINAL_skBCDataBlkCreate, createDataBlock, dev, id, size,
                  WordArray {data, count});
}

SKAPI int16_t skBCDataBlkWrite(int16_t dev, int16_t id, const uint16_t *data, uint32_t count,
                               uint32_t offset)
{
    return traced(SKSIM_ORDINAL_skBCDataBlkWrite, writeDataBlock, dev, id,
                  WordArray {data, count}, offset);
}

SKAPI int16_t skBCDataBlkRead(int16_t dev, int16_t id, uint16_t *data, uint32_t count,
                              uint32_t offset)
{
    return traced(SKSIM_ORDINAL_skBCDataBlkRead, readDataBlock, dev, id, data, count, offset);
}

SKAPI int16_t skBCFrameCreate(int16_t dev, uint32_t id, uint32_t type, const uint16_t *opcodeIds,
                              uint32_t count, uint32_t frameTime, uint32_t flags)
{
    return traced(SKSIM_ORDINAL_skBCFrameCreate, createFrame, dev, id, type,
                  WordArray {opcodeIds, count}, frameTime, flags);
}

SKAPI int16_t skBCOpCodeCreate(int16_t dev, uint32_t id, uint32_t type, uint32_t condition,
                               uint32_t param1, uint32_t param2, uint32_t flags)
{
    return traced(SKSIM_ORDINAL_skBCOpCodeCreate, createOpcode, dev, id, type, condition, param1,
                  param2, flags);
}

SKAPI int16_t skBCMsgCreateBCtoRT(int16_t dev, uint32_t id, uint32_t dataBlkId, uint32_t rtAddr,
                                  uint32_t subAddr, uint32_t wordCount, uint32_t gapTime,
                                  uint32_t options)
{
    return traced(SKSIM_ORDINAL_skBCMsgCreateBCtoRT, createMessage<SK_TYPE_BC_TO_RT>, dev, id,
                  dataBlkId, rtAddr, subAddr, wordCount, gapTime, options);
}

SKAPI int16_t skBCMsgCreateRTtoBC(int16_t dev, uint32_t id, uint32_t dataBlkId, uint32_t rtAddr,
                                  uint32_t subAddr, uint32_t wordCount, uint32_t gapTime,
                                  uint32_t options)
{
    return traced(SKSIM_ORDINAL_skBCMsgCreateRTtoBC, createMessage<SK_TYPE_RT_TO_BC>, dev, id,
                  dataBlkId, rtAddr, subAddr, wordCount, gapTime, options);
}

SKAPI int16_t skBCMsgCreateMode(int16_t dev, uint32_t id, uint32_t dataBlkId, uint32_t rtAddr,
                                uint32_t trBit, uint32_t modeCode, uint32_t gapTime,
                                uint32_t options)
{
    return traced(SKSIM_ORDINAL_skBCMsgCreateMode, createModeMessage, dev, id, dataBlkId, rtAddr,
                  trBit, modeCode, gapTime, options);
}

SKAPI int16_t skBCMsgCreateRTtoRT(int16_t dev, uint32_t id, uint32_t dataBlkId,
                                  uint32_t rxRtAddr, uint32_t rxSubAddr, uint32_t txRtAddr,
                                  uint32_t txSubAddr, uint32_t wordCount, uint32_t gapTime,
                                  uint32_t options)
{
    return traced(SKSIM_ORDINAL_skBCMsgCreateRTtoRT, createRtToRtMessage, dev, id, dataBlkId,
                  rxRtAddr, rxSubAddr, txRtAddr, txSubAddr, wordCount, gapTime, options);
}

SKAPI int16_t skBCConfigRetry(int16_t dev, uint32_t retries, uint32_t firstRetryBus,
                              uint32_t secondRetryBus, uint32_t flags)
{
    return traced(SKSIM_ORDINAL_skBCConfigRetry, configRetry, dev, retries, firstRetryBus,
                  secondRetryBus, flags);
}

SKAPI int16_t skBCInstallHBuf(int16_t dev, uint32_t size)
{
    return traced(SKSIM_ORDINAL_skBCInstallHBuf, installHostBuffer, dev, size);
}

SKAPI int16_t skBCStart(int16_t dev, uint32_t frameId, int32_t count)
{
    return traced(SKSIM_ORDINAL_skBCStart, startBc, dev, frameId, count);
}

SKAPI int16_t skBCStop(int16_t dev)
{
    return traced(SKSIM_ORDINAL_skBCStop, stopBc, dev);
}

SKAPI int16_t skBCMsgSendAsync(int16_t dev, uint32_t msgId, uint32_t priority)
{
    return traced(SKSIM_ORDINAL_skBCMsgSendAsync, sendAsync, dev, msgId, priority);
}

SKAPI int16_t skBCEventWait(int16_t dev, uint32_t timeoutMs, SKEVENT *event)
{
    return traced(SKSIM_ORDINAL_skBCEventWait, waitEvent, dev, timeoutMs, event);
}

SKAPI int16_t skBCGetState(int16_t dev, uint32_t *state)
{
    return traced(SKSIM_ORDINAL_skBCGetState, bcState, dev, state);
}

SKAPI int16_t skBCGetHBufMsgDecoded(int16_t dev, MSGSTRUCT *msg, uint32_t *msgCount,
                                    uint32_t *msgLost, uint32_t flags)
{
    // This follows the steps of traced() by hand, because the decision to trace depends on the
    // message count the read has just written, which traced() does not look at.
    constexpr uint32_t ordinal = SKSIM_ORDINAL_skBCGetHBufMsgDecoded;
    Card &simulator = card();
    int16_t status = simulator.faults.take(ordinal);
    if (status == SK_OK)
        status = guarded([&] { return readHostBuffer(dev, msg, msgCount, msgLost, flags); });
    // A poller reads an empty buffer thousands of times a second: the trace can leave those out.
    const bool emptyRead = status == SK_OK && *msgCount == 0;
    // *msgCount is looked at only after SK_OK, which readHostBuffer returns only when the pointer
    // is not null. Failed reads and injected faults are never skipped as empty.
    if (simulator.trace.active() && !(emptyRead && simulator.trace.skipsEmptyReads()))
        traceCall(ordinal, status, dev, msg, msgCount, msgLost, flags);
    return status;
}

SKAPI int16_t skCmdWordParse(uint16_t cmdWord, uint16_t *rtAddr, uint16_t *trBit,
                             uint16_t *subAddr, uint16_t *wordCount)
{
    return traced(SKSIM_ORDINAL_skCmdWordParse, parseCommandWord, cmdWord, rtAddr, trBit,
                  subAddr, wordCount);
}

SKAPI const char *skGetMsgTypeText(uint16_t msgType)
{
    // The text is a string literal from the format table, so the caller must not free it. Type 0
    // and values beyond the last format give null, just as an injected fault does.
    return traced(SKSIM_ORDINAL_skGetMsgTypeText, mil1553::formatText, msgType);
}

SKAPI const char *skGetBlkStatusText(uint32_t mode, uint16_t blockStatus)
{
    return traced(SKSIM_ORDINAL_skGetBlkStatusText, blockStatusText, mode, blockStatus);
}

} // extern "C"
