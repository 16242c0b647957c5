// attempttext.h - analyzer text of bus attempts, shared by the bus tools: one line per
// attempt, columns aligned under attemptHeader().
//
//           time  bus  ch  command          status  wc   resp      gap  errors
//    3805.123456   A    0  0820 01-R-01-00  0800    32   10.0      6.0
//    3805.124860   A    0  1860 03-R-03-00  ----    32      -     20.0  no-response
//    3805.125582   B    0  1860 03-R-03-00  1800    32   10.0      6.0  retry 1
#ifndef SKSIM_TAP_ATTEMPTTEXT_H
#define SKSIM_TAP_ATTEMPTTEXT_H

#include "attempt.h"

#include <cstdint>
#include <string>

namespace sksim::tap {

// Names of the attempt's errors, comma-separated, in the order of the block status bits:
// "no-response", "parity" / "manchester" / "sync" (or "format" when the kind is not known),
// "addr-mismatch", "word-count", "msg-error", "status-set", "loopback"; an unknown bit as hex.
// Empty when there is none.
std::string errorNames(const Attempt &attempt);

// "RT-T/R-SA-WC" of a command word as "%02d-%c-%02d-%02d", the word count field as it stands
// (00 for 32 words), e.g. "03-R-03-00".
std::string commandText(uint16_t command);

// "A" or "B".
std::string busName(uint8_t bus);

// Data words the attempt carried (words other than the command and the status word).
unsigned dataWordCount(const Attempt &attempt);

// The time the attempt's words took on the bus, 20 us each, late words included: what the bus
// load counts. Response times, gaps and no-response timeouts are silence and carry nothing.
uint64_t busTimeUs(const Attempt &attempt);

// Times between words are given in the standard's measure: from mid-parity of the last word
// before to mid-sync of the next word, 2 us more than the silence between them, in 0.1 us.
// The RT's response time is responseTenthsUs. The intermessage gap runs from the last word the
// attempt put on the bus (a no-response timeout is silence: a monitor sees no end of it) to the
// channel's next command; 0 when the next command is not known.
uint32_t gapTenthsUs(const Attempt &attempt);

// A time in 0.1 us as microseconds, "8.0".
std::string tenthsText(uint32_t tenths);

// The response time lies outside the 4.0-12.0 us that the standard allows an RT.
bool responseOutsideStandard(const Attempt &attempt);

// The column titles above attemptLine().
std::string attemptHeader();

// One line, no newline at the end: time (s, monotonic), bus, channel, command word in hex and
// split, status word ("----" without one), data word count, response time and gap (us in the
// standard's measure, "-" without one), errors, "resp<4us" or "resp>12us" for a response time
// outside the standard's, and the retry number. With `verbose`, further lines hold the data words, eight
// to a line, a word received bad marked with "*".
std::string attemptLine(const Attempt &attempt, bool verbose);

} // namespace sksim::tap

#endif
