/* SPDX-License-Identifier: Apache-2.0 */
// tapserver.h - serves a card's tap to the readers and bus tools of the same user.
#ifndef SKSIM_TAP_TAPSERVER_H
#define SKSIM_TAP_TAPSERVER_H

#include "tapwriter.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace sksim::tap {

// One thread that accepts connections on the card's tap socket (tapsocket.h), refuses peers
// of other users before doing anything for them, hands each reader a read-only descriptor of
// the ring, counts the attached readers for the writer, and passes the "set" and "clear"
// requests to `handler`, whose result is the answer ("ok" or the error text). A connection
// that has not taken the ring and sends no request for `idleTimeoutMs` is closed, so that
// idle connections cannot lock the tools out. Readers that took the ring are kept as long as
// they stay connected, but at most kMaxReaders of them, so that the other entries are left
// for requests: when a tool finds every entry taken, or asks for the ring beside
// kMaxReaders readers, the reader that stopped reading longest ago (not heard for
// kReaderIdleMs, tapsocket.h) is told so and gives way; with none such, the tool is refused.
class Server {
public:
    using Handler = std::function<std::string(const std::string &request)>;

    // Bounds what misbehaving tools can make the card hold open.
    static constexpr size_t kMaxConnections = 64;
    static constexpr size_t kMaxReaders = 48;
    // Ten times the longest a tool takes from connecting to its request on a loaded machine.
    static constexpr int kIdleTimeoutMs = 5000;

    Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;
    ~Server() { stop(); }

    // Serves `writer` under the tap name of `card`, after handing the ring to the readers
    // that wait for this card (tapsocket.h). False with `error` set when the name is taken
    // (another process of this user serves that card) or the system refuses; then nothing is
    // left running.
    bool start(const std::string &card, Writer &writer, Handler handler, std::string &error,
               int idleTimeoutMs = kIdleTimeoutMs);
    // Closes every connection, so that readers learn the card ended, and joins the thread.
    // Harmless when not started.
    void stop();
    bool running() const { return thread.joinable(); }

    // Forgets the thread and closes every descriptor without joining: for a forked child,
    // which has the parent's descriptors but not its threads. Takes the descriptor lock
    // (tapsocket.h), which the child's handler has made anew.
    void abandon();

private:
    void serve();
    void accept();
    // Hands the ring to every reader that waits for `card` now.
    void handOverToWaitingReaders(const std::string &card);
    // Keeps connection `fd` in a free entry, the ring already handed over when `reader`; false
    // when every entry is taken.
    bool keep(int fd, bool reader);
    // Closes connection `index`, with the descriptor lock held.
    void drop(size_t index);
    // Lets the reader that has not been heard from for longest, and at least kReaderIdleMs,
    // give way, with the descriptor lock held; false when every reader still reads.
    bool dropIdlestReader();
    size_t readerCount() const;
    // Receives a request on connection `index` and answers it; false when the connection ends.
    bool answer(size_t index);
    bool answerSafely(size_t index);
    // The poll timeout until the next idle connection is due, -1 for none; closes those due.
    int closeIdleConnections();

    int listener = -1;
    int wakeup = -1;                 // eventfd that stop() signals
    Writer *writer = nullptr;
    Handler handler;
    int idleMs = kIdleTimeoutMs;
    uint64_t acceptResumesMs = 0;    // after a failed accept, the listener rests until then
    std::thread thread;
    // The connected tools, -1 for a free entry; atomic so that abandon() can read them in a
    // forked child whatever the parent's thread was doing.
    std::array<std::atomic<int>, kMaxConnections> connections;
    std::array<bool, kMaxConnections> readers {};        // the entries that took the ring
    std::array<uint64_t, kMaxConnections> heardMs {};    // when each last opened, asked or
                                                         // said it reads
};

} // namespace sksim::tap

#endif
