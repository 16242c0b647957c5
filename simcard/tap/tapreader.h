/* SPDX-License-Identifier: Apache-2.0 */
// tapreader.h - a reader of the tap of a card that another process (or this one) runs.
//
//     sksim::tap::Reader reader;
//     std::string error;
//     while (!reader.attach("", error))          // the card's process may not run yet
//         reader.mayRetry() ? reader.waitForCard(100) : give up with `error`;
//     std::vector<Attempt> attempts(1024);
//     uint64_t missed = 0;
//     while (reader.writerAlive()) {
//         reader.waitForData(200);
//         size_t n = reader.read(attempts.data(), attempts.size(), missed);
//         ...
//     }
//
// The ring is mapped read-only: a reader cannot change the card, and the card never waits
// for a reader. A reader that falls more than the ring's capacity (kRingSlots attempts)
// behind loses the oldest and learns how many. One Reader is used by one thread at a time;
// up to 48 Readers (Server::kMaxReaders), in any number of processes, read one card at once.
#ifndef SKSIM_TAP_TAPREADER_H
#define SKSIM_TAP_TAPREADER_H

#include "attempt.h"
#include "tapring.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace sksim::tap {

class Reader {
public:
    Reader() = default;
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    ~Reader();

    // Attaches to the tap of `card` ("" = the default card). A reader that joins a running
    // card reads from the attempts published after this call; beforeAttach() says how many
    // went before. False with `error` set when no process of this user runs that card now, or
    // its tap is not usable. After the first such failure the reader waits for the card: it
    // listens beside the card's tap name, the card hands it its ring as it starts, and the
    // next call attaches to that ring and reads it from the card's first attempt, even when
    // the card's process has ended meanwhile.
    bool attach(const std::string &card, std::string &error);
    // While waiting for a card: sleeps until the card has handed this reader its ring (true),
    // at most `timeoutMs` or until a signal arrives (false).
    bool waitForCard(int timeoutMs);
    // Attempts the card had published before this reader attached, which it cannot read: 0 for
    // a reader that waited for the card.
    uint64_t beforeAttach() const { return skippedAtAttach; }
    // Attaches to a ring that this process writes, through its read-only descriptor `ringFd`
    // (which stays the caller's). The ring lives as long as the process: writerAlive() stays
    // true.
    bool attachRing(int ringFd, std::string &error);
    bool attached() const { return header != nullptr; }
    // After a failed attach: true when it failed only because no process runs the card now,
    // false when the card's process refused or handed out something unusable.
    bool mayRetry() const { return retryable; }
    // Unmaps the ring and hangs up; a reader waiting for a card waits on.
    void detach();

    // Never blocks: copies into `out` the attempts published since the last call, oldest
    // first, at most `max`; the rest stay for the next call. Adds to `missed` those that were
    // overwritten before this reader saw them.
    size_t read(Attempt *out, size_t max, uint64_t &missed);

    // False once the card's process has ended (or closed its tap), or when not attached.
    bool writerAlive();
    // Once writerAlive() is false: why the card let this reader go while it went on running
    // ("" when the card's process ended). A reader that does not look at the ring for
    // kReaderIdleMs (tapsocket.h) gives way when the card needs its place for another tool.
    const std::string &whyEnded() const { return endReason; }

    // Waits until attempts are there to read, at most `timeoutMs`, sleeping meanwhile (the
    // card wakes its readers when the bus goes quiet, and every 10 ms of bus time while it
    // is busy). True when attempts wait; false at the timeout, when a signal
    // arrived, or once the card's process ended.
    bool waitForData(int timeoutMs);

    // How follow() ended.
    enum class FollowEnd { Stopped, CardEnded, TakeFailed };
    // Hands the attempts to `take(attempts, count, missed)` batch by batch as they come (count
    // may be 0), `missed` counting those lost since follow() began, until `waitMs()` returns 0
    // or the card's process ends; the attempts published until then are all handed over.
    // `waitMs()` is asked before each read how long to wait for attempts (0: stop). Ends at once
    // when `take` returns false.
    FollowEnd follow(const std::function<int()> &waitMs,
                     const std::function<bool(const Attempt *, size_t, uint64_t)> &take);

    // The card's channel count and the name of its process, as the card describes them (0 and
    // "" when not attached).
    uint32_t channels() const;
    std::string programName() const;

    // Attempts the ring holds; 0 when not attached.
    uint64_t capacity() const { return header ? mask + 1 : 0; }
    // The number of the next attempt to read (0 the card's first).
    uint64_t position() const { return next; }

private:
    bool readSlot(uint64_t n, Attempt &out) const;
    // Attaches to a ring handed over on `fd`, a connection from the card's process, which
    // has `answerMs` to send it; takes `fd`.
    bool attachConnection(int fd, const std::string &card, int answerMs, std::string &error);
    // Tells the card, every kReadingIntervalMs, that this reader still reads the ring.
    void sayReading();
    // Attaches to the ring that the card handed over while this reader waited; false when it
    // handed over none.
    bool takeHandedOver(const std::string &card, std::string &error);
    void stopWaiting();

    int connection = -1;             // open while the card's process serves this reader
    int waiting = -1;                // listening for the card to start (tapsocket.h)
    std::string waitingFor;          // the card it waits for
    bool waited = false;             // found no card at its first attach
    uint64_t skippedAtAttach = 0;
    const RingHeader *header = nullptr;
    size_t mappedBytes = 0;
    uint64_t mask = 0;
    uint64_t next = 0;               // the next attempt to read
    bool ended = false;
    std::string endReason;
    uint64_t saidReadingMs = 0;      // CLOCK_MONOTONIC ms of the last "reading"
    bool cardHearsReading = true;    // false for a card that does not know "reading"
    bool retryable = false;
};

} // namespace sksim::tap

#endif
