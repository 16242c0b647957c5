/* SPDX-License-Identifier: Apache-2.0 */
// attempttext.h - the analyzer's text of bus attempts, which skbus and skbusview both show: one
// line per attempt, columns aligned under attemptHeader(), and the names of its errors.
//
//           time  bus  ch  command          status  wc   resp      gap  errors
//    3805.123456   A    0  0820 01-R-01-00  0800    32   10.0      6.0
//    3805.124860   A    0  1860 03-R-03-00  ----    32      -     20.0  no-response
//    3805.125582   B    0  1860 03-R-03-00  1800    32   10.0      6.0  retry 1
//    3805.126010   A    0  0820 01-R-01-00  ----     0      -      4.0  no-response,loopback  not on the bus
//    3805.126300   A    0  0822 01-R-01-02  1800     2   10.0      6.0  tx 1C22 03-T-01-02  rx 0800 10.0
//    3805.126500   A    0  0C02 01-T-00-02  0800     0   10.0      6.0  mode transmit status word
//    3805.146500   A    0  0824 01-R-01-04  0800     4   10.0      6.0  minor frame start
//    3805.146640   A    0  0821 01-R-01-01  0800     1   10.0  19852.0  async
#ifndef ANALYZER_ATTEMPTTEXT_H
#define ANALYZER_ATTEMPTTEXT_H

#include "attemptrecord.h"

#include <cstdint>
#include <string>
#include <vector>

namespace analyzer {

using mil1553::Attempt;

// Names of the attempt's errors, comma-separated, in the order of the block status bits:
// "no-response", "parity" / "manchester" / "sync" (or "format" when the kind is not known),
// "addr-mismatch", "word-count", "msg-error", "status-set", "loopback"; an unknown bit as hex;
// then what the bus saw beside them: "bc-parity" / "bc-manchester" / "bc-sync" (or
// "bc-format") for a word the BC sent bad, "bc-word-count" for the BC's own wrong number of
// data words, "garbled" for a command sent into late words, "late" for words after the BC's
// no-response timeout. Empty when there is none.
std::string errorNames(const Attempt &attempt);
// The same names one by one, for counting them.
std::vector<std::string> errorNameList(const Attempt &attempt);

// What a word of an attempt is. An RT-to-RT transfer has two command and two status words.
enum class WordRole : uint8_t { Command, Status, Data };
WordRole wordRole(const Attempt &attempt, unsigned index);

// The function of mode code `code` (0-31), "transmit status word"; "reserved" for codes the
// standard reserves.
const char *modeCodeName(uint16_t code);
// The index of the attempt's transmit command, or kNoWord when it is not RT to RT.
uint16_t transmitCommandIndex(const Attempt &attempt);
// The command words the BC sent, in bus order (two for RT to RT), into `commands`, also on a
// dead bus that carried none; their number.
unsigned commandWords(const Attempt &attempt, uint16_t commands[2]);

// Where an attempt stands in its schedule, one row per mark the tools show: its name in the
// lines of skbus and the analyzer's table, its title in the analyzer's detail.
struct ScheduleMark {
    bool (*applies)(const Attempt &attempt);
    const char *name;
    const char *title;
};
inline constexpr ScheduleMark kScheduleMarks[] = {
    {mil1553::startsMinorFrame, "minor frame start",
     "The first transfer of a minor frame with a time of its own"},
    {mil1553::overranFrame, "overrun",
     "Past its frame's time: the frame overran, and the next one starts late"},
    {mil1553::isAsynchronous, "async", "Sent by the host outside the schedule"},
};

// "RT-T/R-SA-WC" of a command word as "%02d-%c-%02d-%02d", the word count field as it stands
// (00 for 32 words), e.g. "03-R-03-00".
std::string commandText(uint16_t command);

// "A" or "B".
std::string busName(uint8_t bus);

// Data words the attempt carried (words other than the commands and the status words).
unsigned dataWordCount(const Attempt &attempt);

// Times between words are given in the standard's measure: from mid-parity of the last word
// before to mid-sync of the next word, 2 us more than the silence between them, in 0.1 us.
// The RT's response time is responseTenthsUs. The intermessage gap runs from the last word the
// attempt put on the bus (a no-response timeout is silence: a monitor sees no end of it) to the
// channel's next command; 0 when the next command is not known.
uint32_t gapTenthsUs(const Attempt &attempt);

// A time in 0.1 us as microseconds, "8.0".
std::string tenthsText(uint32_t tenths);

// A response time of the attempt (either RT's of an RT-to-RT transfer) lies outside those the
// standard allows an RT.
bool responseOutsideStandard(const Attempt &attempt);
// "4.0-12.0": the response times the standard allows an RT, in us.
std::string standardResponseRange();

// The column titles above attemptLine().
std::string attemptHeader();

// One line, no newline at the end: time (s, monotonic), bus, channel, command word in hex and
// split, the first status word ("----" without one), data word count, its response time and
// the gap (us in the standard's measure, "-" without one); for RT to RT the transmit command
// and the receiving RT's status and response time ("tx ... rx ..."), for a mode command its
// function ("mode ..."); errors, "not on the bus" for the command of an attempt the bus did
// not carry (a dead bus), "resp<4us" or "resp>12us" for a response time outside the
// standard's, the retry number and the names of the schedule's marks. With `verbose`, further
// lines hold the data words, eight to a line, a word received bad marked with "*", a late one
// with "+".
std::string attemptLine(const Attempt &attempt, bool verbose);

} // namespace analyzer

#endif
