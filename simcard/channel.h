// channel.h - one simulated channel: its schedule objects, host buffer, remote terminals and
// the bus controller engine that runs the schedule.
#ifndef SKSIM_CHANNEL_H
#define SKSIM_CHANNEL_H

#include "config.h"
#include "platform.h"
#include "skarnel_sim.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace sksim {

struct DataBlock {
    uint32_t size = 0;
    std::array<uint16_t, SK_MSG_MAX_WORDS> words {};
};

struct Message {
    uint16_t type = 0;          // SK_TYPE_BC_TO_RT or SK_TYPE_RT_TO_BC, as created
    uint32_t dataBlkId = 0;
    uint16_t rtAddr = 0;
    uint16_t subAddr = 0;
    uint16_t wordCount = 0;     // the command word field: 0 means 32
    uint32_t gapTime = 0;
    uint16_t options = 0;

    uint32_t words() const { return wordCount ? wordCount : SK_MSG_MAX_WORDS; }
    uint16_t commandWord() const;
};

struct Opcode {
    uint32_t type = 0;
    uint32_t param1 = 0;
};

struct Frame {
    uint32_t type = 0;
    std::vector<uint16_t> opcodeIds;
    uint32_t frameTime = 0;
};

struct RetryConfig {
    uint32_t retries = 1;
    uint32_t firstBus = SK_RETRY_SAME_BUS;
    uint32_t secondBus = SK_RETRY_SAME_BUS;
    uint32_t flags = 0;
};

// Circular store of decoded transfers; the oldest unread one is overwritten when full.
class HostBuffer {
public:
    bool installed() const { return !records.empty(); }
    void install(size_t capacity);
    void remove();
    // Returns false when it overwrote an unread record.
    bool push(const MSGSTRUCT &record);
    // Takes the oldest unread record; returns the number unread before the call.
    uint32_t pop(MSGSTRUCT &record, uint32_t &lost);

private:
    std::vector<MSGSTRUCT> records;
    size_t oldest = 0;
    size_t unread = 0;
    uint32_t lostSinceRead = 0;
};

struct SubaddressState {
    std::array<uint16_t, SK_MSG_MAX_WORDS> received {};
    uint32_t receivedCount = 0;     // words of the last BC-to-RT transfer
    uint32_t receptions = 0;        // BC-to-RT transfers taken
    uint32_t transmissions = 0;     // RT-to-BC transfers answered
};

struct RemoteTerminal {
    RtConfig config;
    std::array<SubaddressState, 32> subaddresses {};
};

// One message of the flattened schedule, resolved at BC start.
struct ScheduledMessage {
    const Message *message;
    DataBlock *dataBlock;
};

enum class BcState { Stopped, Running, Finished };

class Channel {
public:
    // Serialises the slow operations (initialise, free, start, stop, manual passes), so that a
    // thread can join the engine without holding `data`. Always taken before `data`.
    std::mutex control;
    // Guards every member below; held only for copies and short computations.
    std::mutex data;

    bool initialised = false;
    bool manualClock = false;
    BcState state = BcState::Stopped;
    std::map<uint32_t, DataBlock> dataBlocks;
    std::map<uint32_t, Message> messages;
    std::map<uint32_t, Opcode> opcodes;
    std::map<uint32_t, Frame> frames;
    RetryConfig retry;
    HostBuffer hostBuffer;
    SKSIM_COUNTERS counters {};
    std::array<RemoteTerminal, kRtCount> rts {};

    // Set by start (under `control` and `data`) and then used by the one thread that runs
    // passes: the engine, or the caller of runManualPasses.
    struct Run {
        std::vector<ScheduledMessage> pass;
        uint64_t periodUs = 0;      // 0: passes back to back
        int32_t count = -1;         // passes to run, -1 until stopped
        int64_t passesDone = 0;
        uint64_t nextPassUs = 0;
        uint64_t startNs = 0;       // monotonic time of virtual time 0
    } run;
    bool everStarted = false;

    // Owned by the holder of `control`.
    platform::ChannelHold hold;

    // Flattens major frame `frameId` into the messages of one pass, checking that every
    // object it names exists; `data` held.
    int16_t resolveSchedule(uint32_t frameId, std::vector<ScheduledMessage> &pass,
                            uint64_t &periodUs);
    // Starts `count` passes of `pass` (-1: until stopped); `control` and `data` held, engine
    // stopped.
    int16_t startEngine(std::vector<ScheduledMessage> pass, uint64_t periodUs, int32_t count);
    // Stops the engine and joins it; `control` held, `data` not.
    void stopEngine();
    // Runs up to `passes` passes synchronously on the manual clock; `control` held.
    void runManualPasses(uint32_t passes);
    // Resets objects, host buffer, counters and RT state for a new initialisation; `data` held.
    void clearObjects();
    // Stops the engine, drops every object and releases the channel; `control` held.
    void close();

private:
    int16_t appendOpcode(uint32_t opcodeId, bool inMajorFrame,
                         std::vector<ScheduledMessage> &pass);
    void runPasses(uint64_t passes, bool realTime);
    bool runPass(uint64_t &timeUs, bool realTime);
    bool waitUntil(uint64_t timeUs);

    std::thread engine;
    platform::Alarm alarm;
};

} // namespace sksim

#endif
