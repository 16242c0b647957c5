// SPDX-License-Identifier: Apache-2.0
// tapreader.cpp - reader of a card's tap (Linux).
#include "tapreader.h"

#include "tapsocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace sksim::tap {
namespace {

constexpr size_t kFollowBatch = 4096;
// A card that hands its ring over sends it as it connects: a connection to the waiting name
// that brings nothing in this time is some other process of this user, and is dropped. At
// most kHandOverLooks such connections are taken at one look, so that a process that keeps
// connecting cannot keep the reader from the card it waits for.
constexpr int kHandOverMs = 1000;
constexpr int kHandOverLooks = 4;
// How long the card may take to answer a request for its ring.
constexpr int kAnswerMs = 5000;

uint64_t monotonicMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

// Maps the ring behind `fd` read-only after checking that it is one: a damaged or foreign
// memory object is refused, not trusted. Its slot count, read once, goes to `slotCount`.
const RingHeader *mapRing(int fd, size_t &bytes, uint64_t &slotCount, std::string &error)
{
    // A memory object that its owner could shrink would fault this reader at its next read.
    const int seals = fcntl(fd, F_GET_SEALS);
    struct stat status;
    if (seals < 0 || !(seals & F_SEAL_SHRINK)) {
        error = "the card handed out a tap ring that is not sealed; not using it";
        return nullptr;
    }
    if (fstat(fd, &status) != 0 || size_t(status.st_size) < kRingHeaderBytes) {
        error = "the card handed out no tap ring";
        return nullptr;
    }
    bytes = size_t(status.st_size);
    void *mapping = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) {
        error = std::string("cannot map the tap ring: ") + std::strerror(errno);
        return nullptr;
    }
    const auto *header = static_cast<const RingHeader *>(mapping);
    slotCount = header->slotCount;
    if (header->magic != kRingMagic || header->version != kRingVersion
        || header->slotBytes != sizeof(RingSlot) || slotCount == 0
        || (slotCount & (slotCount - 1)) != 0
        || slotCount > (bytes - kRingHeaderBytes) / sizeof(RingSlot)) {
        error = "the card's tap ring has another layout (another version of the card?)";
        munmap(mapping, bytes);
        return nullptr;
    }
    return header;
}

} // namespace

Reader::~Reader()
{
    detach();
    stopWaiting();
}

bool Reader::attach(const std::string &card, std::string &error)
{
    detach();
    if (card != waitingFor) {
        stopWaiting();
        waited = false;
        waitingFor = card;
    }
    retryable = false;
    if (takeHandedOver(card, error))
        return true;
    for (;;) {
        bool running = true;
        const int fd = connectToCard(card, error, &running);
        if (fd >= 0) {
            // A card that turns this reader away sends why and hangs up, which may come
            // before the request goes out: its answer is read all the same.
            sendMessage(fd, kRequestTap);
            return attachConnection(fd, card, kAnswerMs, error);
        }
        retryable = !running;
        if (!retryable || waited)
            return false;
        // Waits from now on, and looks once more for a card that started before this reader
        // listened.
        waited = true;
        waiting = listenAsWaiting(card);
    }
}

bool Reader::takeHandedOver(const std::string &card, std::string &error)
{
    if (waiting < 0)
        return false;
    // A connection that brings no usable ring (a card that failed midway, a process that
    // connects and says nothing) is passed by.
    const uint64_t endMs = monotonicMs() + kHandOverMs;
    for (int looks = 0, fd; looks < kHandOverLooks && (fd = acceptFromCard(waiting)) >= 0;
         ++looks) {
        const uint64_t nowMs = monotonicMs();
        if (attachConnection(fd, card, nowMs < endMs ? int(endMs - nowMs) : 0, error))
            return true;
    }
    return false;
}

bool Reader::attachConnection(int fd, const std::string &card, int answerMs, std::string &error)
{
    std::string answer;
    int ringFd = -1;
    if (!awaitMessage(fd, answerMs) || !receiveMessage(fd, answer, &ringFd) || answer != kAnswerOk
        || ringFd < 0) {
        error = answer.empty() || answer == kAnswerOk ? cardLabel(card) + " handed out no tap"
                                                      : answer;
        if (ringFd >= 0)
            close(ringFd);
        close(fd);
        return false;
    }
    const bool mapped = attachRing(ringFd, error);
    close(ringFd);
    if (!mapped) {
        close(fd);
        return false;
    }
    connection = fd;
    saidReadingMs = monotonicMs();
    cardHearsReading = true;
    // A reader that waited reads the card from its first attempt (those the ring still
    // holds; read() counts the others missed); one that joined a running card from now on.
    if (waited)
        next = 0;
    skippedAtAttach = next;
    // Should this card end, the next attach waits for the next one afresh.
    stopWaiting();
    waited = false;
    return true;
}

bool Reader::waitForCard(int timeoutMs)
{
    if (waiting < 0) {
        const timespec pause {time_t(timeoutMs / 1000), long(timeoutMs % 1000) * 1000000};
        nanosleep(&pause, nullptr);
        return false;
    }
    pollfd watch {waiting, POLLIN, 0};
    return poll(&watch, 1, timeoutMs) > 0;
}

void Reader::stopWaiting()
{
    if (waiting >= 0)
        close(waiting);
    waiting = -1;
}

bool Reader::attachRing(int ringFd, std::string &error)
{
    detach();
    uint64_t slotCount = 0;
    header = mapRing(ringFd, mappedBytes, slotCount, error);
    if (!header)
        return false;
    mask = slotCount - 1;
    next = header->published.load(std::memory_order_acquire);
    ended = false;
    endReason.clear();
    return true;
}

void Reader::detach()
{
    if (header)
        munmap(const_cast<RingHeader *>(header), mappedBytes);
    if (connection >= 0)
        close(connection);
    header = nullptr;
    connection = -1;
    mappedBytes = 0;
    mask = 0;
    next = 0;
    skippedAtAttach = 0;
}

uint32_t Reader::channels() const
{
    return header ? header->channels : 0;
}

std::string Reader::programName() const
{
    if (!header)
        return {};
    // Another process wrote it: never read past the field, NUL or not.
    const char *name = header->program;
    return std::string(name, strnlen(name, sizeof header->program));
}

bool Reader::readSlot(uint64_t n, Attempt &out) const
{
    const RingSlot &slot = ringSlots(header)[n & mask];
    const uint64_t before = slot.sequence.load(std::memory_order_acquire);
    if (before != sequenceOf(n))
        return false;
    uint64_t payload[kPayloadWords];
    for (size_t i = 0; i < kPayloadWords; ++i)
        payload[i] = slot.payload[i].load(std::memory_order_acquire);
    if (slot.sequence.load(std::memory_order_relaxed) != before)
        return false;
    std::memcpy(&out, payload, sizeof out);
    return true;
}

void Reader::sayReading()
{
    if (connection < 0 || !cardHearsReading)
        return;
    const uint64_t nowMs = monotonicMs();
    if (nowMs - saidReadingMs < uint64_t(kReadingIntervalMs))
        return;
    saidReadingMs = nowMs;
    sendMessage(connection, kRequestReading, -1, true);
}

size_t Reader::read(Attempt *out, size_t max, uint64_t &missed)
{
    if (!header || !out)
        return 0;
    sayReading();
    const uint64_t published = header->published.load(std::memory_order_acquire);
    if (published < next) {
        // Only a broken writer goes backwards; start again from where it stands.
        next = published;
        return 0;
    }
    if (published - next > capacity()) {
        missed += published - capacity() - next;
        next = published - capacity();
    }
    size_t count = 0;
    for (; next < published && count < max; ++next) {
        if (readSlot(next, out[count]))
            ++count;
        else
            ++missed;
    }
    return count;
}

bool Reader::writerAlive()
{
    if (!header || ended)
        return false;
    sayReading();
    pollfd watch {connection, POLLIN | POLLRDHUP, 0};
    // The card sends nothing unasked on this connection but why it let this reader go:
    // anything readable is its end.
    if (poll(&watch, 1, 0) > 0 && (watch.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) {
        ended = true;
        if (!receiveMessage(connection, endReason))
            endReason.clear();
        // A card older than "reading" answers it, and runs on: it hears no more of it.
        if (endReason == kAnswerUnknown) {
            cardHearsReading = false;
            ended = false;
            endReason.clear();
        }
    }
    return !ended;
}

bool Reader::waitForData(int timeoutMs)
{
    if (!header)
        return false;
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += long(timeoutMs % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    for (;;) {
        const uint32_t wake = header->wake.load(std::memory_order_acquire);
        if (header->published.load(std::memory_order_acquire) != next)
            return true;
        if (!writerAlive())
            return false;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t leftNs = int64_t(deadline.tv_sec - now.tv_sec) * 1000000000
                         + (deadline.tv_nsec - now.tv_nsec);
        if (leftNs <= 0)
            return false;
        // A card killed outright wakes nobody: look at the connection again every 100 ms.
        leftNs = std::min<int64_t>(leftNs, 100000000);
        const timespec wait {time_t(leftNs / 1000000000), long(leftNs % 1000000000)};
        if (syscall(SYS_futex, &header->wake, FUTEX_WAIT, wake, &wait, nullptr, 0) != 0
            && errno == EINTR)
            return false;
    }
}

Reader::FollowEnd Reader::follow(const std::function<int()> &waitMs,
                                 const std::function<bool(const Attempt *, size_t, uint64_t)> &take)
{
    std::vector<Attempt> batch(kFollowBatch);
    uint64_t missed = 0;
    for (;;) {
        // Both before the read, so that the last read takes everything published before the
        // stop came or the card ended.
        const int waitForMs = waitMs();
        const bool alive = writerAlive();
        if (alive && waitForMs > 0)
            waitForData(waitForMs);
        const size_t count = read(batch.data(), batch.size(), missed);
        if (!take(batch.data(), count, missed))
            return FollowEnd::TakeFailed;
        if (count == batch.size())
            continue;
        if (!alive)
            return FollowEnd::CardEnded;
        if (waitForMs <= 0)
            return FollowEnd::Stopped;
    }
}

} // namespace sksim::tap
