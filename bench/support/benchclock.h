/* SPDX-License-Identifier: Apache-2.0 */
// benchclock.h - the clocks every benchmark reads: wall time and CPU time, in ns. Plain C++ with
// no Qt, so that the card's own benchmarks use them too.
#ifndef BENCHCLOCK_H
#define BENCHCLOCK_H

#include <cstdint>
#include <ctime>

inline uint64_t clockNs(clockid_t clock)
{
    timespec now;
    clock_gettime(clock, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

// The monotonic clock, the card's time base.
inline uint64_t nowNs()
{
    return clockNs(CLOCK_MONOTONIC);
}

// CPU time of the whole process, all its threads.
inline uint64_t processCpuNs()
{
    return clockNs(CLOCK_PROCESS_CPUTIME_ID);
}

#endif
