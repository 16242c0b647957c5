// otheruser.h - what another local user can do to this user's tap: reach its abstract name,
// which carries no permissions. For the tests, which run as root and become nobody.
#ifndef OTHERUSER_H
#define OTHERUSER_H

#include <cstddef>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// The documented tap name of `card` (the default card: "") of this process's user.
inline std::string tapName(const std::string &card)
{
    return "skarnel-sim." + std::to_string(getuid()) + "." + (card.empty() ? "" : card + ".")
           + "tap";
}

inline socklen_t abstractAddress(const std::string &name, sockaddr_un &address)
{
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// A connection to abstract socket `name`, or -1.
inline int connectAbstract(const std::string &name)
{
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address;
    const socklen_t size = abstractAddress(name, address);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), size) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Runs `body` in a child process as user nobody; returns its exit status, or -1 when it did
// not exit normally.
template <typename Body>
int runAsNobody(Body body)
{
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif
