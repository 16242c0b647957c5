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
    std::array<RtConfig, kRtCount> rts = defaultRts();
    std::vector<CallFault> faults;
    std::string badSetting;     // the first malformed setting; empty when the text was valid,
                                // otherwise every other member keeps its default

    static std::array<RtConfig, kRtCount> defaultRts();
};

// Parses "key=value;key=value..." (null or empty: the defaults).
SimConfig parseSimConfig(const char *text);

// `setting` as an error message shows it: in double quotes, bytes that cannot be printed as C
// escapes, cut after 64 characters with "..." after the closing quote.
std::string printableSetting(const std::string &setting);

// The built-in text of `status`, or null for an unknown status.
const char *builtinStatusText(int16_t status);

// True when `status` is one of the library's failure codes (negative, in the status list).
bool isFailureStatus(int16_t status);

// The name of the operation of skarnel.h with `ordinal`, or null when there is none.
const char *operationName(uint32_t ordinal);

} // namespace sksim

#endif
