// SPDX-License-Identifier: Apache-2.0
// tapserver.cpp - the thread serving a card's tap (Linux).
#include "tapserver.h"

#include "tapsocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace sksim::tap {
namespace {

// Made once, so that turning a tool away needs no memory.
const std::string kOtherUser = "refused: the card serves only processes of its own user";
const std::string kTooMany = "refused: too many tools attached to the card";
const std::string kTooManyReaders = "refused: too many readers of the card, all of them reading";
const std::string kGaveWay = "the card let this reader go for another tool: it had not read the "
                             "ring for " + std::to_string(kReaderIdleMs / 1000) + " s";

// After an accept that failed for want of descriptors or memory, the pending connection stays
// and the listener stays readable: rest it this long instead of spinning on it.
constexpr uint64_t kAcceptRestMs = 100;

uint64_t monotonicMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

// Says why to a tool that the card turns away, then hangs up. Whatever request it sent is read
// first: hanging up on an unread request would reset the connection ahead of the answer.
void turnAway(int fd, const std::string &why)
{
    discardPending(fd);
    sendMessage(fd, why, -1, true);
    close(fd);
}

} // namespace

Server::Server()
{
    for (std::atomic<int> &fd : connections)
        fd.store(-1, std::memory_order_relaxed);
}

bool Server::start(const std::string &card, Writer &ring, Handler requests, std::string &error,
                   int idleTimeoutMs)
{
    stop();
    readers.fill(false);
    writer = &ring;
    handler = std::move(requests);
    idleMs = idleTimeoutMs;
    acceptResumesMs = 0;
    {
        MutexLock lock(descriptorLock());
        listener = listenForCard(card, error);
        if (listener >= 0)
            wakeup = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    if (listener >= 0 && wakeup < 0)
        error = std::string("tap: ") + std::strerror(errno);
    if (wakeup < 0) {
        abandon();
        return false;
    }
    // Before the first attempt can be published, and whether or not the card's process lives
    // long enough for a waiting reader's next look.
    handOverToWaitingReaders(card);
    try {
        thread = std::thread([this] { serve(); });
    } catch (const std::system_error &failure) {
        error = std::string("tap thread: ") + failure.what();
        abandon();
        return false;
    }
    return true;
}

void Server::stop()
{
    if (thread.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(wakeup, &one, sizeof one);
        thread.join();
    }
    abandon();
}

void Server::abandon()
{
    if (thread.joinable())
        thread.detach();
    MutexLock lock(descriptorLock());
    for (size_t i = 0; i < kMaxConnections; ++i)
        drop(i);
    for (int *fd : {&listener, &wakeup}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

void Server::handOverToWaitingReaders(const std::string &card)
{
    MutexLock lock(descriptorLock());
    const int ringFd = writer->openReadOnly();
    if (ringFd < 0)
        return;
    for (int slot = 0; slot < kWaitingSlots; ++slot) {
        const int fd = connectToWaiting(card, slot);
        if (fd < 0)
            continue;
        if (!sendMessage(fd, kAnswerOk, ringFd, true) || !keep(fd, true))
            close(fd);
    }
    close(ringFd);
    writer->setReaders(int(readerCount()));
}

bool Server::keep(int fd, bool reader)
{
    for (size_t i = 0; i < kMaxConnections; ++i) {
        if (connections[i].load(std::memory_order_relaxed) < 0) {
            connections[i].store(fd, std::memory_order_relaxed);
            readers[i] = reader;
            heardMs[i] = monotonicMs();
            return true;
        }
    }
    return false;
}

void Server::drop(size_t index)
{
    const int fd = connections[index].exchange(-1, std::memory_order_relaxed);
    if (fd >= 0)
        close(fd);
    readers[index] = false;
}

size_t Server::readerCount() const
{
    return size_t(std::count(readers.begin(), readers.end(), true));
}

bool Server::dropIdlestReader()
{
    const uint64_t nowMs = monotonicMs();
    size_t idlest = kMaxConnections;
    for (size_t i = 0; i < kMaxConnections; ++i)
        if (readers[i] && nowMs - heardMs[i] >= uint64_t(kReaderIdleMs)
            && (idlest == kMaxConnections || heardMs[i] < heardMs[idlest]))
            idlest = i;
    if (idlest == kMaxConnections)
        return false;
    // A reader reads nothing on its connection until it sees the card's end there.
    sendMessage(connections[idlest].load(std::memory_order_relaxed), kGaveWay, -1, true);
    drop(idlest);
    return true;
}

void Server::serve()
{
    // Fixed tables: the loop allocates nothing, so it cannot fail for want of memory.
    std::array<pollfd, kMaxConnections + 2> watched;
    std::array<size_t, kMaxConnections> entries;    // the connection of each watched entry
    for (;;) {
        int timeoutMs = closeIdleConnections();
        const uint64_t nowMs = monotonicMs();
        const bool resting = nowMs < acceptResumesMs;
        if (resting)
            timeoutMs = timeoutMs < 0 ? int(acceptResumesMs - nowMs)
                                      : std::min(timeoutMs, int(acceptResumesMs - nowMs));
        watched[0] = {wakeup, POLLIN, 0};
        // A negative descriptor is not watched.
        watched[1] = {resting ? -1 : listener, POLLIN, 0};
        size_t count = 0;
        for (size_t i = 0; i < kMaxConnections; ++i) {
            const int fd = connections[i].load(std::memory_order_relaxed);
            if (fd >= 0) {
                watched[count + 2] = {fd, POLLIN, 0};
                entries[count++] = i;
            }
        }
        if (poll(watched.data(), count + 2, timeoutMs) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[0].revents)
            break;
        for (size_t k = 0; k < count; ++k) {
            const size_t i = entries[k];
            if (watched[k + 2].revents && !((watched[k + 2].revents & POLLIN) && answerSafely(i))) {
                MutexLock lock(descriptorLock());
                drop(i);
            }
        }
        if (watched[1].revents & POLLIN)
            accept();
        writer->setReaders(int(readerCount()));
    }
    {
        MutexLock lock(descriptorLock());
        for (size_t i = 0; i < kMaxConnections; ++i)
            drop(i);
    }
    writer->setReaders(0);
    writer->wakeReaders();
}

int Server::closeIdleConnections()
{
    const uint64_t nowMs = monotonicMs();
    int timeoutMs = -1;
    for (size_t i = 0; i < kMaxConnections; ++i) {
        if (readers[i] || connections[i].load(std::memory_order_relaxed) < 0)
            continue;
        const uint64_t dueMs = heardMs[i] + uint64_t(idleMs);
        if (nowMs >= dueMs) {
            MutexLock lock(descriptorLock());
            drop(i);
        } else if (timeoutMs < 0 || dueMs - nowMs < uint64_t(timeoutMs)) {
            timeoutMs = int(dueMs - nowMs);
        }
    }
    return timeoutMs;
}

void Server::accept()
{
    MutexLock lock(descriptorLock());
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        // Out of descriptors or memory: the connection waits in the backlog until some are
        // free again.
        if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED)
            acceptResumesMs = monotonicMs() + kAcceptRestMs;
        return;
    }
    if (!peerIsSameUser(fd))
        turnAway(fd, kOtherUser);
    else if (!keep(fd, false) && !(dropIdlestReader() && keep(fd, false)))
        turnAway(fd, kTooMany);
}

bool Server::answerSafely(size_t index)
{
    // Nothing may escape this thread into the program that loaded the card: a request that
    // cannot be answered, for want of memory say, costs the tool its connection.
    try {
        return answer(index);
    } catch (const std::exception &) {
        return false;
    }
}

bool Server::answer(size_t index)
{
    const int fd = connections[index].load(std::memory_order_relaxed);
    std::string request;
    if (!receiveMessage(fd, request))
        return false;
    heardMs[index] = monotonicMs();
    if (request == kRequestReading)
        return true;
    if (request == kRequestTap) {
        MutexLock lock(descriptorLock());
        if (!readers[index] && readerCount() >= kMaxReaders && !dropIdlestReader()) {
            sendMessage(fd, kTooManyReaders, -1, true);
            return false;
        }
        const int ringFd = writer->openReadOnly();
        if (ringFd < 0)
            return sendMessage(fd, std::string("the card cannot share its tap ring: ")
                                       + std::strerror(errno), -1, true);
        // A tool that does not read its answers is dropped rather than waited for.
        const bool sent = sendMessage(fd, kAnswerOk, ringFd, true);
        close(ringFd);
        readers[index] = sent;
        return sent;
    }
    std::string reply = kAnswerUnknown;
    if (request == kRequestClear || request.compare(0, std::strlen(kRequestSet), kRequestSet) == 0)
        reply = handler(request);
    return sendMessage(fd, reply, -1, true);
}

} // namespace sksim::tap
