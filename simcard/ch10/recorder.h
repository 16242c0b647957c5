/* SPDX-License-Identifier: Apache-2.0 */
// recorder.h - records a card's tap into a Chapter 10 file: the loop that `skbus record` runs
// in its own process, and the card's own recorder thread for `record=FILE` in SKARNEL_SIM.
#ifndef SKSIM_CH10_RECORDER_H
#define SKSIM_CH10_RECORDER_H

#include "tapreader.h"
#include "writer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace sksim::ch10 {

struct RecordCounts {
    uint64_t attempts = 0;      // recorded
    uint64_t notOnBus = 0;      // of them the bus did not carry, which the file leaves out
    uint64_t missed = 0;        // overwritten in the tap before the recorder read them
    bool cardEnded = false;     // the recording ended because the card's process did
};

// Copies attempts from the attached `reader` into the open `writer` until `stop` returns true
// (asked at least every 50 ms) or the card's process ends, then takes what the tap still
// holds and closes the writer, so that the file is complete. `missed` is told of each loss as
// it is found. False when the writer failed (writer.error() says why).
bool recordTap(tap::Reader &reader, Writer &writer, const std::function<bool()> &stop,
               const std::function<void(uint64_t lost)> &missed, RecordCounts &counts);

// The card's own recorder: a thread that records the tap ring of this process until stop().
class TapRecorder {
public:
    TapRecorder() = default;
    TapRecorder(const TapRecorder &) = delete;
    TapRecorder &operator=(const TapRecorder &) = delete;
    ~TapRecorder() { stop(); }

    // Creates the file and writes its setup record, without waiting for a FIFO's reader;
    // false with `error` set. `shownAs` names the recording in the reports on standard error.
    bool open(const std::string &path, const std::string &shownAs, const Setup &setup,
              std::string &error);
    bool isOpen() const { return writer.isOpen(); }
    // Starts recording the ring behind read-only descriptor `ringFd` (which stays the
    // caller's), from the attempts published after this call; false with `error` set.
    bool start(int ringFd, std::string &error);
    // Ends the recording once the ring holds nothing more, writes the open packets and closes
    // the file; reports a failure on standard error. A write into a FIFO whose reader does
    // not read is given up once it has made no progress for a second. Harmless twice or when
    // not started.
    void stop();
    // Forgets the thread and closes the file without writing: for a forked child, which has
    // the parent's descriptors but not its threads.
    void abandon();
    // From any thread: whether the thread records now, and the number of the next attempt it
    // takes from the ring.
    bool following() const { return isFollowing.load(std::memory_order_acquire); }
    uint64_t taken() const { return position.load(std::memory_order_acquire); }

private:
    void run();

    Writer writer;
    std::string name;           // as the reports show it
    tap::Reader reader;
    std::atomic<bool> started {false};     // the thread records: no longer the loading
    std::atomic<bool> stopping {false};
    std::atomic<bool> isFollowing {false};
    std::atomic<uint64_t> position {0};
    std::thread thread;
};

} // namespace sksim::ch10

#endif
