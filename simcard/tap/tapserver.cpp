// tapserver.cpp - the thread serving a card's tap (Linux).
#include "tapserver.h"

#include "tapsocket.h"

#include <cerrno>
#include <cstring>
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

} // namespace

Server::Server()
{
    for (std::atomic<int> &fd : connections)
        fd.store(-1, std::memory_order_relaxed);
}

bool Server::start(const std::string &card, Writer &ring, Handler requests, std::string &error)
{
    stop();
    readers.fill(false);
    listener = listenForCard(card, error);
    if (listener < 0)
        return false;
    wakeup = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeup < 0) {
        error = std::string("tap: ") + std::strerror(errno);
        abandon();
        return false;
    }
    writer = &ring;
    handler = std::move(requests);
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
    for (std::atomic<int> &connection : connections) {
        const int fd = connection.exchange(-1, std::memory_order_relaxed);
        if (fd >= 0)
            close(fd);
    }
    for (int *fd : {&listener, &wakeup}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

void Server::serve()
{
    // Fixed tables: the loop allocates nothing, so it cannot fail for want of memory.
    std::array<pollfd, kMaxConnections + 2> watched;
    std::array<size_t, kMaxConnections> entries;    // the connection of each watched entry
    for (;;) {
        watched[0] = {wakeup, POLLIN, 0};
        watched[1] = {listener, POLLIN, 0};
        size_t count = 0;
        for (size_t i = 0; i < kMaxConnections; ++i) {
            const int fd = connections[i].load(std::memory_order_relaxed);
            if (fd >= 0) {
                watched[count + 2] = {fd, POLLIN, 0};
                entries[count++] = i;
            }
        }
        if (poll(watched.data(), count + 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[0].revents)
            break;
        for (size_t k = 0; k < count; ++k) {
            const size_t i = entries[k];
            if (watched[k + 2].revents && !((watched[k + 2].revents & POLLIN) && answerSafely(i))) {
                close(connections[i].exchange(-1, std::memory_order_relaxed));
                readers[i] = false;
            }
        }
        if (watched[1].revents & POLLIN)
            accept();
        int attached = 0;
        for (bool reader : readers)
            attached += reader;
        writer->setReaders(attached);
    }
    for (std::atomic<int> &connection : connections) {
        const int fd = connection.exchange(-1, std::memory_order_relaxed);
        if (fd >= 0)
            close(fd);
    }
    readers.fill(false);
    writer->setReaders(0);
    writer->wakeReaders();
}

void Server::accept()
{
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (!peerIsSameUser(fd)) {
        sendMessage(fd, kOtherUser, -1, true);
        close(fd);
        return;
    }
    for (std::atomic<int> &connection : connections) {
        if (connection.load(std::memory_order_relaxed) < 0) {
            connection.store(fd, std::memory_order_relaxed);
            return;
        }
    }
    sendMessage(fd, kTooMany, -1, true);
    close(fd);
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
    int passFd = -1;
    std::string reply;
    if (request == kRequestTap) {
        passFd = writer->openReadOnly();
        if (passFd >= 0) {
            readers[index] = true;
            reply = kAnswerOk;
        } else {
            reply = std::string("the card cannot share its tap ring: ") + std::strerror(errno);
        }
    } else if (request == kRequestClear
               || request.compare(0, std::strlen(kRequestSet), kRequestSet) == 0) {
        reply = handler(request);
    } else {
        reply = "unknown request";
    }
    // A tool that does not read its answers is dropped rather than waited for.
    const bool sent = sendMessage(fd, reply, passFd, true);
    if (passFd >= 0)
        close(passFd);
    return sent;
}

} // namespace sksim::tap
