// SPDX-License-Identifier: Apache-2.0
// config.cpp - parser of the SKARNEL_SIM settings.
#include "config.h"

#include "cardname.h"
#include "skarnel_sim.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace sksim {
namespace {

// Turns settings text such as "rts=1,5;busy=5:2" into changes to a SimConfig, and back into words
// for error messages. applySimSettings cuts the text at ';', finds the key's row in kSettingKeys
// and passes the value to that row's handler, either whole or one ',' entry at a time. The
// handlers share small field parsers, and a false from a handler stops the run at that setting.
// Handlers write straight into the config they are given, so a refusal can leave earlier changes
// behind; parseSimConfig answers that by returning fresh defaults. Settings act from left to
// right, so order can matter.
std::string trimmed(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The result has at least one part: empty text gives a single empty string, and "5:" gives "5" and
// "". Callers rely on this when they read element 0 without checking the size.
std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        size_t end = text.find(separator, begin);
        // When no separator is left, end is npos and the count is far too large, but substr stops
        // at the end of the text, so the last part needs no special case.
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
    // A bare "0x" is too short for this branch, stays decimal and is then refused because of its
    // 'x'. Since the base is always passed to strtoll, "010" is ten and not octal.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
        base = 16;
    }
    // Twelve digits at most keep strtoll from overflowing, as even twelve hexadecimal digits need
    // only 48 bits. The digit test also keeps out what strtoll would skip or ignore, such as a
    // second sign, inner spaces or trailing letters.
    if (digits.empty() || digits.size() > 12
        || !std::all_of(digits.begin(), digits.end(), [base](unsigned char c) {
               return base == 16 ? std::isxdigit(c) : std::isdigit(c);
           }))
        return false;
    // The value is stored before the range check, so callers may use it only after a true return.
    value = std::strtoll(digits.c_str(), nullptr, base) * (negative ? -1 : 1);
    return value >= low && value <= high;
}

// Refuses 31, so a result can index SimConfig::rts directly. The BC fault handlers accept 31 for
// broadcasts and therefore call parseNumber with their own limit.
bool parseRt(const std::string &text, long long &rt)
{
    return parseNumber(text, 0, kRtCount - 1, rt);
}

// Splits a list entry "a" or "a:b"; returns the number of parts, 0 when there are more.
size_t splitPair(const std::string &entry, std::string &first, std::string &second)
{
    // "5:" counts as two parts with an empty second one, which the callers' number parsers then
    // refuse. With more than two parts the outputs are left untouched.
    std::vector<std::string> parts = split(entry, ':');
    if (parts.size() > 2)
        return 0;
    first = parts[0];
    second = parts.size() == 2 ? parts[1] : std::string();
    return parts.size();
}

bool applyList(const std::string &value, SimConfig &config,
               bool (*apply)(const std::string &entry, SimConfig &config))
{
    // An empty list is valid and applies nothing; without this test split would yield one empty
    // entry and the handler would refuse it. An empty entry inside a list, as in "1,,2", does
    // reach the handler.
    if (value.empty())
        return true;
    for (const std::string &entry : split(value, ','))
        if (!apply(entry, config))
            return false;
    return true;
}

// Only adds the bit, so an entry given twice does no harm. Removing the terminals set up earlier
// is left to applyRts.
bool applyPresent(const std::string &entry, SimConfig &config)
{
    long long rt;
    if (!parseRt(entry, rt))
        return false;
    config.rts[rt].behaviour |= SKSIM_RT_PRESENT;
    return true;
}

// Silencing a terminal on one bus also makes it present, so it need not be listed under rts as
// well. The bits add up: an RT given to both silentA and silentB has both silent bits.
template <uint32_t silentBit>
bool applySilent(const std::string &entry, SimConfig &config)
{
    long long rt;
    if (!parseRt(entry, rt))
        return false;
    config.rts[rt].behaviour |= SKSIM_RT_PRESENT | silentBit;
    return true;
}

bool applyStatus(const std::string &entry, SimConfig &config)
{
    std::string rtText, bitsText;
    long long rt, bits;
    if (splitPair(entry, rtText, bitsText) != 2 || !parseRt(rtText, rt)
        || !parseNumber(bitsText, 0, mil1553::kStatusBitMask, bits))
        return false;
    // Replaces the bits instead of adding to them, so the last entry for an RT wins.
    config.rts[rt].statusBits = uint16_t(bits);
    return true;
}

// An optional last field "N": the fault applies to the next N occasions; without it, to all.
bool parseCount(const std::vector<std::string> &fields, size_t index, FaultCount &count)
{
    // `index` may lie beyond the end by more than one, as when applyIllegal asks for field 2 of a
    // lone "RT".
    if (index >= fields.size()) {
        count = FaultCount::kAlways;
        return true;
    }
    long long times;
    // The count must be the last field, which is how surplus fields are refused for callers that
    // do not check the number themselves. Zero is refused too, so a fault cannot be given with no
    // occasions.
    if (index + 1 != fields.size()
        || !parseNumber(fields[index], 1, std::numeric_limits<uint32_t>::max(), times))
        return false;
    count = uint32_t(times);
    return true;
}

// "RT:..." with `fixed` fields after the RT and an optional count after them.
bool splitFaultEntry(const std::string &entry, size_t fixed, std::vector<std::string> &fields,
                     long long &rt)
{
    // With one fixed field, "5:20" and "5:20:3" have an accepted length, while "5" and "5:20:3:1"
    // do not. On success the fixed fields can be read without another size check, and the optional
    // count is at index 1 + fixed.
    fields = split(entry, ':');
    return fields.size() >= 1 + fixed && fields.size() <= 2 + fixed && parseRt(fields[0], rt);
}

bool parseMicroseconds(const std::string &text, uint32_t low, uint32_t &us)
{
    long long value;
    if (!parseNumber(text, low, kMaxResponseUs, value))
        return false;
    us = uint32_t(value);
    return true;
}

// Gives 0 for A and 1 for B, usable as an index into deadBus or as a bit number. The letters must
// be upper case, and `bus` is not written on failure.
bool parseBus(const std::string &text, size_t &bus)
{
    if (text != "A" && text != "B")
        return false;
    bus = text == "A" ? 0 : 1;
    return true;
}

// "4", "4T" or "4R": subaddress 4 (1-30) in both directions or one; "T", "R": every
// subaddress in one direction; "*": every command.
bool parseCommands(const std::string &text, IllegalCommands &commands)
{
    if (text.empty())
        return false;
    std::string subaddress = text;
    bool receive = true, transmit = true;
    // Strips the direction letter first, so that what remains is a number, "*" or nothing. A lone
    // "T" leaves nothing, which means every subaddress in the transmit direction.
    if (text.back() == 'T' || text.back() == 'R') {
        transmit = text.back() == 'T';
        receive = !transmit;
        subaddress.pop_back();
    }
    uint32_t subaddresses = kAllSubaddresses;
    if (!subaddress.empty() && subaddress != "*") {
        long long number;
        // Subaddresses 0 and 31 are mode codes, which the masks leave out, so neither can be named
        // here.
        if (!parseNumber(subaddress, 1, 30, number))
            return false;
        subaddresses = 1u << number;
    }
    // Adds to the masks already there. For example, "4R" gives 1 << 4 = 0x10 in receive and leaves
    // transmit alone, while "4" sets that bit in both.
    commands.receive |= receive ? subaddresses : 0;
    commands.transmit |= transmit ? subaddresses : 0;
    return true;
}

// `kind` is written only on a match, so parseWordError can try a field here and keep the default
// when it turns out to be something else.
bool parseWordErrorKind(const std::string &text, mil1553::WordError &kind)
{
    static const struct {
        const char *name;
        mil1553::WordError kind;
    } kinds[] = {{"parity", mil1553::WordError::Parity},
                 {"manchester", mil1553::WordError::Manchester},
                 {"sync", mil1553::WordError::Sync}};
    for (const auto &known : kinds)
        if (text == known.name) {
            kind = known.kind;
            return true;
        }
    return false;
}

// `firstWord` (the status word of a response, the command of the BC's words), "last" or
// "dataK" (K 0-31).
bool parseWordPlace(const std::string &text, const char *firstWord, uint16_t &word)
{
    // Data words are stored one higher, since 0 is the status or command word: "data0" becomes 1
    // and "data31" becomes 32. The substr(4) is reached only once the text is known to start with
    // "data", so it cannot run past the end.
    long long index;
    if (text == firstWord)
        word = kStatusWord;
    else if (text == "last")
        word = kLastWord;
    else if (text.compare(0, 4, "data") == 0
             && parseNumber(text.substr(4), 0, kMaxDataWords - 1, index))
        word = uint16_t(index + 1);
    else
        return false;
    return true;
}

bool applyBusy(const std::string &entry, SimConfig &config)
{
    std::vector<std::string> fields;
    long long rt;
    // The order of the && matters: `rt` has a value fit for indexing only once splitFaultEntry has
    // succeeded.
    return splitFaultEntry(entry, 0, fields, rt) && parseCount(fields, 1, config.rts[rt].busy);
}

// "RT[:COMMANDS][:N]"; entries for one RT add their commands.
bool applyIllegal(const std::string &entry, SimConfig &config)
{
    // The second field is always read as commands, never as a count: "5:3" makes subaddress 3
    // illegal, and limiting all commands to three occasions takes "5:*:3".
    std::vector<std::string> fields = split(entry, ':');
    long long rt;
    if (fields.size() > 3 || !parseRt(fields[0], rt))
        return false;
    // One count serves all the commands gathered for an RT, and the last entry sets it. After
    // "5:4R:2,5:6T" the masks are receive 0x10 and transmit 0x40, and both apply on every occasion
    // because the second entry gives no count.
    CountedFault<IllegalCommands> &illegal = config.rts[rt].illegal;
    return parseCommands(fields.size() > 1 ? fields[1] : "*", illegal.value)
           && parseCount(fields, 2, illegal.count);
}

bool applyResponse(const std::string &entry, SimConfig &config)
{
    std::vector<std::string> fields;
    long long rt;
    if (!splitFaultEntry(entry, 1, fields, rt))
        return false;
    CountedFault<uint32_t> &response = config.rts[rt].responseUs;
    return parseMicroseconds(fields[1], kMinResponseUs, response.value)
           && parseCount(fields, 2, response.count);
}

// "+n" or "n" more words, "-n" fewer.
bool parseExtraWords(const std::string &text, int32_t &extraWords)
{
    // The plus is removed because parseNumber knows only the minus sign. The lower limit then
    // becomes 1, which refuses "+-3". Zero is refused in either form, as it would be no error in
    // the word count.
    const bool plus = !text.empty() && text[0] == '+';
    long long extra;
    if (!parseNumber(plus ? text.substr(1) : text, plus ? 1 : -kMaxDataWords, kMaxSurplusWords,
                     extra)
        || extra == 0)
        return false;
    extraWords = int32_t(extra);
    return true;
}

bool applyWordCount(const std::string &entry, SimConfig &config)
{
    std::vector<std::string> fields;
    long long rt;
    if (!splitFaultEntry(entry, 1, fields, rt))
        return false;
    CountedFault<int32_t> &wordCount = config.rts[rt].wordCountError;
    return parseExtraWords(fields[1], wordCount.value) && parseCount(fields, 2, wordCount.count);
}

// "RT:±n[:N]", RT 0-31: the BC sends n data words more or fewer.
bool applyBcWordCount(const std::string &entry, SimConfig &config)
{
    std::vector<std::string> fields = split(entry, ':');
    long long rt;
    // The limit is kRtCount itself, one more than parseRt allows, since wordCountError has an
    // extra element for messages to the broadcast address. This is also why splitFaultEntry cannot
    // be used here.
    if (fields.size() < 2 || fields.size() > 3 || !parseNumber(fields[0], 0, kRtCount, rt))
        return false;
    CountedFault<int32_t> &wordCount = config.bc.wordCountError[rt];
    return parseExtraWords(fields[1], wordCount.value) && parseCount(fields, 2, wordCount.count);
}

bool applyWrongAddress(const std::string &entry, SimConfig &config)
{
    std::vector<std::string> fields;
    long long rt, address;
    // The terminal's own address is refused because it would change nothing. 31 is accepted as the
    // wrong address although no RT can have it. The comparison comes last since both numbers must
    // have been parsed by then.
    if (!splitFaultEntry(entry, 1, fields, rt) || !parseNumber(fields[1], 0, 31, address)
        || address == rt)
        return false;
    CountedFault<uint16_t> &statusAddress = config.rts[rt].statusAddress;
    statusAddress.value = uint16_t(address);
    return parseCount(fields, 2, statusAddress.count);
}

// "[BUS][:KIND][:WORD][:N]" from fields[1] on, each field optional but in this order; word 0
// is named `firstWord`.
bool parseWordError(const std::vector<std::string> &fields, const char *firstWord,
                    CountedFault<WordErrorPlace> &wordError)
{
    // `next` advances only when a field is recognised, so an unrecognised one is offered to the
    // following parser and at last to parseCount. "5:B:last:2" gives bus B, the default kind, the
    // last word and a count of 2. "5:parity:A" is refused: the bus comes too late and "A" is no
    // count.
    size_t next = 1;
    size_t bus;
    if (next < fields.size() && parseBus(fields[next], bus)) {
        // Replaces the default mask of both buses with a single bit: A gives 1 and B gives 2.
        wordError.value.buses = uint8_t(1u << bus);
        ++next;
    }
    if (next < fields.size() && parseWordErrorKind(fields[next], wordError.value.kind))
        ++next;
    if (next < fields.size() && parseWordPlace(fields[next], firstWord, wordError.value.word))
        ++next;
    return parseCount(fields, next, wordError.count);
}

// "RT[:BUS][:KIND][:WORD][:N]"; "RT:N" as before.
bool applyWordError(const std::string &entry, SimConfig &config)
{
    std::vector<std::string> fields = split(entry, ':');
    long long rt;
    if (fields.size() > 5 || !parseRt(fields[0], rt))
        return false;
    // Parsed into a local first, so a refused entry leaves the RT's earlier word error as it was.
    // A new entry replaces the old one whole, and omitted fields return to their defaults instead
    // of keeping earlier values.
    CountedFault<WordErrorPlace> wordError;
    if (!parseWordError(fields, "status", wordError))
        return false;
    config.rts[rt].wordError = wordError;
    return true;
}

// "RT[:BUS][:KIND][:WORD][:N]", RT 0-31, WORD "command" (the default), "last" or "dataK".
bool applyBcWordError(const std::string &entry, SimConfig &config)
{
    std::vector<std::string> fields = split(entry, ':');
    long long rt;
    if (fields.size() > 5 || !parseNumber(fields[0], 0, kRtCount, rt))
        return false;
    CountedFault<WordErrorPlace> wordError;
    // WordErrorPlace defaults to the last word, so the command has to be set before parsing for an
    // entry that names no word.
    wordError.value.word = kCommandWord;
    if (!parseWordError(fields, "command", wordError))
        return false;
    config.bc.wordError[rt] = wordError;
    return true;
}

// "RT:WORD": the vector word or built-in-test word of mode codes 16 and 19.
template <uint16_t RtConfig::*modeWord>
bool applyModeWord(const std::string &entry, SimConfig &config)
{
    std::string rtText, wordText;
    long long rt, word;
    if (splitPair(entry, rtText, wordText) != 2 || !parseRt(rtText, rt)
        || !parseNumber(wordText, 0, 0xFFFF, word))
        return false;
    // The member to write is a template argument, which gives vectorWord and bitWord each a plain
    // function of the type that SettingKey::apply needs.
    config.rts[rt].*modeWord = uint16_t(word);
    return true;
}

bool applyBusDead(const std::string &entry, SimConfig &config)
{
    std::vector<std::string> fields = split(entry, ':');
    size_t bus;
    // `bus` is read only after parseBus has set it. The count goes directly into that bus's
    // element, so a later entry for the same bus replaces an earlier one.
    return fields.size() <= 2 && parseBus(fields[0], bus)
           && parseCount(fields, 1, config.bc.deadBus[bus]);
}

bool applyFault(const std::string &entry, SimConfig &config)
{
    std::string ordinalText, statusText;
    long long ordinal, status;
    // The ranges come before the lookups so that the casts to uint32_t and int16_t lose nothing;
    // otherwise a large number could wrap round to a known ordinal or status.
    if (splitPair(entry, ordinalText, statusText) != 2
        || !parseNumber(ordinalText, 0, std::numeric_limits<uint32_t>::max(), ordinal)
        || !operationName(uint32_t(ordinal))
        || !parseNumber(statusText, std::numeric_limits<int16_t>::min(), -1, status)
        || !isFailureStatus(int16_t(status)))
        return false;
    // Entries are appended, not merged, so several for one ordinal are all kept in the order
    // given.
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
    // Room for the backslash, three octal digits and the terminating null. Three digits are enough
    // because an unsigned char is at most octal 377; byte 0xB1 becomes \261.
    char octal[5];
    std::snprintf(octal, sizeof octal, "\\%03o", c);
    return octal;
}

bool applyChannels(const std::string &value, SimConfig &config)
{
    long long channels;
    if (!parseNumber(value, 1, kMaxChannels, channels))
        return false;
    config.channels = int(channels);
    return true;
}

bool applyCard(const std::string &value, SimConfig &config)
{
    // Names a separate card, so that programs or test runs side by side do not share one.
    if (!isCardName(value))
        return false;
    config.card = value;
    return true;
}

bool applyRecord(const std::string &value, SimConfig &config)
{
    // A Chapter 10 recording of the card's traffic, made inside this process.
    config.record = value;
    return !value.empty();
}

// The list replaces the set of terminals, including the default one, and "rts=" leaves none.
// Clearing the whole behaviour word also drops the silent bits: "silentA=5;rts=5" ends with RT 5
// answering on both buses, while "rts=5;silentA=5" keeps it silent on A.
bool applyRts(const std::string &value, SimConfig &config)
{
    for (RtConfig &rt : config.rts)
        rt.behaviour = 0;
    return applyList(value, config, applyPresent);
}

bool applyTimeout(const std::string &value, SimConfig &config)
{
    // The longest timeout is kMaxResponseUs, the same limit as for a response time, because
    // parseMicroseconds applies it to both.
    return parseMicroseconds(value, kMinTimeoutUs, config.bc.timeoutUs);
}

bool applyStatusMask(const std::string &value, SimConfig &config)
{
    long long mask;
    // One bit outside kMaskableStatusBits refuses the whole mask instead of being dropped. The
    // message error and broadcast received bits are among those that cannot be given.
    if (!parseNumber(value, 0, 0xFFFF, mask) || (mask & ~kMaskableStatusBits))
        return false;
    config.bc.statusMask = uint16_t(mask);
    return true;
}

// Every key, in the order the docs and the error text list them.
constexpr SettingKey kSettingKeys[] = {
    {"card", "NAME", SettingForm::Value, applyCard, false},
    {"channels", "N", SettingForm::Value, applyChannels, false},
    {"record", "FILE.ch10", SettingForm::Value, applyRecord, false},
    {"rts", "RT,...", SettingForm::Value, applyRts, true},
    {"silentA", "RT", SettingForm::List, applySilent<SKSIM_RT_SILENT_A>, true},
    {"silentB", "RT", SettingForm::List, applySilent<SKSIM_RT_SILENT_B>, true},
    {"status", "RT:BITS", SettingForm::List, applyStatus, true},
    {"worderror", "RT[:BUS][:KIND][:WORD][:N]", SettingForm::List, applyWordError, true},
    {"busy", "RT[:N]", SettingForm::List, applyBusy, true},
    {"illegal", "RT[:COMMANDS][:N]", SettingForm::List, applyIllegal, true},
    {"response", "RT:US[:N]", SettingForm::List, applyResponse, true},
    {"wordcount", "RT:\u00B1n[:N]", SettingForm::List, applyWordCount, true},
    {"wrongaddress", "RT:ADDRESS[:N]", SettingForm::List, applyWrongAddress, true},
    {"busdead", "BUS[:N]", SettingForm::List, applyBusDead, true},
    {"bcworderror", "RT[:BUS][:KIND][:WORD][:N]", SettingForm::List, applyBcWordError, true},
    {"bcwordcount", "RT:\u00B1n[:N]", SettingForm::List, applyBcWordCount, true},
    {"vector", "RT:WORD", SettingForm::List, applyModeWord<&RtConfig::vectorWord>, true},
    {"bitword", "RT:WORD", SettingForm::List, applyModeWord<&RtConfig::bitWord>, true},
    {"fail", "ORDINAL:STATUS", SettingForm::List, applyFault, true},
    {"timeout", "US", SettingForm::Value, applyTimeout, true},
    {"statusmask", "BITS", SettingForm::Value, applyStatusMask, true},
};

// Keys must match exactly, including case. The returned row lies in a constant table, so the
// pointer stays valid.
const SettingKey *findKey(const std::string &key)
{
    for (const SettingKey &row : kSettingKeys)
        if (key == row.key)
            return &row;
    return nullptr;
}

// An empty value is thus judged by form: a list accepts it as no entries, while a single value
// goes to its handler, which may refuse it.
bool applySetting(const SettingKey &row, const std::string &value, SimConfig &config)
{
    return row.form == SettingForm::List ? applyList(value, config, row.apply)
                                         : row.apply(value, config);
}

// "card, channels, ...": every key there is.
std::string keyList()
{
    std::string keys;
    for (const SettingKey &row : kSettingKeys)
        keys += (keys.empty() ? "" : ", ") + std::string(row.key);
    return keys;
}

} // namespace

// RTs 1 and 3 exist unless an rts setting says otherwise. Fault settings such as busy do not make
// a terminal present; only rts, silentA and silentB set that bit.
std::array<RtConfig, kRtCount> SimConfig::defaultRts()
{
    std::array<RtConfig, kRtCount> rts {};
    rts[1].behaviour = SKSIM_RT_PRESENT;
    rts[3].behaviour = SKSIM_RT_PRESENT;
    return rts;
}

SimConfig parseSimConfig(const char *text)
{
    SimConfig config;
    SettingsError error;
    // Null text succeeds without changes, so an unset variable yields the defaults. AtStart also
    // admits the keys that a running card refuses.
    if (applySimSettings(text, SettingsUse::AtStart, config, error))
        return config;
    // All or nothing: the settings before the malformed one do not apply either.
    SimConfig defaults;
    defaults.badSetting = error.setting;
    defaults.badReason = error.reason;
    return defaults;
}

bool applySimSettings(const char *text, SettingsUse use, SimConfig &config, SettingsError &error)
{
    if (!text)
        return true;
    for (const std::string &setting : split(text, ';')) {
        // Lets a trailing ';' or a doubled one pass.
        if (setting.empty())
            continue;
        const size_t equals = setting.find('=');
        // Without a '=', equals is npos and substr takes the whole setting as the key, so a known
        // key on its own is reported as malformed and not as unknown. Only the first '='
        // separates, so a record file name may contain another one, but not a ';'.
        const SettingKey *row = findKey(trimmed(setting.substr(0, equals)));
        // This check comes before the handler runs, so a refused card, channels or record setting
        // leaves the running card's values alone. An unknown key has no row and falls through to
        // the error below.
        if (row && !row->live && equals != std::string::npos
            && use == SettingsUse::WhileRunning) {
            error = {setting, "can only be given when the card starts, in SKARNEL_SIM"};
            return false;
        }
        const std::string value = equals == std::string::npos ? std::string()
                                                               : trimmed(setting.substr(equals + 1));
        // The test for '=' is needed besides the handler's verdict because an empty list is valid:
        // "busy=" passes and changes nothing, whereas "busy" alone is refused.
        if (!row || !applySetting(*row, value, config) || equals == std::string::npos) {
            error = {setting, row ? std::string("is malformed")
                                  : "has an unknown key; the keys are " + keyList()};
            return false;
        }
    }
    return true;
}

// Hands out a view of the constant table, not a copy, so the caller owns nothing and may keep it.
SettingKeys settingKeys()
{
    return {kSettingKeys, std::size(kSettingKeys)};
}

std::string valueSyntax(const SettingKey &row)
{
    return std::string(row.grammar) + (row.form == SettingForm::List ? ",..." : "");
}

std::string printableSetting(const std::string &setting)
{
    constexpr size_t kMaxShown = 64;
    std::string shown;
    size_t used = 0;
    for (; used < setting.size(); ++used) {
        const std::string escape = escaped(static_cast<unsigned char>(setting[used]));
        // The limit counts characters as shown, and an escape is added whole or not at all. After
        // 63 plain characters a newline would need two more and make 65, so the text stops at 63
        // and "..." follows the closing quote.
        if (shown.size() + escape.size() > kMaxShown)
            break;
        shown += escape;
    }
    return '"' + shown + '"' + (used < setting.size() ? "..." : "");
}

// The cases are generated from SK_STATUS_LIST, so a status added there is known here and to
// isFailureStatus without further edits. A value listed twice would not compile, as case labels
// must differ.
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

// Being in the list is not enough: zero and positive statuses are refused even when they have a
// text. The fail setting relies on this to accept only known failures.
bool isFailureStatus(int16_t status)
{
    return status < 0 && builtinStatusText(status);
}

// Null doubles as the test for an unknown ordinal, which applyFault uses. The returned names are
// string literals made from the list's identifiers, so they need no freeing.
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
