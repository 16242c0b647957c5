// SPDX-License-Identifier: Apache-2.0
// Drives the simulated card through its C API with arbitrary sequences of calls and arguments.
// The first byte of an input splits the rest into two lists of calls, one for this thread and
// one for a second thread that runs beside it while a bus controller may be running in real
// time; a first byte of 0 gives every call to this thread. In each list one byte picks the
// operation and the bytes after it give the arguments.
//
// The format grows without changing what stored inputs mean: an input that starts with
// kVersionMark and a version number v picks its calls, the ordinals it faults and the statuses
// it injects from the first entries of each table that version v knew; any other input is of
// version 1, the format of the first stored corpus. A new operation is appended to the tables
// with a new version.
//
// Every call must return a status the library knows and never succeed on a device outside the
// card; text results must be short NUL-terminated strings, and every trace entry names the
// operation it traced or the run event it tells of. With one thread, every create and
// write is also checked against the objects the input has made: an id is taken once per
// initialisation, and a rejected call makes nothing. After each input every record stored in a
// host buffer must have been read or counted lost, and a reset card must run the demonstration
// schedule as on the first day.
//
// Run it on a simulated card of its own: SKARNEL_SIM=card=NAME, no other settings.
#include "demoschedule.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kChannels = 4;  // the simulated card's default
constexpr uint32_t kMaxFrameOpcodes = 64;

constexpr uint8_t kVersionMark = 0xFE;

// What each version of the input format knows (index: version - 1).
struct FormatVersion {
    size_t calls;      // entries of kCalls
    size_t ordinals;   // entries of kFaultOrdinals
    int statuses;      // injected statuses are 0 down to -(statuses - 1)
};
constexpr FormatVersion kVersions[] = {
    {34, 18, 41},
    {52, 22, 45},
    {53, 22, 46},
    {53, 22, 53},
    {54, 23, 53},
    {56, 25, 59},
    {57, 25, 59},
};
constexpr uint8_t kLatestVersion = uint8_t(std::size(kVersions));

// The ordinals sksimFailCall is given, in the order they were added, with 12, which is none.
constexpr uint32_t kFaultOrdinals[] = {
    10, 11, 13, 401, 403, 405, 407, 411, 412, 419, 420, 428, 434, 435, 530, 532, 533, 12,
    404, 413, 414, 421, 14, 422, 423,
};

constexpr bool isOperation(uint32_t ordinal)
{
#define FUZZ_IS_ORDINAL(name, number) ordinal == number ||
    return SKSIM_OPERATION_LIST(FUZZ_IS_ORDINAL) false;
#undef FUZZ_IS_ORDINAL
}

constexpr bool everyOrdinalListed()
{
    size_t operations = 0;
    for (uint32_t ordinal : kFaultOrdinals)
        operations += isOperation(ordinal) ? 1 : 0;
#define FUZZ_COUNT_ORDINAL(name, number) +1
    return operations == 0 SKSIM_OPERATION_LIST(FUZZ_COUNT_ORDINAL)
           && kVersions[kLatestVersion - 1].ordinals == std::size(kFaultOrdinals);
#undef FUZZ_COUNT_ORDINAL
}
static_assert(everyOrdinalListed(), "the fuzzer faults every operation, and 12, which is none");
static_assert(-(kVersions[kLatestVersion - 1].statuses - 1) == SK_ERR_TIMEOUT,
              "the latest version injects every status");

[[noreturn]] void fail(const char *what, long value)
{
    std::fprintf(stderr, "invariant broken: %s (%ld)\n", what, value);
    std::abort();
}

// What the threads of one input may still spend on waiting, so that no input takes long
// however many waits it asks for: sleeps in us, and passes on the manual clock (each of up to
// 64 x 64 transfers).
class Budget {
public:
    void refill()
    {
        sleepUs = 5000;
        manualPasses = 16;
    }
    uint32_t takeSleepUs(uint32_t wanted) { return take(sleepUs, wanted); }
    uint32_t takeManualPasses(uint32_t wanted) { return take(manualPasses, wanted); }

private:
    static uint32_t take(std::atomic<uint32_t> &pool, uint32_t wanted)
    {
        uint32_t left = pool.load();
        while (!pool.compare_exchange_weak(left, left - std::min(left, wanted))) {
        }
        return std::min(left, wanted);
    }

    std::atomic<uint32_t> sleepUs {0};
    std::atomic<uint32_t> manualPasses {0};
};

// What one input did that weakens a later check, shared by its two threads.
struct InputEffects {
    std::atomic<uint64_t> injectedStatuses {0};  // bit -s: status s was set up as a fault
    std::array<std::atomic<int>, kChannels> installs {};  // successful skBCInstallHBuf calls

    void clear()
    {
        injectedStatuses = 0;
        for (std::atomic<int> &count : installs)
            count = 0;
    }
    void injected(int16_t status)
    {
        if (status < 0 && status > -64)
            injectedStatuses |= uint64_t(1) << -status;
    }
    bool mayBeInjected(int16_t status) const
    {
        return status < 0 && status > -64 && (injectedStatuses & uint64_t(1) << -status);
    }
};

// The objects a single-threaded input has made on each channel.
class Model {
public:
    enum Kind { DataBlock, Frame, Opcode, Message, Kinds };

    explicit Model(const InputEffects &effects) : effects(effects) {}

    void reset()
    {
        for (Channel &channel : channels)
            channel = Channel {};
    }
    void initialize(int16_t dev, int16_t status)
    {
        if (status != SK_OK)
            return;
        if (channels[dev].initialised)
            fail("second initialisation of a channel accepted", dev);
        channels[dev] = Channel {};
        channels[dev].initialised = true;
    }
    void free(int16_t dev, int16_t status)
    {
        if (status != SK_OK)
            return;
        if (!channels[dev].initialised)
            fail("free of a channel not initialised accepted", dev);
        channels[dev] = Channel {};
    }
    // A create of object `id`: made when accepted, refused as a duplicate only when made.
    void create(int16_t dev, Kind kind, uint32_t id, int16_t status)
    {
        std::set<uint32_t> &made = channels[dev].made[kind];
        if (status == SK_OK) {
            if (!channels[dev].initialised)
                fail("object made on a channel not initialised", dev);
            if (!made.insert(id).second)
                fail("object id accepted twice", long(id));
        } else if (status == SK_ERR_DUPLICATE_ID && !effects.mayBeInjected(status)
                   && !made.count(id)) {
            fail("duplicate id reported for an object never made", long(id));
        }
    }
    // A write to data block `id`: accepted only when the block was made, refused as missing
    // only when it was not.
    void write(int16_t dev, uint32_t id, int16_t status)
    {
        const bool made = channels[dev].made[DataBlock].count(id) != 0;
        if (status == SK_OK && !made)
            fail("write to a data block never made accepted", long(id));
        if (status == SK_ERR_NO_DATA_BLOCK && !effects.mayBeInjected(status) && made)
            fail("data block that was made reported missing", long(id));
    }

private:
    struct Channel {
        bool initialised = false;
        std::array<std::set<uint32_t>, Kinds> made;
    };
    const InputEffects &effects;
    std::array<Channel, kChannels> channels;
};

Budget budget;
InputEffects effects;
Model model(effects);

bool knownStatus(int16_t status)
{
    switch (status) {
#define SK_STATUS_CASE(name, value, text) case name:
        SK_STATUS_LIST(SK_STATUS_CASE)
#undef SK_STATUS_CASE
        return true;
    }
    return false;
}

void check(int16_t status)
{
    if (!knownStatus(status))
        fail("unknown status", status);
}

bool onCard(int16_t dev)
{
    return dev >= 0 && dev < kChannels;
}

// The status of an operation on channel `dev` (SKSIM_ALL_CHANNELS where `anyChannel`).
void checkOn(int16_t dev, int16_t status, bool anyChannel = false)
{
    check(status);
    if (status == SK_OK && !onCard(dev) && !(anyChannel && dev == SKSIM_ALL_CHANNELS))
        fail("call on a device outside the card accepted", dev);
}

// The status of a create of object `id` on channel `dev`.
void checkCreate(int16_t dev, Model::Kind kind, uint32_t id, int16_t status, bool modelled)
{
    checkOn(dev, status);
    if (modelled && onCard(dev))
        model.create(dev, kind, id, status);
}

void checkText(const char *text)
{
    if (text && strnlen(text, 256) == 256)
        fail("text without NUL within 256 bytes", 0);
}

// Reads the fuzzer's bytes as arguments; past the end every value is 0.
class Arguments {
public:
    Arguments(const uint8_t *data, size_t size, const FormatVersion &version)
        : version(version), next(data), end(data + size)
    {
    }

    const FormatVersion &version;

    bool atEnd() const { return next == end; }
    uint8_t byte() { return next < end ? *next++ : 0; }
    uint16_t word() { return uint16_t(byte() | byte() << 8); }
    uint32_t dword() { return uint32_t(word() | uint32_t(word()) << 16); }

    // A channel: mostly one of the card's (or the first one past them), sometimes any value.
    int16_t device()
    {
        const uint8_t b = byte();
        return b < 0xF0 ? int16_t(b % (kChannels + 1)) : int16_t(word());
    }
    // An id, address, size or count: mostly small, sometimes at or past a limit, sometimes any.
    uint32_t number()
    {
        static const uint32_t edges[] = {31, 32, 33, 64, 65, 1000, 1023, 1024, 32768, 65535,
                                         65536, 1048576, 1048577, 0x7FFFFFFF, 0xFFFFFFFF};
        const uint8_t b = byte();
        if (b < 0xE0)
            return b;
        if (b < 0xF0)
            return edges[b % std::size(edges)];
        return dword();
    }
    // An object id: mostly one of the first few, so that objects name each other and ids
    // collide; sometimes any number.
    uint32_t id()
    {
        const uint8_t b = byte();
        return b < 0xC0 ? b % 8 : number();
    }
    int16_t status() { return int16_t(-int(byte() % version.statuses)); }
    // Either null (when the byte is 0) or `object`.
    template <typename T>
    T *pointer(T *object) { return byte() == 0 ? nullptr : object; }
    // Null, or `words` (as long as the most the operation reads) with its first words from
    // the input, each read by `value`, and zeros after them.
    const uint16_t *words(std::vector<uint16_t> &words,
                          uint32_t (Arguments::*value)() = &Arguments::number)
    {
        if (byte() == 0)
            return nullptr;
        const size_t given = byte() % (words.size() + 1);
        for (size_t i = 0; i < given; ++i)
            words[i] = uint16_t((this->*value)());
        return words.data();
    }
    // Text of up to 64 bytes from the input, or null.
    const char *text(std::string &text)
    {
        if (byte() == 0)
            return nullptr;
        for (size_t length = byte() % 65; length > 0; --length)
            text += char(byte());
        return text.c_str();
    }

private:
    const uint8_t *next;
    const uint8_t *end;
};

// The calls, one function each: the next bytes give its arguments. Every buffer the library
// reads or writes is allocated at exactly the size the call gives or the operation accepts, so
// that the address sanitizer sees any access past it. `modelled`: this thread makes every
// call of the input.
using Call = void (*)(Arguments &in, bool modelled);

void initialize(Arguments &in, bool modelled)
{
    const int16_t dev = in.device();
    const uint32_t accessType = in.number(), mode = in.number(), memWords = in.number();
    const uint32_t regAddress = in.number(), memAddress = in.number();
    const int16_t status = skInitialize(dev, accessType, mode, memWords, regAddress, memAddress);
    if (status == SK_ERR_HELD_ELSEWHERE && !effects.mayBeInjected(status))
        fail("channel held by another process: give the fuzzer a card of its own", dev);
    checkOn(dev, status);
    if (modelled && onCard(dev))
        model.initialize(dev, status);
}

void freeChannel(Arguments &in, bool modelled)
{
    const int16_t dev = in.device();
    const int16_t status = skFree(dev);
    checkOn(dev, status);
    if (modelled && onCard(dev))
        model.free(dev, status);
}

void getErrorText(Arguments &in, bool)
{
    const int16_t status = int16_t(in.word());
    const uint32_t size = in.byte();
    std::unique_ptr<char[]> buffer(new char[std::max(size, 1u)]);
    check(skGetErrorText(status, in.pointer(buffer.get()), size));
}

void createDataBlock(Arguments &in, bool modelled)
{
    std::vector<uint16_t> words(SK_MSG_MAX_WORDS);
    const int16_t dev = in.device();
    const uint32_t id = in.id(), size = in.number();
    const uint16_t *data = in.words(words);
    const int16_t status = skBCDataBlkCreate(dev, id, size, data, in.number());
    checkCreate(dev, Model::DataBlock, id, status, modelled);
}

void writeDataBlock(Arguments &in, bool modelled)
{
    std::vector<uint16_t> words(SK_MSG_MAX_WORDS);
    const int16_t dev = in.device();
    const int16_t id = int16_t(in.id());
    const uint16_t *data = in.words(words);
    const uint32_t wordCount = in.number();
    const int16_t status = skBCDataBlkWrite(dev, id, data, wordCount, in.number());
    checkOn(dev, status);
    if (modelled && onCard(dev))
        model.write(dev, uint32_t(id), status);
}

void createFrame(Arguments &in, bool modelled)
{
    std::vector<uint16_t> words(kMaxFrameOpcodes);
    const int16_t dev = in.device();
    const uint32_t id = in.id(), type = in.number();
    const uint16_t *ids = in.words(words, &Arguments::id);
    const uint32_t entries = in.number(), frameTime = in.number();
    const int16_t status = skBCFrameCreate(dev, id, type, ids, entries, frameTime, in.number());
    checkCreate(dev, Model::Frame, id, status, modelled);
}

void createOpcode(Arguments &in, bool modelled)
{
    const int16_t dev = in.device();
    const uint32_t id = in.id(), type = in.number(), condition = in.number();
    const uint32_t param1 = in.id(), param2 = in.number();
    const int16_t status =
        skBCOpCodeCreate(dev, id, type, condition, param1, param2, in.number());
    checkCreate(dev, Model::Opcode, id, status, modelled);
}

template <uint16_t type>
void createMessage(Arguments &in, bool modelled)
{
    const int16_t dev = in.device();
    const uint32_t id = in.id(), block = in.id(), rtAddr = in.number();
    const uint32_t subAddr = in.number(), wordCount = in.number(), gap = in.number();
    const uint32_t options = in.number();
    const int16_t status = type == SK_TYPE_BC_TO_RT
        ? skBCMsgCreateBCtoRT(dev, id, block, rtAddr, subAddr, wordCount, gap, options)
        : skBCMsgCreateRTtoBC(dev, id, block, rtAddr, subAddr, wordCount, gap, options);
    checkCreate(dev, Model::Message, id, status, modelled);
}

void readDataBlock(Arguments &in, bool modelled)
{
    const int16_t dev = in.device();
    const int16_t id = int16_t(in.id());
    const uint32_t wordCount = in.number();
    // As long as the call may write, so that the address sanitizer sees a longer write.
    std::vector<uint16_t> words(std::clamp<uint32_t>(wordCount, 1, SK_MSG_MAX_WORDS));
    uint16_t *data = in.pointer(words.data());
    const int16_t status = skBCDataBlkRead(dev, id, data, wordCount, in.number());
    checkOn(dev, status);
    if (modelled && onCard(dev))
        model.write(dev, uint32_t(id), status);
}

void createModeMessage(Arguments &in, bool modelled)
{
    const int16_t dev = in.device();
    const uint32_t id = in.id(), block = in.id(), rtAddr = in.number();
    const uint32_t trBit = in.number(), modeCode = in.number(), gap = in.number();
    const int16_t status =
        skBCMsgCreateMode(dev, id, block, rtAddr, trBit, modeCode, gap, in.number());
    checkCreate(dev, Model::Message, id, status, modelled);
}

void createRtToRtMessage(Arguments &in, bool modelled)
{
    const int16_t dev = in.device();
    const uint32_t id = in.id(), block = in.id(), rxRtAddr = in.number();
    const uint32_t rxSubAddr = in.number(), txRtAddr = in.number(), txSubAddr = in.number();
    const uint32_t wordCount = in.number(), gap = in.number();
    const int16_t status = skBCMsgCreateRTtoRT(dev, id, block, rxRtAddr, rxSubAddr, txRtAddr,
                                               txSubAddr, wordCount, gap, in.number());
    checkCreate(dev, Model::Message, id, status, modelled);
}

void getBcState(Arguments &in, bool)
{
    uint32_t state = 0;
    const int16_t dev = in.device();
    const int16_t status = skBCGetState(dev, in.pointer(&state));
    checkOn(dev, status);
    if (status == SK_OK && state > SK_BC_FINISHED)
        fail("unknown bus controller state", long(state));
}

void configRetry(Arguments &in, bool)
{
    const int16_t dev = in.device();
    const uint32_t retries = in.number(), first = in.number(), second = in.number();
    checkOn(dev, skBCConfigRetry(dev, retries, first, second, in.number()));
}

void installHostBuffer(Arguments &in, bool)
{
    const int16_t dev = in.device();
    const int16_t status = skBCInstallHBuf(dev, in.number());
    checkOn(dev, status);
    if (status == SK_OK)
        ++effects.installs[dev];
}

void startBc(Arguments &in, bool)
{
    const int16_t dev = in.device();
    const uint32_t frame = in.id();
    checkOn(dev, skBCStart(dev, frame, int32_t(in.number())));
}

void stopBc(Arguments &in, bool)
{
    const int16_t dev = in.device();
    checkOn(dev, skBCStop(dev));
}

void readHostBuffer(Arguments &in, bool)
{
    MSGSTRUCT record {};
    uint32_t count = 0;
    uint32_t lost = 0;
    const int16_t dev = in.device();
    MSGSTRUCT *msg = in.pointer(&record);
    uint32_t *msgCount = in.pointer(&count);
    uint32_t *msgLost = in.pointer(&lost);
    checkOn(dev, skBCGetHBufMsgDecoded(dev, msg, msgCount, msgLost, in.number()));
}

void parseCommandWord(Arguments &in, bool)
{
    uint16_t parsed[4] = {};
    const uint16_t cmdWord = in.word();
    uint16_t *rtAddr = in.pointer(&parsed[0]);
    uint16_t *trBit = in.pointer(&parsed[1]);
    uint16_t *subAddr = in.pointer(&parsed[2]);
    check(skCmdWordParse(cmdWord, rtAddr, trBit, subAddr, in.pointer(&parsed[3])));
}

void getVersion(Arguments &in, bool)
{
    uint32_t parts[3] = {};
    uint32_t *major = in.pointer(&parts[0]);
    uint32_t *minor = in.pointer(&parts[1]);
    const int16_t status = skGetVersion(major, minor, in.pointer(&parts[2]));
    check(status);
    if (status == SK_OK
        && SKARNEL_VERSION_NUMBER(parts[0], parts[1], parts[2]) != SKARNEL_VERSION)
        fail("the library's version is not its header's", long(parts[0]));
}

void sendAsync(Arguments &in, bool)
{
    const int16_t dev = in.device();
    const uint32_t id = in.id();
    checkOn(dev, skBCMsgSendAsync(dev, id, in.number()));
}

// Waits for an event of channel `dev` and checks what it gives.
int16_t checkedEventWait(int16_t dev, uint32_t timeoutMs, SKEVENT *event)
{
    const int16_t status = skBCEventWait(dev, timeoutMs, event);
    checkOn(dev, status);
    if (status == SK_OK && (event->type < SK_EVENT_RAISED || event->type > SK_EVENT_MESSAGE_ERROR))
        fail("unknown event type", long(event->type));
    return status;
}

void waitEvent(Arguments &in, bool)
{
    SKEVENT event {};
    const int16_t dev = in.device();
    // At most a few ms: a wait for an event that never comes ends with its timeout.
    const uint32_t timeoutMs = in.byte() % 4;
    checkedEventWait(dev, timeoutMs, in.pointer(&event));
}

void getMessageTypeText(Arguments &in, bool)
{
    checkText(skGetMsgTypeText(in.word()));
}

void getBlockStatusText(Arguments &in, bool)
{
    const uint32_t mode = in.number();
    checkText(skGetBlkStatusText(mode, in.word()));
}

void setManualClock(Arguments &in, bool)
{
    const int16_t dev = in.device();
    checkOn(dev, sksimSetManualClock(dev, int32_t(in.number())));
}

// Runs `passes` passes on the manual clock. A pass may never end, looping over its messages by
// a jump back: a stop after 100 ms ends it, as a stop ends any manual run.
int16_t runManualPasses(int16_t dev, uint32_t passes)
{
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!ended.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; }))
            skBCStop(dev);
    });
    const int16_t status = sksimRunFrames(dev, passes);
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    ended.notify_one();
    watchdog.join();
    return status;
}

void runFrames(Arguments &in, bool)
{
    // A run of billions of passes is a valid request that takes hours: the budget says
    // how many this input may still run.
    const int16_t dev = in.device();
    checkOn(dev, runManualPasses(dev, budget.takeManualPasses(in.byte() % 8)));
}

void injectHostBufferRecord(Arguments &in, bool)
{
    MSGSTRUCT record;
    const int16_t dev = in.device();
    for (size_t i = 0; i < sizeof record / 2; ++i)
        reinterpret_cast<uint16_t *>(&record)[i] = in.word();
    checkOn(dev, sksimInjectHBufMsg(dev, in.pointer(&record)));
}

void failCall(Arguments &in, bool)
{
    const uint32_t ordinal = kFaultOrdinals[in.byte() % in.version.ordinals];
    const int16_t status = in.status();
    const uint32_t skip = in.byte() % 4;
    effects.injected(status);
    check(sksimFailCall(ordinal, status, skip, in.byte() % 4));
}

void clearFaults(Arguments &, bool)
{
    check(sksimClearFaults());
}

void setRt(Arguments &in, bool)
{
    const int16_t dev = in.device();
    const uint16_t rtAddr = uint16_t(in.number());
    checkOn(dev, sksimSetRt(dev, rtAddr, in.number()), true);
}

void setRtStatusBits(Arguments &in, bool)
{
    const int16_t dev = in.device();
    const uint16_t rtAddr = uint16_t(in.number());
    checkOn(dev, sksimSetRtStatusBits(dev, rtAddr, in.word()), true);
}

void setWordError(Arguments &in, bool)
{
    const int16_t dev = in.device();
    const uint16_t rtAddr = uint16_t(in.number());
    checkOn(dev, sksimSetWordError(dev, rtAddr, in.number()), true);
}

void setWordErrorAt(Arguments &in, bool)
{
    const int16_t dev = in.device();
    const uint16_t rtAddr = uint16_t(in.number());
    const uint32_t bus = in.number(), kind = in.number();
    const uint16_t word = in.word();
    checkOn(dev, sksimSetWordErrorAt(dev, rtAddr, bus, kind, word, in.number()), true);
}

// The RT faults with one value and a count.
template <int16_t (*set)(int16_t, uint16_t, uint32_t, uint32_t)>
void setRtFault(Arguments &in, bool)
{
    const int16_t dev = in.device();
    const uint16_t rtAddr = uint16_t(in.number());
    const uint32_t value = in.number();
    checkOn(dev, set(dev, rtAddr, value, in.number()), true);
}

int16_t setStatusAddressOf(int16_t dev, uint16_t rtAddr, uint32_t statusAddr, uint32_t times)
{
    return sksimSetStatusAddress(dev, rtAddr, uint16_t(statusAddr), times);
}

template <int16_t (*set)(int16_t, uint16_t, int32_t, uint32_t)>
void setExtraWords(Arguments &in, bool)
{
    const int16_t dev = in.device();
    const uint16_t rtAddr = uint16_t(in.number());
    const int32_t extra = int32_t(in.dword());
    checkOn(dev, set(dev, rtAddr, extra, in.number()), true);
}

void setRtBusy(Arguments &in, bool)
{
    const int16_t dev = in.device();
    const uint16_t rtAddr = uint16_t(in.number());
    checkOn(dev, sksimSetRtBusy(dev, rtAddr, in.number()), true);
}

void setIllegalCommands(Arguments &in, bool)
{
    const int16_t dev = in.device();
    const uint16_t rtAddr = uint16_t(in.number());
    const uint32_t receive = in.dword(), transmit = in.dword();
    checkOn(dev, sksimSetIllegalCommands(dev, rtAddr, receive, transmit, in.number()), true);
}

void setRtTransmitData(Arguments &in, bool)
{
    std::vector<uint16_t> words(SK_MSG_MAX_WORDS);
    const int16_t dev = in.device();
    const uint16_t rtAddr = uint16_t(in.number()), subAddr = uint16_t(in.number());
    const uint16_t *data = in.words(words, &Arguments::number);
    checkOn(dev, sksimSetRtTransmitData(dev, rtAddr, subAddr, data, in.number()), true);
}

void setRtModeWords(Arguments &in, bool)
{
    const int16_t dev = in.device();
    const uint16_t rtAddr = uint16_t(in.number());
    const uint16_t vectorWord = in.word();
    checkOn(dev, sksimSetRtModeWords(dev, rtAddr, vectorWord, in.word()), true);
}

void setBusDead(Arguments &in, bool)
{
    const int16_t dev = in.device();
    const uint32_t bus = in.number();
    checkOn(dev, sksimSetBusDead(dev, bus, in.number()), true);
}

void setResponseTimeout(Arguments &in, bool)
{
    const int16_t dev = in.device();
    checkOn(dev, sksimSetResponseTimeout(dev, in.number()), true);
}

void setStatusMask(Arguments &in, bool)
{
    const int16_t dev = in.device();
    checkOn(dev, sksimSetStatusMask(dev, in.word()), true);
}

void setBcWordError(Arguments &in, bool)
{
    const int16_t dev = in.device();
    const uint16_t rtAddr = uint16_t(in.number());
    const uint32_t bus = in.number(), kind = in.number();
    const uint16_t word = in.word();
    checkOn(dev, sksimSetBcWordError(dev, rtAddr, bus, kind, word, in.number()), true);
}

void getCountersSized(Arguments &in, bool)
{
    SKSIM_COUNTERS counters {};
    const int16_t dev = in.device();
    SKSIM_COUNTERS *out = in.pointer(&counters);
    checkOn(dev, sksimGetCountersSized(dev, out, in.number()));
}

void setStatusText(Arguments &in, bool)
{
    std::string text;
    const int16_t status = in.status();
    check(sksimSetStatusText(status, in.text(text)));
}

void traceStart(Arguments &in, bool)
{
    check(sksimTraceStart(in.number()));
}

void traceStop(Arguments &, bool)
{
    check(sksimTraceStop());
}

// Whether a trace entry of `size` bytes (cut where the buffer ended) begins with the name of the
// operation it traced, or with the run event it tells of.
bool namesWhatItTraces(const char *entry, size_t size)
{
#define FUZZ_CALL_PREFIX(name, ordinal) #name "(",
    static const char *const prefixes[] = {
        SKSIM_OPERATION_LIST(FUZZ_CALL_PREFIX) "frame overrun: ", "minor frame overrun: ",
        "schedule runaway: "};
#undef FUZZ_CALL_PREFIX
    for (const char *prefix : prefixes)
        if (std::strncmp(entry, prefix, std::min(size, std::strlen(prefix))) == 0)
            return true;
    return false;
}

void getTraceEntry(Arguments &in, bool)
{
    if (sksimTraceCount() > 4096)
        fail("trace longer than its 4096 entries", long(sksimTraceCount()));
    const uint32_t index = in.number();
    const uint32_t size = in.byte();
    std::unique_ptr<char[]> buffer(new char[std::max(size, 1u)]);
    char *text = in.pointer(buffer.get());
    const int16_t status = sksimTraceEntry(index, text, size);
    check(status);
    if (status == SK_OK && text && size > 0
        && !namesWhatItTraces(text, strnlen(text, size)))
        fail("trace entry that names no operation", long(index));
}

void getStartTime(Arguments &in, bool)
{
    uint64_t startNs = 0;
    const int16_t dev = in.device();
    checkOn(dev, sksimGetStartTime(dev, in.pointer(&startNs)));
}

void getCounters(Arguments &in, bool)
{
    SKSIM_COUNTERS counters {};
    const int16_t dev = in.device();
    checkOn(dev, sksimGetCounters(dev, in.pointer(&counters)));
}

void getRtReceived(Arguments &in, bool)
{
    std::vector<uint16_t> words(SK_MSG_MAX_WORDS);
    uint32_t wordCount = 0;
    uint32_t transfers = 0;
    const int16_t dev = in.device();
    const uint16_t rtAddr = uint16_t(in.number()), subAddr = uint16_t(in.number());
    uint16_t *received = in.pointer(words.data());
    uint32_t *count = in.pointer(&wordCount);
    checkOn(dev, sksimGetRtReceived(dev, rtAddr, subAddr, received, count,
                                    in.pointer(&transfers)));
}

// What an RT model installed by the input answers, from the input's bytes: any count, status
// bits and changes for the next commands. Its callback may run on an engine thread while the
// input's threads set up another model, so every field is atomic.
struct FuzzRtModel {
    std::atomic<uint16_t> count {0};
    std::atomic<uint16_t> statusBits {0};
    std::atomic<uint32_t> busyCommands {0};
    std::atomic<uint16_t> serviceRequest {0};
    std::atomic<uint16_t> vectorWord {0};

    static void answer(void *user, const SKSIM_RT_COMMAND *command, SKSIM_RT_REPLY *reply)
    {
        const FuzzRtModel &rtModel = *static_cast<const FuzzRtModel *>(user);
        if (command->dataWordCount > SKSIM_RT_MAX_REPLY_WORDS)
            fail("model told of more data words than it can hold", command->dataWordCount);
        // A callback runs with its channel held: calls that would wait for one are refused.
        const int16_t stop = skBCStop(command->dev);
        if ((stop != SK_ERR_IN_RT_MODEL && !effects.mayBeInjected(stop))
            || sksimReset() != SK_ERR_IN_RT_MODEL)
            fail("call back into the channel from an RT model accepted", command->dev);
        reply->dataWordCount = rtModel.count;
        reply->statusBits = rtModel.statusBits;
        reply->busyCommands = rtModel.busyCommands;
        reply->serviceRequest = rtModel.serviceRequest;
        reply->vectorWord = rtModel.vectorWord;
    }
};
std::array<FuzzRtModel, 4> rtModels;

void setRtModel(Arguments &in, bool)
{
    const int16_t dev = in.device();
    const uint16_t rtAddr = uint16_t(in.number());
    const uint8_t choice = in.byte();
    FuzzRtModel &rtModel = rtModels[choice % rtModels.size()];
    rtModel.count = in.word();
    rtModel.statusBits = in.word();
    rtModel.busyCommands = in.number();
    rtModel.serviceRequest = in.word();
    rtModel.vectorWord = in.word();
    // Choices past the models release the address.
    checkOn(dev, sksimSetRtModel(dev, rtAddr, choice < 0x80 ? FuzzRtModel::answer : nullptr,
                                 &rtModel),
            true);
}

// A schedule of the input's opcodes, made and run at once: each opcode's type, condition and
// parameter come from the input, so that every type runs under every condition, where creates
// that name each other by chance seldom make a schedule that starts. Its objects have ids of
// their own, above those the other calls mostly pick: data block and messages 1000 (to RT 1)
// and 1001 (from RT 0-3, two of them absent), a minor frame 1000 of up to eight opcodes
// 1000-1007, minor frame 1001 sending message 1001, and major frame 1002 calling frame 1000.
void runSchedule(Arguments &in, bool modelled)
{
    constexpr uint32_t kFirstId = 1000;
    constexpr uint32_t kCallOpcode = kFirstId + 8, kCalleeOpcode = kFirstId + 9;
    constexpr uint32_t kMinorFrame = kFirstId, kCallee = kFirstId + 1, kMajorFrame = kFirstId + 2;
    // Parameters of every kind: positions in the frame, delays, flags, event codes, and the
    // ids of the messages and frames (1000 and 1001 also the minor frame itself and the callee).
    static const uint32_t params[] = {0, 1, 2, 3, 7, 8, 15, 16, 100, 20000, 65535, 65536,
                                      kMinorFrame, kCallee, kMajorFrame};
    // Frame times in 100 us: none, shorter than a transfer, a rate group's 20 ms.
    static const uint32_t frameTimes[] = {0, 1, 10, 200};
    auto param = [&in] {
        const uint8_t b = in.byte();
        return b < 0xF0 ? params[b % std::size(params)] : in.dword();
    };
    auto create = [&](int16_t dev, Model::Kind kind, uint32_t id, int16_t status) {
        checkCreate(dev, kind, id, status, modelled);
    };

    const int16_t dev = in.device();
    if (in.byte() % 2)
        checkOn(dev, sksimSetManualClock(dev, 1));
    const int16_t initialized = skInitialize(dev, 0, SK_MODE_BC, 0, 0, 0);
    checkOn(dev, initialized);
    if (modelled && onCard(dev))
        model.initialize(dev, initialized);
    create(dev, Model::DataBlock, kFirstId, skBCDataBlkCreate(dev, kFirstId, 32, nullptr, 0));
    const uint8_t choice = in.byte();   // bit 0 retry, bit 1 a host event on error
    const uint32_t options = SK_MSG_BUS_A | (choice & 1 ? SK_MSG_RETRY : 0)
                             | (choice & 2 ? SK_MSG_EVENT_ON_ERROR : 0);
    create(dev, Model::Message, kFirstId,
           skBCMsgCreateBCtoRT(dev, kFirstId, kFirstId, 1, 1, 4, 0, options));
    create(dev, Model::Message, kFirstId + 1,
           skBCMsgCreateRTtoBC(dev, kFirstId + 1, kFirstId, in.byte() % 4, 2, 2, 0, options));
    std::vector<uint16_t> opcodes;
    for (uint32_t n = 1 + in.byte() % 8; opcodes.size() < n;) {
        const uint32_t id = kFirstId + uint32_t(opcodes.size());
        const uint32_t type = in.byte() % 13, condition = in.byte() % 34;
        create(dev, Model::Opcode, id, skBCOpCodeCreate(dev, id, type, condition, param(), 0, 0));
        opcodes.push_back(uint16_t(id));
    }
    create(dev, Model::Opcode, kCallOpcode,
           skBCOpCodeCreate(dev, kCallOpcode, SK_OPCODE_CALL_FRAME, SK_CONDITION_ALWAYS,
                            kMinorFrame, 0, 0));
    create(dev, Model::Opcode, kCalleeOpcode,
           skBCOpCodeCreate(dev, kCalleeOpcode, SK_OPCODE_MESSAGE, SK_CONDITION_ALWAYS,
                            kFirstId + 1, 0, 0));
    const uint16_t callee[] = {uint16_t(kCalleeOpcode)}, major[] = {uint16_t(kCallOpcode)};
    const uint32_t flags = in.byte() % 2 ? SK_FRAME_EVENT_AT_END : 0;
    create(dev, Model::Frame, kMinorFrame,
           skBCFrameCreate(dev, kMinorFrame, SK_FRAME_MINOR, opcodes.data(),
                           uint32_t(opcodes.size()), frameTimes[in.byte() % 4], flags));
    create(dev, Model::Frame, kCallee, skBCFrameCreate(dev, kCallee, SK_FRAME_MINOR, callee, 1,
                                                       frameTimes[in.byte() % 4], flags));
    create(dev, Model::Frame, kMajorFrame, skBCFrameCreate(dev, kMajorFrame, SK_FRAME_MAJOR, major,
                                                           1, frameTimes[in.byte() % 4], flags));
    if (skBCInstallHBuf(dev, 100 * SK_HBUF_WORDS_PER_MSG) == SK_OK && onCard(dev))
        ++effects.installs[dev];

    checkOn(dev, skBCStart(dev, kMajorFrame, 1 + in.byte() % 4));
    const uint32_t asyncId = kFirstId + in.byte() % 2;
    checkOn(dev, skBCMsgSendAsync(dev, asyncId, in.byte() % 2));
    // On the real-time clock the passes run on meanwhile (SK_ERR_NOT_MANUAL_CLOCK).
    checkOn(dev, runManualPasses(dev, budget.takeManualPasses(1 + in.byte() % 4)));
    // The events queued, and no more than that: a real-time run may raise them as fast.
    SKEVENT event;
    for (int taken = 0; taken <= SK_EVENT_QUEUE_DEPTH && checkedEventWait(dev, 0, &event) == SK_OK;
         ++taken) {
    }
}

void resetCard(Arguments &, bool modelled)
{
    check(sksimReset());
    if (modelled)
        model.reset();
}

void letTheBusRun(Arguments &in, bool)
{
    // Lets a bus controller running in real time put transfers on the bus meanwhile.
    std::this_thread::sleep_for(
        std::chrono::microseconds(budget.takeSleepUs(20u * in.byte())));
}

// A byte picks the call at its value modulo the number of calls its input's version knows.
// The entries only ever grow at the end, each version's after the last, so that stored inputs
// keep what they mean.
constexpr Call kCalls[] = {
    // Version 1.
    initialize, freeChannel, getErrorText, createDataBlock, writeDataBlock, createFrame,
    createOpcode, createMessage<SK_TYPE_BC_TO_RT>, createMessage<SK_TYPE_RT_TO_BC>, configRetry,
    installHostBuffer, startBc, stopBc, readHostBuffer, parseCommandWord, getMessageTypeText,
    getBlockStatusText, setManualClock, runFrames, injectHostBufferRecord, failCall, clearFaults,
    setRt, setRtStatusBits, setWordError, setStatusText, traceStart, traceStop, getTraceEntry,
    getStartTime, getCounters, getRtReceived, resetCard, letTheBusRun,
    // Version 2: the operations of every message format, and the simulator's faults.
    readDataBlock, createModeMessage, createRtToRtMessage, getBcState, setWordErrorAt,
    setRtBusy, setIllegalCommands, setRtFault<sksimSetResponseTime>,
    setExtraWords<sksimSetWordCountError>, setRtFault<setStatusAddressOf>, setRtTransmitData,
    setRtModeWords, setBusDead, setResponseTimeout, setStatusMask, setBcWordError,
    setExtraWords<sksimSetBcWordCountError>, getCountersSized,
    // Version 3: remote terminals of the program's own.
    setRtModel,
    // Version 5: the library's version.
    getVersion,
    // Version 6: asynchronous messages and host events.
    sendAsync, waitEvent,
    // Version 7: schedules of every opcode type under every condition.
    runSchedule,
};
static_assert(std::size(kCalls) == kVersions[kLatestVersion - 1].calls,
              "the latest version knows every call");

void runCalls(const uint8_t *data, size_t size, bool modelled, const FormatVersion &version)
{
    Arguments in(data, size, version);
    while (!in.atEnd())
        kCalls[in.byte() % version.calls](in, modelled);
}

// Stops every channel, empties its host buffer and checks that every stored record was read
// or counted lost. Installing a host buffer again drops its unread records uncounted, so a
// channel that had more than one is only checked not to count more than it stored.
void checkHostBufferAccounting()
{
    sksimClearFaults();
    for (int16_t dev = 0; dev < kChannels; ++dev) {
        skBCStop(dev);
        MSGSTRUCT record;
        uint32_t count = 0;
        uint32_t lost = 0;
        while (skBCGetHBufMsgDecoded(dev, &record, &count, &lost, 0) == SK_OK && count != 0) {
        }
        SKSIM_COUNTERS counters {};
        if (sksimGetCounters(dev, &counters) != SK_OK)
            fail("counters of an existing channel", dev);
        const uint64_t accounted = counters.read + counters.lost;
        if (accounted > counters.stored
            || (effects.installs[dev] <= 1 && accounted != counters.stored))
            fail("stored records neither read nor lost, or counted twice",
                 long(counters.stored - accounted));
    }
}

// Checks that a reset card runs the demonstration schedule on every channel exactly as the
// first time: the four transfers of one pass, unread in order, error-free, RTs that answer
// with clear status words and count their first transmission.
void checkFreshCard()
{
    check(sksimReset());
    for (int16_t dev = 0; dev < kChannels; ++dev) {
        int16_t status = sksimSetManualClock(dev, 1);
        if (status == SK_OK)
            status = skInitialize(dev, 0, SK_MODE_BC, 0, 0, 0);
        if (status == SK_OK)
            status = createDemoSchedule(dev, SK_MSG_BUS_A);
        if (status == SK_OK)
            status = skBCStart(dev, 100, -1);
        if (status == SK_OK)
            status = sksimRunFrames(dev, 1);
        if (status != SK_OK)
            fail("demonstration schedule on a reset card", status);
        static const uint16_t commandWords[] = {kCmdMsg1, kCmdMsg2, kCmdMsg3, kCmdMsg4};
        for (uint32_t transfer = 0; transfer < 4; ++transfer) {
            MSGSTRUCT record {};
            uint32_t count = 0;
            uint32_t lost = 0;
            const uint16_t rtStatus = commandWords[transfer] & 0xF800;
            if (skBCGetHBufMsgDecoded(dev, &record, &count, &lost, 0) != SK_OK
                || count != 4 - transfer || lost != 0
                || record.cmdWord1 != commandWords[transfer]
                || record.blockStatus != SK_BSW_END_OF_MSG
                || record.statusWord1 != rtStatus || record.statusWord1Valid != 1
                || (transfer % 2 == 1 && record.dataWords[0] != 1))
                fail("transfer of a reset card", long(transfer));
        }
        if (skBCStop(dev) != SK_OK || skFree(dev) != SK_OK)
            fail("stop and free of a reset card", dev);
    }
    // Every input starts from the card as it was loaded, on the real-time clock.
    check(sksimReset());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *setting = std::getenv("SKARNEL_SIM");
    if (!setting || std::strncmp(setting, "card=", 5) != 0 || std::strchr(setting, ';')) {
        std::fprintf(stderr, "fuzz_channelapi: run it with SKARNEL_SIM=card=NAME, a simulated "
                             "card of its own and no other settings\n");
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FormatVersion *version = &kVersions[0];
    if (size >= 2 && data[0] == kVersionMark) {
        // A version this fuzzer does not know yet means nothing to it.
        if (data[1] < 2 || data[1] > kLatestVersion)
            return 0;
        version = &kVersions[data[1] - 1];
        data += 2;
        size -= 2;
    }
    if (size == 0)
        return 0;
    budget.refill();
    effects.clear();
    model.reset();
    if (data[0] == 0) {
        runCalls(data + 1, size - 1, true, *version);
    } else {
        const size_t split = 1 + (size - 1) * data[0] / 256;
        std::thread second(runCalls, data + split, size - split, false, std::cref(*version));
        runCalls(data + 1, split - 1, false, *version);
        second.join();
    }
    checkHostBufferAccounting();
    checkFreshCard();
    return 0;
}
