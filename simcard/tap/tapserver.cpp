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
#include <vector>

namespace sksim::tap {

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
    std::vector<pollfd> watched;
    std::vector<size_t> entries;     // the connection entry of each watched connection
    for (;;) {
        watched.assign({{wakeup, POLLIN, 0}, {listener, POLLIN, 0}});
        entries.clear();
        for (size_t i = 0; i < kMaxConnections; ++i) {
            const int fd = connections[i].load(std::memory_order_relaxed);
            if (fd >= 0) {
                watched.push_back({fd, POLLIN, 0});
                entries.push_back(i);
            }
        }
        if (poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[0].revents)
            break;
        for (size_t k = 0; k < entries.size(); ++k) {
            const size_t i = entries[k];
            if (watched[k + 2].revents && !((watched[k + 2].revents & POLLIN) && answer(i))) {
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
        sendMessage(fd, "refused: the card serves only processes of its own user", -1, true);
        close(fd);
        return;
    }
    for (std::atomic<int> &connection : connections) {
        if (connection.load(std::memory_order_relaxed) < 0) {
            connection.store(fd, std::memory_order_relaxed);
            return;
        }
    }
    sendMessage(fd, "refused: too many tools attached to the card", -1, true);
    close(fd);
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
