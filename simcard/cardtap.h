/* SPDX-License-Identifier: Apache-2.0 */
// cardtap.h - the card's bus tap: every attempt of this process's channels, for the bus tools
// (skbus) of the same user, and their set and clear requests.
#ifndef SKSIM_CARDTAP_H
#define SKSIM_CARDTAP_H

#include "config.h"
#include "mutex.h"
#include "platform.h"
#include "tap/attempt.h"

#include <atomic>
#include <string>

#ifndef _WIN32
#include "ch10/recorder.h"
#include "tap/tapserver.h"
#include "tap/tapwriter.h"
#endif

namespace sksim {

#ifdef _WIN32
// The tap uses Linux shared memory and local sockets; a Windows build has none.
class CardTap {
public:
    void serve(const std::string &) {}
    void publish(const tap::Attempt &) {}
    void runEnded() {}
    void keepPaceWithRecorder(platform::Alarm &) {}
    void finishRecording() {}
    bool record(const SimConfig &, std::string &error)
    {
        error = "recording needs the bus tap, which this system has not";
        return false;
    }
};
#else
// The ring is made when the first channel of this process initialises, and served from then
// on by one thread until the process ends. A forked child has no tap. When another process of
// this user serves the same card name already, this one keeps publishing into a ring of its own
// that nobody reads and tries to serve it again at each initialisation, so that it takes over
// once the first process has ended.
class CardTap {
public:
    CardTap();
    CardTap(const CardTap &) = delete;
    CardTap &operator=(const CardTap &) = delete;

    // Makes the ring and serves it under the tap name of `card`, unless done already. The
    // tools' "set" requests go to Card::changeSettings, "clear" to Card::applyConfig.
    void serve(const std::string &card) SKSIM_EXCLUDES(mutex);
    // Never blocks on a reader; from any thread.
    void publish(const tap::Attempt &attempt) { writer.publish(attempt); }
    // No attempt follows for now: readers see the last ones at once.
    void runEnded() { writer.wakeAfterRun(); }
    // For an engine on the manual clock, which has no deadline to keep, before a transfer:
    // while the card's own recorder is more than half the ring behind, waits for it to take
    // all but a quarter, so that it misses nothing; returns at once when `alarm` is cancelled.
    void keepPaceWithRecorder(platform::Alarm &alarm) SKSIM_EXCLUDES(mutex);
    // At the end of the process: the recorder takes the attempts published so far and
    // completes its file. The serving thread and the ring stay for threads still running in
    // the card, and end with the process.
    void finishRecording() SKSIM_EXCLUDES(mutex);

    // Records the card's own traffic to the file of `config.record`: creates it now, with
    // its setup record, and records the ring from the first initialisation on until the
    // process ends. False with `error` set when the file cannot be created.
    bool record(const SimConfig &config, std::string &error) SKSIM_EXCLUDES(mutex);

private:
    // Describes the ring just made and starts the recorder on it.
    void startRing() SKSIM_REQUIRES(mutex);
    // Takes no lock: in the child, one held by a thread of the parent stays held for ever.
    static void forgetInForkedChild() SKSIM_NO_THREAD_SAFETY_ANALYSIS;

    std::atomic<bool> forked {false};   // this is a forked child of the tap's process
    std::atomic<bool> recording {false}; // the card's own recorder follows the ring
    Mutex mutex;
    bool ringTried SKSIM_GUARDED_BY(mutex) = false;
    tap::Writer writer;
    tap::Server server SKSIM_GUARDED_BY(mutex);
    ch10::TapRecorder recorder SKSIM_GUARDED_BY(mutex);
};
#endif

} // namespace sksim

#endif
