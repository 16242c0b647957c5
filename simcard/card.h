/* SPDX-License-Identifier: Apache-2.0 */
// card.h - the process-wide simulated card: its channels and the simulator's controls.
#ifndef SKSIM_CARD_H
#define SKSIM_CARD_H

#include "cardtap.h"
#include "channel.h"
#include "config.h"
#include "mutex.h"
#include "trace.h"

#include <atomic>
#include <map>
#include <string>
#include <type_traits>

namespace sksim {

// Injected call failures, by ordinal.
class Faults {
public:
    void set(uint32_t ordinal, int16_t status, uint32_t skipCalls, uint32_t failCalls);
    // Replaces every fault by `faults`, each failing every call.
    void assign(const std::vector<CallFault> &faults);
    void clear();
    // The status this call of `ordinal` must return, or 0 to run it.
    int16_t take(uint32_t ordinal);
    // Held across fork(), so that the child's copy is whole.
    void lockForFork() SKSIM_ACQUIRE(mutex) { mutex.lock(); }
    void unlockAfterFork() SKSIM_RELEASE(mutex) { mutex.unlock(); }

private:
    struct Fault {
        int16_t status;
        uint32_t skipCalls;
        uint32_t failCalls;     // 0: every call
    };
    std::atomic<bool> any {false};
    Mutex mutex;
    std::map<uint32_t, Fault> faults SKSIM_GUARDED_BY(mutex);
};

// Texts that replace built-in status texts.
class StatusTexts {
public:
    void set(int16_t status, const char *text);
    void clear();
    // Copies the text of `status` like skGetErrorText; false when the status is unknown.
    bool copy(int16_t status, char *buffer, uint32_t size);
    // Held across fork(), so that the child's copy is whole.
    void lockForFork() SKSIM_ACQUIRE(mutex) { mutex.lock(); }
    void unlockAfterFork() SKSIM_RELEASE(mutex) { mutex.unlock(); }

private:
    std::atomic<bool> any {false};
    Mutex mutex;
    std::map<int16_t, std::string> overrides SKSIM_GUARDED_BY(mutex);
};

// Never destroyed (card() makes it once and keeps it): a process may end while other threads
// are still inside the library or its engines run, and nothing they use may go away first.
struct Card {
    Card();

    // Puts every channel's RTs, bus controller set-up and the faults back to what SKARNEL_SIM
    // says.
    void applyConfig();
    // Applies `settings` (SKARNEL_SIM grammar, no start-only keys) to the RTs of every
    // channel and to the faults, each channel from its next transfer on; all of them or, when
    // one is wrong, none. Returns "" or the error text.
    std::string changeSettings(const std::string &settings);
    // Reports a setting of SKARNEL_SIM that leaves the card unusable, once, on standard error.
    void refuseSetting(const std::string &setting, const std::string &reason);

    const SimConfig config;     // read from SKARNEL_SIM once, when the library loads
    // False when a setting of SKARNEL_SIM is malformed or cannot be used: every skInitialize
    // then fails with SK_ERR_CONFIG.
    bool configUsable = true;
    // Before the channels, whose engines publish into it.
    CardTap tap;
    std::array<Channel, kMaxChannels> channels;

    // The channels this card has, the first config.channels: no call reaches the others.
    struct ChannelRange {
        Channel *first;
        Channel *last;
        Channel *begin() const { return first; }
        Channel *end() const { return last; }
    };
    ChannelRange present() { return {channels.data(), channels.data() + config.channels}; }

    Faults faults;
    Trace trace;
    StatusTexts texts;
};

Card &card();

// SK_OK when channel `dev` exists on this card, else why not.
int16_t checkDevice(int16_t dev);

// Runs `operation`, which returns a status or a text, so that no exception leaves the library:
// one (memory or another resource ran out) makes it SK_ERR_RESOURCE, or a null text. What
// the operation changed before it threw must not matter: each changes its state last.
template <typename Operation>
auto guarded(Operation operation) noexcept -> decltype(operation())
{
    try {
        return operation();
    } catch (...) {
        if constexpr (std::is_pointer_v<decltype(operation())>)
            return nullptr;
        else
            return SK_ERR_RESOURCE;
    }
}

// Copies `text` into `buffer` of `size` bytes; the NUL is written when it fits.
void copyText(const char *text, char *buffer, uint32_t size);

} // namespace sksim

#endif
