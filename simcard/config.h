// config.h - the simulator set-up that SKARNEL_SIM can change: channel count, RT set and faults.
#ifndef SKSIM_CONFIG_H
#define SKSIM_CONFIG_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sksim {

constexpr int kMaxChannels = 32;       // logical device numbers 0..31
constexpr int kRtCount = 31;           // RT addresses 0..30; 31 is broadcast

struct RtConfig {
    uint32_t behaviour = 0;     // SKSIM_RT_* bits, 0 = no RT
    uint16_t statusBits = 0;    // ORed into every status word
    uint32_t wordErrors = 0;    // responses still to corrupt, UINT32_MAX = all
};

struct CallFault {
    uint32_t ordinal;
    int16_t status;
};

struct SimConfig {
    std::string card;           // name of the simulated card; empty: the default card
    int channels = 4;
    std::string record;         // Chapter 10 file to record the card's traffic to; empty: none
    std::array<RtConfig, kRtCount> rts = defaultRts();
    std::vector<CallFault> faults;
    std::string badSetting;     // the first malformed setting; empty when the text was valid

    static std::array<RtConfig, kRtCount> defaultRts();
};

// Parses "key=value;key=value..." (null or empty: the defaults).
SimConfig parseSimConfig(const char *text);

// When settings are given: in SKARNEL_SIM as the card starts, or to the running card, which
// refuses the keys that shape the card itself (card, channels, ...).
enum class SettingsUse { AtStart, WhileRunning };

// The setting that made a settings text fail, as written, and what is wrong with it.
struct SettingsError {
    std::string setting;
    std::string reason;

    std::string text() const { return "setting \"" + setting + "\" " + reason; }
};

// Applies the settings of `text`, in the SKARNEL_SIM grammar, on top of `config`, left to
// right. False with `error` set at the first setting that is malformed or not allowed for
// `use`; `config` is then partly changed, so callers that must not change on failure apply
// to a copy.
bool applySimSettings(const char *text, SettingsUse use, SimConfig &config, SettingsError &error);

// The name of the operation of skarnel.h with `ordinal`, or null when there is none.
const char *operationName(uint32_t ordinal);

} // namespace sksim

#endif
