// SPDX-License-Identifier: Apache-2.0
// tapsocket.cpp - the tap's local socket (Linux).
#include "tapsocket.h"

#include "cardname.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace sksim::tap {
namespace {

constexpr int kRequestTimeoutSeconds = 5;
// Our messages carry at most one descriptor; room for a few more lets a message with several
// be seen as such, and the kernel drops those beyond the room without installing them.
constexpr size_t kMaxPassedDescriptors = 8;

// The tap name of `card`, or with `waitingSlot` >= 0 the name a reader waiting for the card
// listens on: "skarnel-sim.<uid>[.<card>].tap[.waiting.<slot>]". Card names have no dots,
// so no name of one card's is a name of another's.
socklen_t abstractAddress(const std::string &card, sockaddr_un &address, int waitingSlot = -1)
{
    address = {};
    address.sun_family = AF_UNIX;
    const std::string name = "skarnel-sim." + std::to_string(getuid()) + "."
                             + (card.empty() ? "" : card + ".") + "tap"
                             + (waitingSlot < 0 ? "" : ".waiting." + std::to_string(waitingSlot));
    const size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// A card's process that stopped serving must not hang the tool.
void boundWaits(int fd)
{
    const timeval timeout {kRequestTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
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
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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

int listenAsWaiting(const std::string &card)
{
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    for (int slot = 0; slot < kWaitingSlots; ++slot) {
        sockaddr_un address;
        const socklen_t size = abstractAddress(card, address, slot);
        if (bind(fd, reinterpret_cast<sockaddr *>(&address), size) == 0)
            return listen(fd, 4) == 0 ? fd : (close(fd), -1);
        if (errno != EADDRINUSE)
            break;
    }
    close(fd);
    return -1;
}

int connectToWaiting(const std::string &card, int slot)
{
    // Never waits: a waiting socket that does not take the connection at once is passed by.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address;
    const socklen_t size = abstractAddress(card, address, slot);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || !peerIsSameUser(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

int acceptFromCard(int waitingFd)
{
    for (;;) {
        const int fd = accept4(waitingFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return -1;
        if (peerIsSameUser(fd)) {
            boundWaits(fd);
            return fd;
        }
        close(fd);
    }
}

int connectToCard(const std::string &card, std::string &error, bool *running)
{
    if (!card.empty() && !isCardName(card)) {
        error = cardNameError(card);
        if (running)
            *running = true;    // no card will ever serve it: not worth waiting for
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = systemError("socket");
        return -1;
    }
    boundWaits(fd);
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

namespace {

// Receives one message into `buffer` (kMaxMessageBytes) with `flags`; its length, or -1 when
// nothing whole came. An attached descriptor goes to `receivedFd` (close-on-exec), or is
// closed when `receivedFd` is null.
ssize_t receiveInto(int fd, char *buffer, int flags, int *receivedFd)
{
    if (receivedFd)
        *receivedFd = -1;
    iovec part {buffer, kMaxMessageBytes};
    msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Room for more descriptors than a message of ours carries, so that a peer that sends
    // several cannot leave any of them open here: the kernel installs every descriptor that
    // fits, and drops those that do not.
    alignas(cmsghdr) char control[CMSG_SPACE(kMaxPassedDescriptors * sizeof(int))];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // A card that hangs up on a request it did not read resets the connection; its answer (a
    // refusal, say) still waits behind the reset, and the next call reads it.
    ssize_t received;
    int resets = 0;
    do {
        received = recvmsg(fd, &message, flags | MSG_CMSG_CLOEXEC);
    } while (received < 0 && (errno == EINTR || (errno == ECONNRESET && ++resets == 1)));
    if (received < 0)
        message.msg_controllen = 0;     // nothing came, not even descriptors
    // Exactly one descriptor, in a message received whole, goes to the caller; any other is
    // closed, however many there were.
    int kept = -1;
    size_t count = 0;
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS
            || header->cmsg_len < CMSG_LEN(0))
            continue;
        for (size_t i = 0; i < (header->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i, ++count) {
            int descriptor;
            std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            if (count == 0)
                kept = descriptor;
            else
                close(descriptor);
        }
    }
    const bool whole = received > 0 && !(message.msg_flags & (MSG_TRUNC | MSG_CTRUNC));
    if (whole && receivedFd && count == 1)
        *receivedFd = kept;
    else if (kept >= 0)
        close(kept);
    return whole ? received : -1;
}

} // namespace

bool receiveMessage(int fd, std::string &text, int *receivedFd)
{
    char buffer[kMaxMessageBytes];
    const ssize_t received = receiveInto(fd, buffer, 0, receivedFd);
    if (received < 0)
        return false;
    text.assign(buffer, size_t(received));
    return true;
}

bool awaitMessage(int fd, int timeoutMs)
{
    pollfd watch {fd, POLLIN, 0};
    return poll(&watch, 1, timeoutMs) > 0;
}

void discardPending(int fd)
{
    char buffer[kMaxMessageBytes];
    for (int i = 0; i < 4 && receiveInto(fd, buffer, MSG_DONTWAIT, nullptr) >= 0; ++i) {
    }
}

Mutex &descriptorLock()
{
    // Made at first use and never destroyed: threads of the card outlive static destruction.
    static Mutex *lock = new Mutex;
    return *lock;
}

void lockDescriptorsForFork()
{
    descriptorLock().lock();
}

void unlockDescriptorsAfterFork()
{
    descriptorLock().unlock();
}

void resetDescriptorLockInChild()
{
    descriptorLock().resetAfterFork();
}

bool requestCard(const std::string &card, const std::string &request, std::string &answer,
                 std::string &error)
{
    const int fd = connectToCard(card, error);
    if (fd < 0)
        return false;
    // A card that turned the tool away has sent why and hung up, so the request may not go
    // out; the answer is read all the same. A signal ends the wait for it.
    sendMessage(fd, request);
    const bool answered = awaitMessage(fd, kRequestTimeoutSeconds * 1000)
                          && receiveMessage(fd, answer);
    if (!answered)
        error = cardLabel(card) + " did not answer";
    close(fd);
    return answered;
}

} // namespace sksim::tap
