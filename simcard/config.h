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

// True when `ordinal` names one of the operations of skarnel.def.
bool isKnownOrdinal(uint32_t ordinal);

} // namespace sksim

#endif
