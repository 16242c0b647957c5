/* SPDX-License-Identifier: Apache-2.0 */
// config.h - the simulator set-up that SKARNEL_SIM can change: channel count, RT set, the
// terminals' faults and the bus controller's view of the bus.
#ifndef SKSIM_CONFIG_H
#define SKSIM_CONFIG_H

#include "attemptrecord.h"
#include "skarnel_sim.h"
#include "timing.h"
#include "words.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sksim {

constexpr int kMaxChannels = 32;       // logical device numbers 0..31
constexpr int kRtCount = mil1553::kRtAddresses;    // RT addresses 0..30; 31 is broadcast
constexpr int kSubaddressCount = mil1553::kSubaddresses;
using mil1553::kMaxDataWords;
// Data words an RT with a word count error may send beyond the 32 a command can ask for.
constexpr int kMaxSurplusWords = 6;
static_assert(mil1553::kMaxAttemptWords >= 4 + kMaxDataWords + kMaxSurplusWords,
              "an attempt holds an RT-to-RT transfer's commands, status words and surplus words");
constexpr int kBusCount = 2;           // bus A, bus B

// Response time and no-response timeout in us, in the standard's measure (timing.h).
using mil1553::kMeasureBeyondSilenceUs;
constexpr uint32_t kDefaultResponseUs = 10;
constexpr uint32_t kMinResponseUs = kMeasureBeyondSilenceUs; // no silence between the words
constexpr uint32_t kMaxResponseUs = 1000;   // also the longest timeout
using mil1553::kMinTimeoutUs;
constexpr uint32_t kDefaultTimeoutUs = kMinTimeoutUs;

using mil1553::kStatusBroadcastReceived;
using mil1553::kStatusBusy;
using mil1553::kStatusDynamicBusControl;
using mil1553::kStatusInstrumentation;
using mil1553::kStatusMessageError;
using mil1553::kStatusReserved;
using mil1553::kStatusServiceRequest;
using mil1553::kStatusSubsystemFlag;
using mil1553::kStatusTerminalFlag;
// The status bits the bus controller may count as errors, and those it counts by default.
constexpr uint16_t kMaskableStatusBits = kStatusInstrumentation | kStatusServiceRequest
                                         | kStatusReserved | kStatusBusy | kStatusSubsystemFlag
                                         | kStatusDynamicBusControl | kStatusTerminalFlag;
constexpr uint16_t kDefaultStatusMask = SKSIM_DEFAULT_STATUS_MASK;
static_assert(kDefaultStatusMask
              == (kStatusServiceRequest | kStatusBusy | kStatusSubsystemFlag | kStatusTerminalFlag));

// How often a fault still applies: never (0), on every occasion (kAlways) or on the next n.
class FaultCount {
public:
    static constexpr uint32_t kAlways = SKSIM_ALWAYS;

    FaultCount(uint32_t times = 0) : remaining(times) {}
    // Spends one occasion; true when the fault applies to it.
    bool take()
    {
        if (remaining == 0)
            return false;
        if (remaining != kAlways)
            --remaining;
        return true;
    }
    // Whether the fault applies to an occasion still to come.
    bool pending() const { return remaining != 0; }

private:
    uint32_t remaining;
};

// A fault with the value it applies.
template <typename Value>
struct CountedFault {
    FaultCount count;
    Value value {};
};

// Which word of an RT's response a word error hits (of the BC's words: 0 is the command).
constexpr uint16_t kStatusWord = 0;               // the status word
constexpr uint16_t kCommandWord = 0;
constexpr uint16_t kLastWord = mil1553::kNoWord;  // whichever word the response ends with
// Data word k of the response is word k + 1.

static_assert(uint8_t(mil1553::WordError::Parity) == SKSIM_WORD_PARITY
              && uint8_t(mil1553::WordError::Manchester) == SKSIM_WORD_MANCHESTER
              && uint8_t(mil1553::WordError::Sync) == SKSIM_WORD_SYNC);

struct WordErrorPlace {
    uint8_t buses = 0x3;        // bit 0 bus A, bit 1 bus B
    mil1553::WordError kind = mil1553::WordError::Parity;
    uint16_t word = kLastWord;
};

// Subaddresses as bits, bit n for subaddress n; 0 and 31 are mode codes, which these masks
// leave out.
constexpr uint32_t kAllSubaddresses = 0x7FFFFFFE;

// The subaddresses whose receive or transmit commands are illegal.
struct IllegalCommands {
    uint32_t receive = 0;
    uint32_t transmit = 0;
};

struct RtConfig {
    uint32_t behaviour = 0;     // SKSIM_RT_* bits, 0 = no RT
    uint16_t statusBits = 0;    // in every status word; busy and message error act as they say
    FaultCount busy;
    CountedFault<IllegalCommands> illegal;
    CountedFault<uint32_t> responseUs;      // instead of kDefaultResponseUs
    CountedFault<int32_t> wordCountError;   // data words sent more (+) or fewer (-)
    CountedFault<uint16_t> statusAddress;   // the RT address its status word carries instead
    CountedFault<WordErrorPlace> wordError;
    uint16_t vectorWord = 0;    // sent for transmit vector word
    uint16_t bitWord = 0;       // sent for transmit built-in-test word
    // Transmit data set per subaddress; the others send the counting pattern.
    std::map<uint16_t, std::array<uint16_t, kMaxDataWords>> transmitData;
};

// The bus controller's side of the set-up, the same for every channel of the card until
// changed for one.
struct BcConfig {
    uint32_t timeoutUs = kDefaultTimeoutUs;
    uint16_t statusMask = kDefaultStatusMask;
    std::array<FaultCount, kBusCount> deadBus {};   // attempts on that bus that carry nothing
    // Faults in the BC's own words, by the RT address of the message's first command (31 for
    // broadcasts): a bad word (WordErrorPlace::word 0 the command, k + 1 data word k), or too
    // few or too many data words.
    std::array<CountedFault<WordErrorPlace>, kRtCount + 1> wordError {};
    std::array<CountedFault<int32_t>, kRtCount + 1> wordCountError {};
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
    BcConfig bc;
    std::vector<CallFault> faults;
    std::string badSetting;     // the first malformed setting; empty when the text was valid,
                                // otherwise every other member keeps its default
    std::string badReason;      // what is wrong with it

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

// When settings are given: in SKARNEL_SIM as the card starts, or to the running card, which
// refuses the keys that shape the card itself (those not SettingKey::live).
enum class SettingsUse { AtStart, WhileRunning };

// The setting that made a settings text fail, as written, and what is wrong with it.
struct SettingsError {
    std::string setting;
    std::string reason;

    std::string text() const { return "setting " + printableSetting(setting) + " " + reason; }
};

// Applies the settings of `text`, in the SKARNEL_SIM grammar, on top of `config`, left to
// right. False with `error` set at the first setting that is malformed or not allowed for
// `use`; `config` is then partly changed, so callers that must not change on failure apply
// to a copy.
bool applySimSettings(const char *text, SettingsUse use, SimConfig &config, SettingsError &error);

// How a setting's value is read: as one value, or as a list of entries separated by ',',
// each applied on its own.
enum class SettingForm { Value, List };

// One key of SKARNEL_SIM: the parser, its error text, skbus set --help and the docs all read
// these rows.
struct SettingKey {
    const char *key;
    const char *grammar;        // the value, or one entry of a list, as the docs write it
    SettingForm form;
    bool (*apply)(const std::string &valueOrEntry, SimConfig &config); // false: malformed
    bool live;                  // a running card takes it; false: only as the card starts
};

struct SettingKeys {
    const SettingKey *rows;
    size_t count;
    const SettingKey *begin() const { return rows; }
    const SettingKey *end() const { return rows + count; }
};

// Every key, in the order the docs and the error text list them.
SettingKeys settingKeys();

// The value of `row` as help and docs show it: "RT[:N],..." for a list.
std::string valueSyntax(const SettingKey &row);

// The name of the operation of skarnel.h with `ordinal`, or null when there is none.
const char *operationName(uint32_t ordinal);

} // namespace sksim

#endif
