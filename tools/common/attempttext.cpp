// SPDX-License-Identifier: Apache-2.0
// attempttext.cpp - the analyzer's text of bus attempts.
#include "attempttext.h"

#include "blockstatus.h"
#include "modecodes.h"
#include "skarnel.h"
#include "timing.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace analyzer {

using namespace mil1553;

namespace {

// Turns one recorded bus attempt into text without keeping any state. wordRole() sorts the words
// into commands, statuses and data by their index, and the data count and the verbose dump both
// rest on it. attemptLine() prints the fixed columns first, then appends the notes: the transmit
// command or mode code, errors, response times, retry and schedule marks.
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
    return wordRole(attempt, index) == WordRole::Data;
}

std::string statusText(const Attempt &attempt, uint16_t index)
{
    char text[8] = "----";
    // The index must lie within both the attempt's count and the array's capacity; otherwise the
    // dashes stay.
    if (index < attempt.wordCount && index < kMaxAttemptWords)
        std::snprintf(text, sizeof text, "%04X", attempt.words[index]);
    return text;
}

std::string responseText(uint16_t tenthsUs)
{
    // Zero stands for no measured response, so it is never printed as a time.
    return tenthsUs ? tenthsText(tenthsUs) : std::string("-");
}

// "resp<4us" or "resp>12us" for a response time of the attempt outside the standard's, else
// empty.
std::string responseNote(const Attempt &attempt)
{
    for (const uint16_t tenths : {attempt.responseTenthsUs, attempt.secondResponseTenthsUs}) {
        // Zero is skipped here, being no response rather than a fast one. The limits themselves
        // pass: with 4.0 to 12.0 us allowed, 39 tenths gives "resp<4us", 121 gives "resp>12us",
        // and 40 and 120 give nothing. The first time outside the range decides the note.
        if (tenths && tenths < kMinResponseTenthsUs)
            return "resp<" + std::to_string(kMinResponseTenthsUs / 10) + "us";
        if (tenths > kMaxResponseTenthsUs)
            return "resp>" + std::to_string(kMaxResponseTenthsUs / 10) + "us";
    }
    return {};
}

} // namespace

WordRole wordRole(const Attempt &attempt, unsigned index)
{
    if (index == 0 || index == transmitCommandIndex(attempt))
        return WordRole::Command;
    if (index == attempt.statusIndex || index == attempt.secondStatusIndex)
        return WordRole::Status;
    return WordRole::Data;
}

const char *modeCodeName(uint16_t code)
{
    return code < mil1553::kModeCodeCount ? mil1553::modeCode(code).name : "reserved";
}

uint16_t transmitCommandIndex(const Attempt &attempt)
{
    // The second word has to be present, because callers use the result to index words.
    return isRtToRt(attempt) && attempt.wordCount > 1 ? 1 : kNoWord;
}

unsigned commandWords(const Attempt &attempt, uint16_t commands[2])
{
    // The array needs room for two, but the second element is written only for RT to RT.
    commands[0] = sentCommand(attempt);
    if (!isRtToRt(attempt))
        return 1;
    commands[1] = attempt.words[1];
    return 2;
}

std::vector<std::string> errorNameList(const Attempt &attempt)
{
    // The kind of a bad word belongs to the BC's word when the BC sent it bad.
    const bool bcWordBad = attempt.flags & kBcWordBad;
    std::vector<std::string> names;
    // Holds the bits not yet named. A row without a title leaves its bit here, so that bit ends up
    // in the hex remainder.
    uint16_t rest = attempt.errors;
    for (const BlockStatusBit &row : kBlockStatusBits) {
        if (!(rest & row.bit) || !row.title)
            continue;
        rest &= uint16_t(~row.bit);
        // A row without a name is the format error, whose kind comes from wordError. With a parity
        // error this gives "parity", but "format" plus a later "bc-parity" when the BC's own word
        // was bad.
        names.push_back(row.name ? row.name
                                 : bcWordBad ? "format" : formatErrorName(attempt.wordError));
    }
    if (rest) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%04X", rest);
        names.push_back(hex);
    }
    if (bcWordBad)
        names.push_back(std::string("bc-") + formatErrorName(attempt.wordError));
    if (attempt.flags & kBcWordCount)
        names.push_back("bc-word-count");
    if (attempt.flags & kGarbled)
        names.push_back("garbled");
    if (attempt.lateIndex != kNoWord)
        names.push_back("late");
    return names;
}

std::string errorNames(const Attempt &attempt)
{
    std::string text;
    for (const std::string &name : errorNameList(attempt))
        text += (text.empty() ? "" : ",") + name;
    return text;
}

std::string commandText(uint16_t command)
{
    char text[24];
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

uint32_t gapTenthsUs(const Attempt &attempt)
{
    if (attempt.gapUs == 0)
        return 0;
    const uint64_t nextCommandTenths = 10 * (attempt.endUs + attempt.gapUs);
    const uint64_t lastWordEndTenths = lastWordEndTenthsUs(attempt);
    // The times are unsigned, so a next command before the last word's end would wrap to a huge
    // gap.
    if (nextCommandTenths < lastWordEndTenths)
        return 0;
    // With the next command at 10040 tenths and the last word ending at 10000, the silence is 40;
    // the 2 us of the standard's measure make it 60, shown as "6.0". Longer gaps are capped to fit
    // the return type.
    return uint32_t(std::min<uint64_t>(
        nextCommandTenths - lastWordEndTenths + mil1553::kMeasureBeyondSilenceTenthsUs,
        UINT32_MAX));
}

std::string tenthsText(uint32_t tenths)
{
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

bool responseOutsideStandard(const Attempt &attempt)
{
    for (const uint16_t tenths : {attempt.responseTenthsUs, attempt.secondResponseTenthsUs})
        if (tenths && !responseWithinStandard(tenths))
            return true;
    return false;
}

std::string standardResponseRange()
{
    return tenthsText(kMinResponseTenthsUs) + "-" + tenthsText(kMaxResponseTenthsUs);
}

std::string attemptHeader()
{
    // The titles must stay in step with the field widths of the format string in attemptLine().
    return "          time  bus  ch  command          status  wc   resp      gap  errors";
}

std::string attemptLine(const Attempt &attempt, bool verbose)
{
    const uint64_t startNs = attemptStartNs(attempt);
    const uint16_t command = sentCommand(attempt);
    std::string notes;
    auto note = [&notes](const std::string &text) {
        // Empty texts are dropped here, so callers can pass errorNames() and responseNote()
        // unchecked.
        if (!text.empty())
            notes += "  " + text;
    };
    const uint16_t transmitCommand = transmitCommandIndex(attempt);
    if (transmitCommand != kNoWord) {
        char text[24];
        std::snprintf(text, sizeof text, "tx %04X ", attempt.words[transmitCommand]);
        note(text + commandText(attempt.words[transmitCommand]));
        if (attempt.msgType == SK_TYPE_RT_TO_RT)
            note("rx " + statusText(attempt, attempt.secondStatusIndex) + " "
                 + responseText(attempt.secondResponseTenthsUs));
    } else if (attempt.wordCount > 0 && isModeCommand(command)) {
        // In a mode command the word count field carries the mode code: 0x0C02 has 2 there,
        // "transmit status word".
        note(std::string("mode ") + modeCodeName(commandWordCount(command)));
    }
    note(errorNames(attempt));
    if (!reachedBus(attempt))
        note("not on the bus");
    note(responseNote(attempt));
    if (attempt.retry)
        note("retry " + std::to_string(attempt.retry));
    // Several marks can apply to one attempt; they appear in table order.
    for (const ScheduleMark &mark : kScheduleMarks)
        if (mark.applies(attempt))
            note(mark.name);

    const uint32_t gap = gapTenthsUs(attempt);
    char line[112];
    // Time is cut to whole microseconds, not rounded: 3805123456789 ns prints as 3805.123456. The
    // strings behind the c_str() calls live until the call ends.
    std::snprintf(line, sizeof line, "%7" PRIu64 ".%06" PRIu64 "   %s  %3u  %04X %s  %-6s  %2u  %5s  %7s",
                  startNs / 1000000000u, startNs % 1000000000u / 1000u,
                  busName(attempt.bus).c_str(), attempt.channel, command,
                  commandText(command).c_str(), statusText(attempt, attempt.statusIndex).c_str(),
                  dataWordCount(attempt), responseText(attempt.responseTenthsUs).c_str(),
                  gap ? tenthsText(gap).c_str() : "-");
    std::string text = line + notes;
    if (!verbose)
        return text;
    // No line ends in a blank, which would only trouble a comparison of lines.
    auto endLine = [&text] {
        // The loop needs no check for empty text, since the fixed columns always leave something
        // that is not a blank.
        while (text.back() == ' ')
            text.pop_back();
    };
    unsigned column = 0;
    for (unsigned i = 0; i < attempt.wordCount && i < unsigned(kMaxAttemptWords); ++i) {
        if (!isDataWord(attempt, i))
            continue;
        // Counts data words rather than word indexes, so command and status words in between do
        // not shift the rows; the ninth data word opens the second row.
        if (column++ % 8 == 0) {
            endLine();
            text += "\n               ";
        }
        char word[8];
        // A word both bad and late shows only "*". The blank for an unmarked word keeps the
        // columns aligned.
        std::snprintf(word, sizeof word, " %04X%c", attempt.words[i],
                      i == attempt.badWordIndex ? '*' : isLateWord(attempt, i) ? '+' : ' ');
        text += word;
    }
    endLine();
    return text;
}

} // namespace analyzer
