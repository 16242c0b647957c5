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
namespace {

// Bounds what a misbehaving tool can make the card hold open.
constexpr size_t kMaxConnections = 64;

struct Connection {
    int fd;
    bool reader;
};

std::string answerTo(const std::string &request, Connection &connection, Writer &writer,
                     const Server::Handler &handler, int &passFd)
{
    if (request == kRequestTap) {
        passFd = writer.openReadOnly();
        if (passFd < 0)
            return std::string("the card cannot share its tap ring: ") + std::strerror(errno);
        connection.reader = true;
        return kAnswerOk;
    }
    if (request == kRequestClear || request.compare(0, std::strlen(kRequestSet), kRequestSet) == 0)
        return handler(request);
    return "unknown request";
}

} // namespace

bool Server::start(const std::string &card, Writer &ring, Handler requests, std::string &error)
{
    stop();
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
    for (int *fd : {&listener, &wakeup}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

void Server::serve()
{
    std::vector<Connection> connections;
    std::vector<pollfd> watched;
    for (;;) {
        watched.assign({{wakeup, POLLIN, 0}, {listener, POLLIN, 0}});
        for (const Connection &connection : connections)
            watched.push_back({connection.fd, POLLIN, 0});
        if (poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[0].revents)
            break;
        // Earlier connections first, from the back, so that erasing keeps indices valid.
        for (size_t i = connections.size(); i-- > 0;) {
            const short events = watched[i + 2].revents;
            if (!events)
                continue;
            Connection &connection = connections[i];
            std::string request;
            bool keep = (events & POLLIN) && receiveMessage(connection.fd, request);
            if (keep) {
                int passFd = -1;
                const std::string answer = answerTo(request, connection, *writer, handler, passFd);
                keep = sendMessage(connection.fd, answer, passFd, true);
                if (passFd >= 0)
                    close(passFd);
            }
            if (!keep) {
                close(connection.fd);
                connections.erase(connections.begin() + long(i));
            }
        }
        if (watched[1].revents & POLLIN) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0 && !peerIsSameUser(fd)) {
                sendMessage(fd, "refused: the card serves only processes of its own user", -1,
                            true);
                close(fd);
            } else if (fd >= 0 && connections.size() >= kMaxConnections) {
                sendMessage(fd, "refused: too many tools attached to the card", -1, true);
                close(fd);
            } else if (fd >= 0) {
                connections.push_back({fd, false});
            }
        }
        int readers = 0;
        for (const Connection &connection : connections)
            readers += connection.reader;
        writer->setReaders(readers);
    }
    for (const Connection &connection : connections)
        close(connection.fd);
    writer->setReaders(0);
    writer->wakeReaders();
}

} // namespace sksim::tap
