// SPDX-License-Identifier: Apache-2.0
// recorder.cpp - the tap-to-file recording loop and the card's own recorder thread.
#include "recorder.h"

#include <cinttypes>
#include <cstdio>
#include <system_error>

namespace sksim::ch10 {
namespace {

// Below the 100 ms that a packet may wait before it is written.
constexpr int kPollMs = 50;
// How long the end of the recording waits for a FIFO's reader to read.
constexpr uint64_t kStalledAtStopMs = 1000;

} // namespace

bool recordTap(tap::Reader &reader, Writer &writer, const std::function<bool()> &stop,
               const std::function<void(uint64_t lost)> &missed, RecordCounts &counts)
{
    uint64_t missedTold = 0;
    const auto take = [&](const tap::Attempt *attempts, size_t count, uint64_t missedSoFar) {
        if (missedSoFar != missedTold) {
            counts.missed += missedSoFar - missedTold;
            if (missed)
                missed(missedSoFar - missedTold);
            missedTold = missedSoFar;
        }
        for (size_t i = 0; i < count; ++i) {
            if (!writer.add(attempts[i]))
                return false;
            counts.notOnBus += !tap::reachedBus(attempts[i]);
        }
        counts.attempts += count;
        return writer.poll();
    };
    const tap::Reader::FollowEnd end = reader.follow([&] { return stop() ? 0 : kPollMs; }, take);
    if (end == tap::Reader::FollowEnd::TakeFailed)
        return false;
    counts.cardEnded = end == tap::Reader::FollowEnd::CardEnded;
    return writer.close();
}

bool TapRecorder::open(const std::string &path, const std::string &shownAs, const Setup &setup,
                       std::string &error)
{
    name = shownAs;
    // The recording must not keep the library from loading or the process from ending: a
    // FIFO that cannot take the setup record at once is refused, and a stop gives up a
    // stalled write.
    writer.setGiveUp([this](uint64_t stalledMs) {
        return !started.load(std::memory_order_acquire)
               || (stalledMs >= kStalledAtStopMs && stopping.load(std::memory_order_acquire));
    });
    if (!writer.open(path, setup)) {
        error = writer.error();
        return false;
    }
    return true;
}

bool TapRecorder::start(int ringFd, std::string &error)
{
    if (!reader.attachRing(ringFd, error))
        return false;
    position.store(reader.position(), std::memory_order_release);
    isFollowing.store(true, std::memory_order_release);
    stopping.store(false, std::memory_order_relaxed);
    started.store(true, std::memory_order_release);
    try {
        thread = std::thread([this] { run(); });
    } catch (const std::system_error &failure) {
        isFollowing.store(false, std::memory_order_release);
        error = std::string("recorder thread: ") + failure.what();
        return false;
    }
    return true;
}

void TapRecorder::stop()
{
    stopping.store(true, std::memory_order_release);
    if (thread.joinable())
        thread.join();
    if (writer.isOpen() && !writer.close())
        std::fprintf(stderr, "skarnel: recording %s failed: %s\n", name.c_str(),
                     writer.error().c_str());
}

void TapRecorder::abandon()
{
    if (thread.joinable())
        thread.detach();
    writer.abandon();
}

void TapRecorder::run()
{
    // Asked before each read: what was read before is taken.
    const auto stopRequested = [this] {
        position.store(reader.position(), std::memory_order_release);
        return stopping.load(std::memory_order_acquire);
    };
    const auto missed = [this](uint64_t lost) {
        std::fprintf(stderr, "skarnel: recording %s missed %" PRIu64 " attempts\n", name.c_str(),
                     lost);
    };
    RecordCounts counts;
    if (!recordTap(reader, writer, stopRequested, missed, counts)) {
        std::fprintf(stderr, "skarnel: recording %s failed: %s\n", name.c_str(),
                     writer.error().c_str());
        // What is written stays whole; nothing more goes to a file that fails.
        writer.abandon();
    }
    isFollowing.store(false, std::memory_order_release);
}

} // namespace sksim::ch10
