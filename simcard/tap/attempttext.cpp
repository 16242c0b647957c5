// attempttext.cpp - analyzer text of bus attempts.
#include "attempttext.h"

#include "skarnel.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace sksim::tap {
namespace {

const char *formatErrorName(WordError kind)
{
    switch (kind) {
    case WordError::Parity:
        return "parity";
    case WordError::Manchester:
        return "manchester";
    case WordError::Sync:
        return "sync";
    case WordError::None:
        break;
    }
    return "format";
}

bool isDataWord(const Attempt &attempt, unsigned index)
{
    return index > 0 && index != attempt.statusIndex;
}

constexpr uint64_t kWordUs = 20;
constexpr uint32_t kMidParityToMidSyncTenths = 20;    // half a bit of parity, 1.5 of sync
constexpr uint16_t kMinResponseTenths = 40;
constexpr uint16_t kMaxResponseTenths = 120;

// Where the attempt's last word left the bus, in 0.1 us of virtual time. That is its end
// unless the BC waited out a no-response timeout after it: then the BC's words ran back to
// back from the command, and an RT's status word that came (the transmitting RT of an RT to
// RT transfer) came a response time after them, its data words back to back after it.
uint64_t lastWordEndTenthsUs(const Attempt &attempt)
{
    const unsigned count = std::min<unsigned>(attempt.wordCount, kMaxAttemptWords);
    if (attempt.lateIndex < count && attempt.lateEndUs > attempt.endUs)
        return 10 * attempt.lateEndUs;
    if (!(attempt.errors & SK_BSW_NO_RESPONSE))
        return 10 * attempt.endUs;
    const uint64_t startTenths = 10 * attempt.startUs;
    if (attempt.statusIndex >= count)
        return startTenths + 10 * kWordUs * count;
    const uint64_t statusTenths = startTenths + 10 * kWordUs * attempt.statusIndex
                                  + attempt.responseTenthsUs - kMidParityToMidSyncTenths;
    return statusTenths + 10 * kWordUs * (count - attempt.statusIndex);
}

} // namespace

std::string errorNames(const Attempt &attempt)
{
    static const struct {
        uint16_t bit;
        const char *name;
    } names[] = {
        {SK_BSW_NO_RESPONSE, "no-response"}, {SK_BSW_FORMAT_ERROR, nullptr},
        {SK_BSW_ADDR_MISMATCH, "addr-mismatch"}, {SK_BSW_WORD_COUNT, "word-count"},
        {SK_BSW_MSG_ERROR, "msg-error"}, {SK_BSW_STATUS_SET, "status-set"},
        {SK_BSW_LOOPBACK, "loopback"},
    };
    std::string text;
    uint16_t rest = attempt.errors;
    for (const auto &entry : names) {
        if (!(rest & entry.bit))
            continue;
        rest &= uint16_t(~entry.bit);
        text += text.empty() ? "" : ",";
        text += entry.name ? entry.name : formatErrorName(attempt.wordError);
    }
    if (rest) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%04X", rest);
        text += (text.empty() ? "" : ",") + std::string(hex);
    }
    return text;
}

std::string commandText(uint16_t command)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d-%c-%02d-%02d", commandRt(command),
                  commandTransmits(command) ? 'T' : 'R', commandSubaddress(command),
                  commandWordCount(command));
    return text;
}

std::string busName(uint8_t bus)
{
    return bus == 0 ? "A" : bus == 1 ? "B" : "?";
}

unsigned dataWordCount(const Attempt &attempt)
{
    unsigned count = 0;
    for (unsigned i = 0; i < attempt.wordCount && i < unsigned(kMaxAttemptWords); ++i)
        count += isDataWord(attempt, i);
    return count;
}

uint64_t busTimeUs(const Attempt &attempt)
{
    return kWordUs * std::min<uint64_t>(attempt.wordCount, kMaxAttemptWords);
}

uint32_t gapTenthsUs(const Attempt &attempt)
{
    if (attempt.gapUs == 0)
        return 0;
    const uint64_t nextCommandTenths = 10 * (attempt.endUs + attempt.gapUs);
    const uint64_t lastWordEndTenths = lastWordEndTenthsUs(attempt);
    if (nextCommandTenths < lastWordEndTenths)
        return 0;
    return uint32_t(std::min<uint64_t>(nextCommandTenths - lastWordEndTenths + kMidParityToMidSyncTenths,
                                       UINT32_MAX));
}

std::string tenthsText(uint32_t tenths)
{
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

bool responseOutsideStandard(const Attempt &attempt)
{
    return attempt.responseTenthsUs
           && (attempt.responseTenthsUs < kMinResponseTenths || attempt.responseTenthsUs > kMaxResponseTenths);
}

std::string attemptHeader()
{
    return "          time  bus  ch  command          status  wc   resp      gap  errors";
}

std::string attemptLine(const Attempt &attempt, bool verbose)
{
    const uint64_t startNs = attemptStartNs(attempt);
    const uint16_t command = attempt.wordCount > 0 ? attempt.words[0] : 0;
    char status[8] = "----";
    if (attempt.statusIndex < attempt.wordCount && attempt.statusIndex < kMaxAttemptWords)
        std::snprintf(status, sizeof status, "%04X", attempt.words[attempt.statusIndex]);
    const std::string response = attempt.responseTenthsUs ? tenthsText(attempt.responseTenthsUs) : "-";
    const uint32_t gap = gapTenthsUs(attempt);
    std::string notes = errorNames(attempt);
    auto note = [&notes](const std::string &text) { notes += (notes.empty() ? "" : "  ") + text; };
    if (responseOutsideStandard(attempt))
        note(attempt.responseTenthsUs < kMinResponseTenths ? "resp<4us" : "resp>12us");
    if (attempt.retry)
        note("retry " + std::to_string(attempt.retry));

    char line[160];
    std::snprintf(line, sizeof line, "%7" PRIu64 ".%06" PRIu64 "   %s  %3u  %04X %s  %-6s  %2u  %5s  %7s%s%s",
                  startNs / 1000000000u, startNs % 1000000000u / 1000u,
                  busName(attempt.bus).c_str(), attempt.channel, command,
                  commandText(command).c_str(), status, dataWordCount(attempt), response.c_str(),
                  gap ? tenthsText(gap).c_str() : "-", notes.empty() ? "" : "  ", notes.c_str());
    std::string text = line;
    if (!verbose)
        return text;
    // No line ends in a blank, which would only trouble a comparison of lines.
    auto endLine = [&text] {
        while (text.back() == ' ')
            text.pop_back();
    };
    unsigned column = 0;
    for (unsigned i = 0; i < attempt.wordCount && i < unsigned(kMaxAttemptWords); ++i) {
        if (!isDataWord(attempt, i))
            continue;
        if (column++ % 8 == 0) {
            endLine();
            text += "\n               ";
        }
        char word[8];
        std::snprintf(word, sizeof word, " %04X%c", attempt.words[i],
                      i == attempt.badWordIndex ? '*' : ' ');
        text += word;
    }
    endLine();
    return text;
}

} // namespace sksim::tap
