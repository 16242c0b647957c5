// tapsocket.cpp - the tap's local socket (Linux).
#include "tapsocket.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace sksim::tap {
namespace {

constexpr int kRequestTimeoutSeconds = 5;

socklen_t abstractAddress(const std::string &card, sockaddr_un &address)
{
    address = {};
    address.sun_family = AF_UNIX;
    const std::string name = "skarnel-sim." + std::to_string(getuid()) + "."
                             + (card.empty() ? "" : card + ".") + "tap";
    const size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length);
}

std::string systemError(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

} // namespace

std::string cardLabel(const std::string &card)
{
    return card.empty() ? "the default card" : "card " + card;
}

int listenForCard(const std::string &card, std::string &error)
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = systemError("tap socket");
        return -1;
    }
    sockaddr_un address;
    const socklen_t size = abstractAddress(card, address);
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || listen(fd, 16) != 0) {
        const int bindError = errno;
        error = bindError == EADDRINUSE ? "another process serves the tap of " + cardLabel(card)
                                        : systemError("tap socket of " + cardLabel(card));
        close(fd);
        errno = bindError;
        return -1;
    }
    return fd;
}

int connectToCard(const std::string &card, std::string &error, bool *running)
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = systemError("socket");
        return -1;
    }
    // A card's process that stopped serving must not hang the tool.
    const timeval timeout {kRequestTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_un address;
    const socklen_t size = abstractAddress(card, address);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), size) != 0) {
        if (running)
            *running = errno != ECONNREFUSED && errno != ENOENT;
        error = errno == ECONNREFUSED || errno == ENOENT
                    ? "no process of this user runs " + cardLabel(card)
                    : systemError("cannot reach " + cardLabel(card));
        close(fd);
        return -1;
    }
    if (!peerIsSameUser(fd)) {
        error = "the tap of " + cardLabel(card) + " belongs to another user; not using it";
        close(fd);
        return -1;
    }
    return fd;
}

bool peerIsSameUser(int fd)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0
           && size == sizeof credentials && credentials.uid == getuid();
}

bool sendMessage(int fd, const std::string &text, int passFd, bool dontWait)
{
    iovec part {const_cast<char *>(text.data()), text.size()};
    msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passFd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &passFd, sizeof(int));
    }
    const int flags = MSG_NOSIGNAL | (dontWait ? MSG_DONTWAIT : 0);
    ssize_t sent;
    do {
        sent = sendmsg(fd, &message, flags);
    } while (sent < 0 && errno == EINTR);
    return sent == ssize_t(text.size());
}

bool receiveMessage(int fd, std::string &text, int *receivedFd)
{
    if (receivedFd)
        *receivedFd = -1;
    char buffer[kMaxMessageBytes];
    iovec part {buffer, sizeof buffer};
    msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received;
    do {
        received = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    int passed = -1;
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS
            && header->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&passed, CMSG_DATA(header), sizeof(int));
    }
    const bool whole = received > 0 && !(message.msg_flags & (MSG_TRUNC | MSG_CTRUNC));
    if (passed >= 0 && (!whole || !receivedFd))
        close(passed);
    else if (receivedFd)
        *receivedFd = passed;
    if (!whole)
        return false;
    text.assign(buffer, size_t(received));
    return true;
}

bool requestCard(const std::string &card, const std::string &request, std::string &answer,
                 std::string &error)
{
    const int fd = connectToCard(card, error);
    if (fd < 0)
        return false;
    const bool answered = sendMessage(fd, request) && receiveMessage(fd, answer);
    if (!answered)
        error = cardLabel(card) + " did not answer";
    close(fd);
    return answered;
}

} // namespace sksim::tap
