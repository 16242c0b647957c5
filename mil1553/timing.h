/* SPDX-License-Identifier: Apache-2.0 */
// timing.h - word timing of MIL-STD-1553B at 1 Mbit/s and the reference points the standard
// measures response times and gaps between.
#ifndef MIL1553_TIMING_H
#define MIL1553_TIMING_H

#include <cstdint>

namespace mil1553 {

// A word: 3 bit times of sync, 16 data bits, parity.
constexpr uint32_t kWordUs = 20;

// The standard measures a response time or a gap from the mid-point of the parity bit of the
// word before to the mid-point of the next word's sync (half a bit of parity, 1.5 of sync):
// 2 us more than the silence between the two words.
constexpr uint32_t kMeasureBeyondSilenceUs = 2;
constexpr uint32_t kMeasureBeyondSilenceTenthsUs = 10 * kMeasureBeyondSilenceUs;

// The response time the standard allows an RT, in 0.1 us of its measure: 4.0-12.0 us.
constexpr uint16_t kMinResponseTenthsUs = 40;
constexpr uint16_t kMaxResponseTenthsUs = 120;
constexpr bool responseWithinStandard(uint16_t tenthsUs)
{
    return tenthsUs >= kMinResponseTenthsUs && tenthsUs <= kMaxResponseTenthsUs;
}

// The shortest no-response timeout a bus controller may wait, in the standard's measure.
constexpr uint32_t kMinTimeoutUs = 14;

// Silence between messages: the standard asks 4 us at least in its measure; the bus
// controller leaves this much silence, 6 us in that measure.
constexpr uint32_t kMinGapUs = 4;

} // namespace mil1553

#endif
