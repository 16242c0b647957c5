// attempttext.h - analyzer text of bus attempts, shared by the bus tools: one line per
// attempt, columns aligned under attemptHeader().
//
//           time  bus  ch  command          status  wc   resp  errors
//    3805.123456   A    0  0820 01-R-01-00  0800    32    8.0
//    3805.124860   A    0  1860 03-R-03-00  ----    32      -  no-response
//    3805.125582   B    0  1860 03-R-03-00  1800    32    8.0  retry 1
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

// The column titles above attemptLine().
std::string attemptHeader();

// One line, no newline at the end: time (s, monotonic), bus, channel, command word in hex and
// split, status word ("----" without one), data word count, response time (us, "-" without
// one), errors and the retry number. With `verbose`, further lines hold the data words, eight
// to a line, a word received bad marked with "*".
std::string attemptLine(const Attempt &attempt, bool verbose);

} // namespace sksim::tap

#endif
