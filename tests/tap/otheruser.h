/* SPDX-License-Identifier: Apache-2.0 */
// otheruser.h - what another local user can do to this user's tap: reach its abstract name,
// which carries no permissions. For the tests, which run as root and become nobody.
#ifndef OTHERUSER_H
#define OTHERUSER_H

#include "tapsocket.h"

#include <cstddef>
#include <cstring>
#include <poll.h>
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

// A process of user nobody that listens on abstract socket `name` from construction until
// release(), as another local user can under this user's names.
class NobodyListening {
public:
    explicit NobodyListening(const std::string &name)
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(done) != 0)
            return;
        child = fork();
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(100);
            const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
            sockaddr_un address;
            const socklen_t size = abstractAddress(name, address);
            if (bind(fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || listen(fd, 4) != 0)
                _exit(101);
            char byte = 1;
            if (write(ready[1], &byte, 1) != 1 || read(done[0], &byte, 1) < 0)
                _exit(102);
            // Whatever connected meanwhile must have brought no descriptor.
            pollfd watch {fd, POLLIN, 0};
            while (poll(&watch, 1, 0) == 1) {
                const int connection = accept(fd, nullptr, nullptr);
                std::string answer;
                int received = -1;
                if (sksim::tap::receiveMessage(connection, answer, &received) && received >= 0)
                    _exit(3);
                close(connection);
            }
            _exit(0);
        }
        close(ready[1]);
        close(done[0]);
        char byte = 0;
        listening = child > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    NobodyListening(const NobodyListening &) = delete;
    NobodyListening &operator=(const NobodyListening &) = delete;
    ~NobodyListening() { release(); }

    // Lets the process end: 0 when no connection brought it a descriptor, else its failure.
    int release()
    {
        if (child <= 0)
            return -1;
        const char byte = 0;
        const bool told = write(done[1], &byte, 1) == 1;
        close(done[1]);
        int status = 0;
        waitpid(child, &status, 0);
        child = -1;
        return told && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool listening = false;

private:
    pid_t child = -1;
    int done[2] = {-1, -1};
};

#endif
