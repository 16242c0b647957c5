// channel.cpp - schedule resolution, host buffer and the bus controller engine of a channel.
#include "channel.h"

#include "bus.h"

#include <algorithm>
#include <limits>
#include <system_error>

namespace sksim {

uint16_t Message::commandWord() const
{
    const uint16_t transmit = type == SK_TYPE_RT_TO_BC ? 1 : 0;
    return uint16_t(rtAddr << 11 | transmit << 10 | subAddr << 5 | (wordCount & 0x1F));
}

void HostBuffer::install(size_t capacity)
{
    records.assign(capacity, MSGSTRUCT {});
    oldest = 0;
    unread = 0;
    lostSinceRead = 0;
}

void HostBuffer::remove()
{
    records.clear();
    records.shrink_to_fit();
    oldest = 0;
    unread = 0;
    lostSinceRead = 0;
}

bool HostBuffer::push(const MSGSTRUCT &record)
{
    records[(oldest + unread) % records.size()] = record;
    if (unread < records.size()) {
        ++unread;
        return true;
    }
    oldest = (oldest + 1) % records.size();
    ++lostSinceRead;
    return false;
}

uint32_t HostBuffer::pop(MSGSTRUCT &record, uint32_t &lost)
{
    const uint32_t before = uint32_t(unread);
    lost = lostSinceRead;
    lostSinceRead = 0;
    if (unread) {
        record = records[oldest];
        oldest = (oldest + 1) % records.size();
        --unread;
    }
    return before;
}

int16_t Channel::appendOpcode(uint32_t opcodeId, bool inMajorFrame,
                              std::vector<ScheduledMessage> &pass)
{
    auto opcode = opcodes.find(opcodeId);
    if (opcode == opcodes.end())
        return SK_ERR_NO_OPCODE;
    if (opcode->second.type == SK_OPCODE_MESSAGE) {
        auto message = messages.find(opcode->second.param1);
        if (message == messages.end())
            return SK_ERR_NO_MESSAGE;
        auto block = dataBlocks.find(message->second.dataBlkId);
        if (block == dataBlocks.end())
            return SK_ERR_NO_DATA_BLOCK;
        if (block->second.size < message->second.words())
            return SK_ERR_BAD_SCHEDULE;
        // Map elements never move, so the pointers stay valid until the channel is freed.
        pass.push_back({&message->second, &block->second});
        return SK_OK;
    }
    if (!inMajorFrame)
        return SK_ERR_BAD_SCHEDULE;
    auto frame = frames.find(opcode->second.param1);
    if (frame == frames.end())
        return SK_ERR_NO_FRAME;
    if (frame->second.type != SK_FRAME_MINOR)
        return SK_ERR_BAD_SCHEDULE;
    for (uint16_t minorOpcode : frame->second.opcodeIds)
        if (int16_t status = appendOpcode(minorOpcode, false, pass))
            return status;
    return SK_OK;
}

int16_t Channel::resolveSchedule(uint32_t frameId, std::vector<ScheduledMessage> &pass,
                                 uint64_t &periodUs)
{
    auto frame = frames.find(frameId);
    if (frame == frames.end())
        return SK_ERR_NO_FRAME;
    if (frame->second.type != SK_FRAME_MAJOR)
        return SK_ERR_NOT_MAJOR_FRAME;
    pass.clear();
    for (uint16_t opcodeId : frame->second.opcodeIds)
        if (int16_t status = appendOpcode(opcodeId, true, pass))
            return status;
    periodUs = uint64_t(frame->second.frameTime) * 100;
    return SK_OK;
}

int16_t Channel::startEngine(std::vector<ScheduledMessage> pass, uint64_t periodUs, int32_t count)
{
    run.pass = std::move(pass);
    run.periodUs = periodUs;
    run.count = count;
    run.passesDone = 0;
    run.nextPassUs = 0;
    run.startNs = platform::monotonicNs();
    state = BcState::Running;
    everStarted = true;
    if (manualClock)
        return SK_OK;
    alarm.rearm();
    try {
        engine = std::thread([this] {
            platform::tuneEngineThread();
            runPasses(std::numeric_limits<uint64_t>::max(), true);
        });
    } catch (const std::system_error &) {
        state = BcState::Stopped;
        return SK_ERR_RESOURCE;
    }
    return SK_OK;
}

void Channel::stopEngine()
{
    alarm.cancel();
    if (engine.joinable())
        engine.join();
    std::lock_guard<std::mutex> lock(data);
    state = BcState::Stopped;
}

void Channel::runManualPasses(uint32_t passes)
{
    runPasses(passes, false);
}

void Channel::clearObjects()
{
    dataBlocks.clear();
    messages.clear();
    opcodes.clear();
    frames.clear();
    retry = RetryConfig {};
    hostBuffer.remove();
    counters = SKSIM_COUNTERS {};
    for (RemoteTerminal &rt : rts)
        rt.subaddresses = {};
    run = Run {};
    everStarted = false;
    state = BcState::Stopped;
}

void Channel::close()
{
    stopEngine();
    std::lock_guard<std::mutex> lock(data);
    clearObjects();
    initialised = false;
    hold.release();
}

void Channel::runPasses(uint64_t passes, bool realTime)
{
    for (; passes > 0 && (run.count < 0 || run.passesDone < run.count); --passes) {
        const uint64_t passStartUs = run.nextPassUs;
        uint64_t timeUs = passStartUs;
        if (!runPass(timeUs, realTime))
            return;
        ++run.passesDone;
        // A pass longer than the frame time delays the next one; later passes keep the frame
        // time from there instead of catching up.
        run.nextPassUs = std::max(passStartUs + run.periodUs, timeUs);
    }
    if (run.count >= 0 && run.passesDone >= run.count) {
        std::lock_guard<std::mutex> lock(data);
        state = BcState::Finished;
    }
}

bool Channel::runPass(uint64_t &timeUs, bool realTime)
{
    for (const ScheduledMessage &scheduled : run.pass) {
        if (realTime && !waitUntil(timeUs))
            return false;
        bus::Transfer transfer;
        {
            std::lock_guard<std::mutex> lock(data);
            transfer = bus::beginTransfer(*this, scheduled, timeUs);
        }
        // A stop lets the transfer on the bus complete: it is published at once.
        const bool onTime = !realTime || waitUntil(transfer.endUs);
        {
            std::lock_guard<std::mutex> lock(data);
            bus::finishTransfer(*this, transfer);
        }
        if (!onTime)
            return false;
        timeUs = transfer.nextUs;
    }
    return true;
}

bool Channel::waitUntil(uint64_t timeUs)
{
    return alarm.sleepUntil(run.startNs + timeUs * 1000);
}

} // namespace sksim
