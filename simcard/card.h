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

namespace sksim {

// Injected call failures, by ordinal.
class Faults {
public:
    void set(uint32_t ordinal, int16_t status, uint32_t skipCalls, uint32_t failCalls);
    void clear();
    // The status this call of `ordinal` must return, or 0 to run it.
    int16_t take(uint32_t ordinal);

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

private:
    std::atomic<bool> any {false};
    Mutex mutex;
    std::map<int16_t, std::string> overrides SKSIM_GUARDED_BY(mutex);
};

struct Card {
    Card();
    ~Card();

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
    // Before the channels, so that their engines have stopped publishing when it goes.
    CardTap tap;
    std::array<Channel, kMaxChannels> channels;
    Faults faults;
    Trace trace;
    StatusTexts texts;
};

Card &card();

// SK_OK when channel `dev` exists on this card, else why not.
int16_t checkDevice(int16_t dev);

// The built-in text of `status`, or null for an unknown status.
const char *builtinStatusText(int16_t status);

// Copies `text` into `buffer` of `size` bytes; the NUL is written when it fits.
void copyText(const char *text, char *buffer, uint32_t size);

} // namespace sksim

#endif
