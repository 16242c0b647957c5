// SPDX-License-Identifier: Apache-2.0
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
    // There is no default case, so a compiler can warn when a new kind is not handled. None falls
    // through to the general word "format".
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
    // The dashes stay when the index lies beyond the recorded words, as it does when no status
    // word came. Four hex digits and the final zero fit in the buffer.
    char text[8] = "----";
    if (index < attempt.wordCount && index < kMaxAttemptWords)
        std::snprintf(text, sizeof text, "%04X", attempt.words[index]);
    return text;
}

std::string responseText(uint16_t tenthsUs)
{
    // A time of 0 means that no response was measured and prints as a dash; 83 prints as "8.3".
    return tenthsUs ? tenthsText(tenthsUs) : std::string("-");
}

void addName(std::string &text, const std::string &name)
{
    text += (text.empty() ? "" : ",") + name;
}

// A 1553 word is 20 bits long and the bus runs at 1 Mbit/s, so one word takes 20 us.
constexpr uint64_t kWordUs = 20;
constexpr uint32_t kMidParityToMidSyncTenths = 20;    // half a bit of parity, 1.5 of sync
// Response times are in tenths of a microsecond, so these limits are 4.0 and 12.0 us.
constexpr uint16_t kMinResponseTenths = 40;
constexpr uint16_t kMaxResponseTenths = 120;

// "resp<4us" or "resp>12us" for a response time of the attempt outside the standard's, else null.
const char *responseNote(const Attempt &attempt)
{
    // Zero is skipped as no response. The limits themselves pass: 40 and 120 give no note, 39 and
    // 121 do. If both responses are out of range, the first one decides the note.
    for (const uint16_t tenths : {attempt.responseTenthsUs, attempt.secondResponseTenthsUs}) {
        if (tenths && tenths < kMinResponseTenths)
            return "resp<4us";
        if (tenths > kMaxResponseTenths)
            return "resp>12us";
    }
    return nullptr;
}

// Where the attempt's last word left the bus, in 0.1 us of virtual time. That is its end
// unless the BC waited out a no-response timeout after it: then the BC's words ran back to
// back from the command, and an RT's status word that came (the transmitting RT of an RT to
// RT transfer) came a response time after them, its data words back to back after it.
uint64_t lastWordEndTenthsUs(const Attempt &attempt)
{
    // wordCount is capped because it may exceed the number of words the record holds.
    const unsigned count = std::min<unsigned>(attempt.wordCount, kMaxAttemptWords);
    // A late word counts only if it was recorded and ended after the attempt did.
    if (attempt.lateIndex < count && attempt.lateEndUs > attempt.endUs)
        return 10 * attempt.lateEndUs;
    if (!(attempt.errors & SK_BSW_NO_RESPONSE))
        return 10 * attempt.endUs;
    const uint64_t startTenths = 10 * attempt.startUs;
    // No status word was recorded, so the words ran back to back from the start: 3 words end 600
    // tenths, or 60 us, after it.
    if (attempt.statusIndex >= count)
        return startTenths + 10 * kWordUs * count;
    // The response time runs from mid-parity to mid-sync, 2 us more than the silence between the
    // words, so those 2 us come off. With start 0, the status at index 2 and a response of 80, the
    // status begins at 400 + 80 - 20 = 460 tenths; with 5 words in all, the last ends at 460 + 600
    // = 1060, or 106 us.
    const uint64_t statusTenths = startTenths + 10 * kWordUs * attempt.statusIndex
                                  + attempt.responseTenthsUs - kMidParityToMidSyncTenths;
    return statusTenths + 10 * kWordUs * (count - attempt.statusIndex);
}

} // namespace

WordRole wordRole(const Attempt &attempt, unsigned index)
{
    // Word 0 is the command. For attempts without a transmit command the second comparison is with
    // kNoWord, which matches no recorded word. What is neither command nor status counts as data,
    // so surplus words do too.
    if (index == 0 || index == transmitCommandIndex(attempt))
        return WordRole::Command;
    if (index == attempt.statusIndex || index == attempt.secondStatusIndex)
        return WordRole::Status;
    return WordRole::Data;
}

bool isRtToRt(const Attempt &attempt)
{
    return attempt.msgType == SK_TYPE_RT_TO_RT || attempt.msgType == SK_TYPE_BROADCAST_RT_TO_RT;
}

bool isModeCommand(uint16_t command)
{
    // In a 1553 command word, subaddresses 0 and 31 both say that the word count field holds a
    // mode code.
    const uint16_t subaddress = commandSubaddress(command);
    return subaddress == 0 || subaddress == 31;
}

const char *modeCodeName(uint16_t code)
{
    // Indexed by mode code. Codes 9 to 15 are null, and so are 22 to 31, which have no
    // initialiser; both groups come out as "reserved", as does a code above 31.
    static const char *const names[32] = {
        "dynamic bus control", "synchronize", "transmit status word", "initiate self test",
        "transmitter shutdown", "override transmitter shutdown", "inhibit terminal flag",
        "override inhibit terminal flag", "reset remote terminal", nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, "transmit vector word", "synchronize with data word",
        "transmit last command", "transmit built-in-test word", "selected transmitter shutdown",
        "override selected transmitter shutdown"};
    return code < 32 && names[code] ? names[code] : "reserved";
}

uint16_t transmitCommandIndex(const Attempt &attempt)
{
    // The transmit command follows the receive command at index 1, but an attempt may have ended
    // before it was recorded.
    return isRtToRt(attempt) && attempt.wordCount > 1 ? 1 : kNoWord;
}

unsigned commandWords(const Attempt &attempt, uint16_t commands[2])
{
    commands[0] = sentCommand(attempt);
    // With a return value of 1, commands[1] is not written, so a caller must read only as many
    // entries as the function returns.
    if (!isRtToRt(attempt))
        return 1;
    commands[1] = attempt.words[1];
    return 2;
}

std::string errorNames(const Attempt &attempt)
{
    // The order of the table is the order of the names in the text. The format error has a null
    // name because its name depends on the kind of bad word.
    static const struct {
        uint16_t bit;
        const char *name;
    } names[] = {
        {SK_BSW_NO_RESPONSE, "no-response"}, {SK_BSW_FORMAT_ERROR, nullptr},
        {SK_BSW_ADDR_MISMATCH, "addr-mismatch"}, {SK_BSW_WORD_COUNT, "word-count"},
        {SK_BSW_MSG_ERROR, "msg-error"}, {SK_BSW_STATUS_SET, "status-set"},
        {SK_BSW_LOOPBACK, "loopback"},
    };
    // The kind of a bad word belongs to the BC's word when the BC sent it bad.
    const bool bcWordBad = attempt.flags & kBcWordBad;
    std::string text;
    uint16_t rest = attempt.errors;
    for (const auto &entry : names) {
        if (!(rest & entry.bit))
            continue;
        // Each named bit is taken out of `rest`, so what remains after the loop has no name and is
        // printed in hex.
        rest &= uint16_t(~entry.bit);
        // A parity error in an RT's word gives "parity". If the BC sent the bad word, the error
        // reads "format" and the kind follows below, as in "format,bc-parity".
        addName(text, entry.name ? entry.name
                                 : bcWordBad ? "format" : formatErrorName(attempt.wordError));
    }
    if (rest) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%04X", rest);
        addName(text, hex);
    }
    if (bcWordBad)
        addName(text, std::string("bc-") + formatErrorName(attempt.wordError));
    if (attempt.flags & kBcWordCount)
        addName(text, "bc-word-count");
    if (attempt.flags & kGarbled)
        addName(text, "garbled");
    if (attempt.lateIndex != kNoWord)
        addName(text, "late");
    return text;
}

std::string commandText(uint16_t command)
{
    char text[24];
    // Command 0x0822 gives "01-R-01-02": RT 1, receive, subaddress 1, 2 words.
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
    // Counts the words alone, without response times or gaps: 5 words give 100 us.
    return kWordUs * std::min<uint64_t>(attempt.wordCount, kMaxAttemptWords);
}

uint32_t gapTenthsUs(const Attempt &attempt)
{
    // A gap of 0 gives 0, which attemptLine prints as a dash.
    if (attempt.gapUs == 0)
        return 0;
    const uint64_t nextCommandTenths = 10 * (attempt.endUs + attempt.gapUs);
    const uint64_t lastWordEndTenths = lastWordEndTenthsUs(attempt);
    // A late word can end after the next command began. The subtraction below is unsigned and
    // would wrap to a huge gap.
    if (nextCommandTenths < lastWordEndTenths)
        return 0;
    // The gap is given from mid-parity to mid-sync, like a response time, so 2 us are added to the
    // silence. With endUs 100, gapUs 10 and the last word ending at 100 us, it is 1100 - 1000 + 20
    // = 120 tenths, or 12.0 us. Larger values stop at UINT32_MAX.
    return uint32_t(std::min<uint64_t>(nextCommandTenths - lastWordEndTenths + kMidParityToMidSyncTenths,
                                       UINT32_MAX));
}

std::string tenthsText(uint32_t tenths)
{
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

bool responseOutsideStandard(const Attempt &attempt)
{
    return responseNote(attempt) != nullptr;
}

std::string attemptHeader()
{
    // The headings are placed by hand over the columns of the format string in attemptLine, so a
    // width changed there must be changed here too.
    return "          time  bus  ch  command          status  wc   resp      gap  errors";
}

std::string attemptLine(const Attempt &attempt, bool verbose)
{
    const uint64_t startNs = attemptStartNs(attempt);
    const uint16_t command = sentCommand(attempt);
    std::string notes;
    // Puts two blanks before each note and skips empty ones, so an attempt without errors adds
    // nothing to the line.
    auto note = [&notes](const std::string &text) {
        if (!text.empty())
            notes += "  " + text;
    };
    const uint16_t transmitCommand = transmitCommandIndex(attempt);
    if (transmitCommand != kNoWord) {
        char text[24];
        std::snprintf(text, sizeof text, "tx %04X ", attempt.words[transmitCommand]);
        note(text + commandText(attempt.words[transmitCommand]));
        // Only the plain RT to RT transfer has a second status word, from the receiving RT;
        // receivers of a broadcast do not answer.
        if (attempt.msgType == SK_TYPE_RT_TO_RT)
            note("rx " + statusText(attempt, attempt.secondStatusIndex) + " "
                 + responseText(attempt.secondResponseTenthsUs));
    } else if (attempt.wordCount > 0 && isModeCommand(command)) {
        // For a mode command the word count field holds the mode code.
        note(std::string("mode ") + modeCodeName(commandWordCount(command)));
    }
    note(errorNames(attempt));
    if (!reachedBus(attempt))
        note("not on the bus");
    if (const char *text = responseNote(attempt))
        note(text);
    if (attempt.retry)
        note("retry " + std::to_string(attempt.retry));

    const uint32_t gap = gapTenthsUs(attempt);
    char line[112];
    // The start is split into seconds and microseconds, so 2001500000 ns prints as 2.001500. The
    // fixed columns go through the bounded buffer, while the notes, whose length varies, are
    // appended to a string afterwards.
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
        // The loop ends before the text is empty, because the line always holds other characters
        // than blanks.
        while (text.back() == ' ')
            text.pop_back();
    };
    unsigned column = 0;
    for (unsigned i = 0; i < attempt.wordCount && i < unsigned(kMaxAttemptWords); ++i) {
        if (!isDataWord(attempt, i))
            continue;
        // Counts data words and not positions in the attempt, so commands and status words leave
        // no holes. Ten data words give a row of 8 and a row of 2, and endLine trims the row
        // before each break.
        if (column++ % 8 == 0) {
            endLine();
            text += "\n               ";
        }
        char word[8];
        // A bad word is marked with '*' even if it is late as well; '+' marks a word that is only
        // late.
        std::snprintf(word, sizeof word, " %04X%c", attempt.words[i],
                      i == attempt.badWordIndex ? '*' : isLateWord(attempt, i) ? '+' : ' ');
        text += word;
    }
    endLine();
    return text;
}

} // namespace sksim::tap
