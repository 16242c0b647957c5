// config.cpp - parser of the SKARNEL_SIM settings.
#include "config.h"

#include "skarnel_sim.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace sksim {
namespace {

// Strips only spaces and tabs, so a line break at either end stays and makes a number or a key
// invalid. Text that is all blanks gives an empty string.
std::string trimmed(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Returns at least one part: empty text gives one empty part, and "1,,3" gives three with an empty
// middle. Empty parts are kept so that the callers decide whether a gap is an error.
std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        size_t end = text.find(separator, begin);
        // For the last part `end` is npos, and substr cuts the huge length to what is left. After
        // a trailing separator `begin` equals the text's size, which substr still accepts and
        // turns into an empty part.
        parts.push_back(trimmed(text.substr(begin, end - begin)));
        if (end == std::string::npos)
            return parts;
        begin = end + 1;
    }
}

// Decimal, or hexadecimal after 0x; a leading minus sign only where [low, high] holds negative
// numbers, so that "-0" is no RT address. The whole text must be a number inside [low, high].
bool parseNumber(const std::string &text, long long low, long long high, long long &value)
{
    bool negative = !text.empty() && text[0] == '-';
    if (negative && low >= 0)
        return false;
    std::string digits = negative ? text.substr(1) : text;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
        base = 16;
    }
    // Twelve digits, leading zeros included, stay below 2^48 even in hexadecimal, so strtoll
    // cannot overflow. A bare "0x" is too short for the prefix test above and fails here on its
    // 'x'; a second minus sign fails too.
    if (digits.empty() || digits.size() > 12
        || !std::all_of(digits.begin(), digits.end(), [base](unsigned char c) {
               return base == 16 ? std::isxdigit(c) : std::isdigit(c);
           }))
        return false;
    // `value` is written before the range test, so it means something to a caller only when the
    // result is true.
    value = std::strtoll(digits.c_str(), nullptr, base) * (negative ? -1 : 1);
    return value >= low && value <= high;
}

// The range makes an accepted `rt` a valid index into SimConfig::rts; the apply functions index
// with it unchecked.
bool parseRt(const std::string &text, long long &rt)
{
    return parseNumber(text, 0, kRtCount - 1, rt);
}

// Splits a list entry "a" or "a:b"; returns the number of parts, 0 when there are more.
size_t splitPair(const std::string &entry, std::string &first, std::string &second)
{
    // "5" gives 1 and "5:" gives 2 with an empty `second`, so a caller can tell a missing value
    // from an empty one. When 0 is returned, the outputs are left untouched.
    std::vector<std::string> parts = split(entry, ':');
    if (parts.size() > 2)
        return 0;
    first = parts[0];
    second = parts.size() == 2 ? parts[1] : std::string();
    return parts.size();
}

// Stops at the first refused entry and leaves the earlier ones applied to `config`; parseSimConfig
// then discards that whole object.
bool applyList(const std::string &value, SimConfig &config,
               bool (*apply)(const std::string &entry, SimConfig &config))
{
    // An empty value is an empty list, so "rts=" leaves no RT present. Without this test split
    // would yield one empty entry, which the apply functions refuse.
    if (value.empty())
        return true;
    for (const std::string &entry : split(value, ','))
        if (!apply(entry, config))
            return false;
    return true;
}

bool applyPresent(const std::string &entry, SimConfig &config)
{
    long long rt;
    if (!parseRt(entry, rt))
        return false;
    config.rts[rt].behaviour |= SKSIM_RT_PRESENT;
    return true;
}

// The bit is a template parameter so that each instantiation has the plain signature applyList
// takes. An RT named here also becomes present, and one named in both silent lists collects both
// bits.
template <uint32_t silentBit>
bool applySilent(const std::string &entry, SimConfig &config)
{
    long long rt;
    if (!parseRt(entry, rt))
        return false;
    config.rts[rt].behaviour |= SKSIM_RT_PRESENT | silentBit;
    return true;
}

// Both parts are required: "3:0x10" sets statusBits of RT 3 to 16. The RT's behaviour is not
// touched, so this does not make it present.
bool applyStatus(const std::string &entry, SimConfig &config)
{
    std::string rtText, bitsText;
    long long rt, bits;
    if (splitPair(entry, rtText, bitsText) != 2 || !parseRt(rtText, rt)
        || !parseNumber(bitsText, 0, 0x07FF, bits))
        return false;
    config.rts[rt].statusBits = uint16_t(bits);
    return true;
}

bool applyWordError(const std::string &entry, SimConfig &config)
{
    std::string rtText, countText;
    // The count that holds when the entry names only an RT: "5" gives the largest 32-bit value,
    // "5:2" gives 2. An explicit 0 is refused.
    long long rt, count = std::numeric_limits<uint32_t>::max();
    const size_t parts = splitPair(entry, rtText, countText);
    if (parts == 0 || !parseRt(rtText, rt)
        || (parts == 2 && !parseNumber(countText, 1, std::numeric_limits<uint32_t>::max(), count)))
        return false;
    config.rts[rt].wordErrors = uint32_t(count);
    return true;
}

// The range checks come first, so the narrowing casts passed to the two lookups lose nothing.
// Entries are appended in the order given, and a repeated ordinal is kept as a further entry.
bool applyFault(const std::string &entry, SimConfig &config)
{
    std::string ordinalText, statusText;
    long long ordinal, status;
    if (splitPair(entry, ordinalText, statusText) != 2
        || !parseNumber(ordinalText, 0, std::numeric_limits<uint32_t>::max(), ordinal)
        || !operationName(uint32_t(ordinal))
        || !parseNumber(statusText, std::numeric_limits<int16_t>::min(), -1, status)
        || !isFailureStatus(int16_t(status)))
        return false;
    config.faults.push_back({uint32_t(ordinal), int16_t(status)});
    return true;
}

// A byte as a C string literal holds it: itself when it prints, otherwise an escape (octal,
// whose fixed three digits cannot run into the next character).
std::string escaped(unsigned char c)
{
    switch (c) {
    case '\\':
        return "\\\\";
    case '"':
        return "\\\"";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    }
    if (c >= 0x20 && c < 0x7F)
        return std::string(1, char(c));
    // Room for the backslash, three digits and the terminating null; the largest byte, 255, gives
    // \377.
    char octal[5];
    std::snprintf(octal, sizeof octal, "\\%03o", c);
    return octal;
}

bool applySetting(const std::string &key, const std::string &value, SimConfig &config)
{
    if (key == "channels") {
        long long channels;
        if (!parseNumber(value, 1, kMaxChannels, channels))
            return false;
        config.channels = int(channels);
        return true;
    }
    if (key == "card") {
        // Names a separate card, so that programs or test runs side by side do not share one.
        const bool valid = !value.empty() && value.size() <= 32
                           && std::all_of(value.begin(), value.end(), [](unsigned char c) {
                                  return std::isalnum(c) || c == '_' || c == '-';
                              });
        if (valid)
            config.card = value;
        return valid;
    }
    if (key == "rts") {
        // Replaces the set of present RTs instead of adding to it, and clears silent bits too.
        // Order therefore matters: "silentA=5;rts=1" leaves only RT 1 present, while
        // "rts=1;silentA=5" keeps both.
        for (RtConfig &rt : config.rts)
            rt.behaviour = 0;
        return applyList(value, config, applyPresent);
    }
    if (key == "silentA")
        return applyList(value, config, applySilent<SKSIM_RT_SILENT_A>);
    if (key == "silentB")
        return applyList(value, config, applySilent<SKSIM_RT_SILENT_B>);
    if (key == "status")
        return applyList(value, config, applyStatus);
    if (key == "worderror")
        return applyList(value, config, applyWordError);
    if (key == "fail")
        return applyList(value, config, applyFault);
    // An unknown key counts as malformed, so a misspelt one rejects the whole text. Keys are
    // case-sensitive.
    return false;
}

} // namespace

std::array<RtConfig, kRtCount> SimConfig::defaultRts()
{
    std::array<RtConfig, kRtCount> rts {};
    rts[1].behaviour = SKSIM_RT_PRESENT;
    rts[3].behaviour = SKSIM_RT_PRESENT;
    return rts;
}

// Null or blank text gives the defaults, and empty settings are skipped, so a trailing ';' does no
// harm. Settings apply from left to right: a repeated "channels" or "card" takes the last value,
// while "fail" entries accumulate.
SimConfig parseSimConfig(const char *text)
{
    SimConfig config;
    if (!text)
        return config;
    for (const std::string &setting : split(text, ';')) {
        if (setting.empty())
            continue;
        // Only the first '=' separates; a later one stays in the value.
        size_t equals = setting.find('=');
        bool valid = equals != std::string::npos
                     && applySetting(trimmed(setting.substr(0, equals)),
                                     trimmed(setting.substr(equals + 1)), config);
        if (!valid) {
            // All or nothing: the settings before the malformed one do not apply either.
            SimConfig defaults;
            defaults.badSetting = setting;
            return defaults;
        }
    }
    return config;
}

// The limit counts characters after escaping, without the quotes and dots.
std::string printableSetting(const std::string &setting)
{
    constexpr size_t kMaxShown = 64;
    std::string shown;
    size_t used = 0;
    for (; used < setting.size(); ++used) {
        const std::string escape = escaped(static_cast<unsigned char>(setting[used]));
        // Stops before an escape that would not fit, so none is cut in half: after 63 plain
        // characters a line break would make 65, so it is left out and "..." follows the closing
        // quote.
        if (shown.size() + escape.size() > kMaxShown)
            break;
        shown += escape;
    }
    return '"' + shown + '"' + (used < setting.size() ? "..." : "");
}

// The cases are generated from SK_STATUS_LIST, so two entries with the same value would not
// compile. A value outside the list gives null, which isFailureStatus relies on.
const char *builtinStatusText(int16_t status)
{
    switch (status) {
#define SK_STATUS_CASE(name, value, text) \
    case value:                           \
        return text;
        SK_STATUS_LIST(SK_STATUS_CASE)
#undef SK_STATUS_CASE
    }
    return nullptr;
}

bool isFailureStatus(int16_t status)
{
    return status < 0 && builtinStatusText(status);
}

// Also the validity test for "fail" ordinals: an operation added to SKSIM_OPERATION_LIST is
// accepted there at once. The name is the list's identifier turned into a string literal, so the
// pointer stays valid for the whole program.
const char *operationName(uint32_t ordinal)
{
    switch (ordinal) {
#define SKSIM_OPERATION_CASE(name, ordinal) \
    case ordinal:                           \
        return #name;
        SKSIM_OPERATION_LIST(SKSIM_OPERATION_CASE)
#undef SKSIM_OPERATION_CASE
    }
    return nullptr;
}

} // namespace sksim
