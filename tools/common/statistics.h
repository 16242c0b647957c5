/* SPDX-License-Identifier: Apache-2.0 */
// statistics.h - what the analyzer's statistics reckon with, for skbus stat and skbusview alike:
// the bus load over a span of bus time and the titles of the errors counted.
#ifndef ANALYZER_STATISTICS_H
#define ANALYZER_STATISTICS_H

#include "blockstatus.h"

#include <cstdint>

namespace analyzer {

// The share of `spanUs` that the words of attempts took on the bus (mil1553::busTimeUs, summed
// into `busyUs`), in %; 0 over no time.
inline double loadPercent(double busyUs, double spanUs)
{
    return spanUs > 0 ? 100.0 * busyUs / spanUs : 0.0;
}

// "No response": the title of the error that block status bit `bit` reports; null for a bit
// that is no error.
inline const char *errorTitle(uint16_t bit)
{
    for (const mil1553::BlockStatusBit &row : mil1553::kBlockStatusBits)
        if (row.bit == bit)
            return row.title;
    return nullptr;
}

} // namespace analyzer

#endif
