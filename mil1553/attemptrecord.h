/* SPDX-License-Identifier: Apache-2.0 */
// attemptrecord.h - one attempt of a transfer as it went on the bus: the record that the card's
// tap publishes, the Chapter 10 recorder writes and the bus tools show, and the times of its
// words. A retried message is two or three attempts of one transfer, each on its own bus with
// its own errors.
#ifndef MIL1553_ATTEMPTRECORD_H
#define MIL1553_ATTEMPTRECORD_H

#include "formats.h"
#include "timing.h"

#include "skarnel.h"

#include <algorithm>
#include <cstdint>

namespace mil1553 {

// The longest attempt: an RT-to-RT transfer's two commands and two status words around 32
// data words and the 6 surplus words of a word count error.
constexpr int kMaxAttemptWords = 42;
constexpr uint16_t kNoWord = 0xFFFF;
// A transfer is at most three attempts: the first try and two retries (Attempt::retry).
constexpr uint8_t kMaxRetries = 2;

// How a bad word on the bus was bad.
enum class WordError : uint8_t { None, Parity, Manchester, Sync };

// Attempt::flags bits.
constexpr uint8_t kBcWordBad = 0x01;  // the word at badWordIndex is one the BC sent (a BC-word
                                      // fault, or a command garbled by late words on the bus)
constexpr uint8_t kBcWordCount = 0x02; // the BC sent too few or too many data words
constexpr uint8_t kGarbled = 0x04;     // the command started while the late words of an
                                       // earlier attempt were still on the bus
constexpr uint8_t kAsynchronous = 0x08; // the host sent the message outside the schedule

// Plain and trivially copyable, so that the tap copies it through shared memory as it is.
struct Attempt {
    uint64_t transfer = 0;      // per channel, counts transfers since skInitialize; the attempts
                                // of one retried transfer share it
    uint64_t startUs = 0;       // virtual time (us since skBCStart) of the command word's first bit
    uint64_t endUs = 0;         // virtual time the attempt ended for the BC: its last word,
                                // or the no-response timeout
    uint64_t lateEndUs = 0;     // virtual time the last late word (see lateIndex) left the
                                // bus, after endUs; 0 without late words
    uint64_t startNs = 0;       // CLOCK_MONOTONIC ns of the channel's virtual time 0
    uint64_t passStartUs = 0;   // virtual time the major frame pass of this attempt started
    uint32_t pass = 0;          // major frame passes before this one since skBCStart
    uint32_t framePeriodUs = 0; // the major frame's period, 0 when passes run back to back
    uint64_t minorFrameStartUs = 0; // virtual time the innermost minor frame with a time of its
                                    // own started; the pass's start outside such frames
    uint32_t minorFrameUs = 0;  // that minor frame's time, 0 outside such frames
    uint32_t gapUs = 0;         // from endUs to the next command on the bus of this channel
    uint16_t responseTenthsUs = 0; // response time of the status word at statusIndex in 0.1 us,
                                   // mid-parity of the last word before it to mid-sync of the
                                   // status word; 0 without one
    uint16_t secondResponseTenthsUs = 0; // the same for the status word at secondStatusIndex
    uint16_t channel = 0;       // logical device number
    uint16_t msgType = 0;       // SK_TYPE_* of skarnel.h
    uint16_t errors = 0;        // SK_BSW_* error bits of this attempt alone (not SK_BSW_ERROR,
                                // SK_BSW_RETRIED, SK_BSW_BUS_B)
    uint8_t bus = 0;            // 0 bus A, 1 bus B
    uint8_t retry = 0;          // 0 the first attempt, 1 and 2 the retries
    WordError wordError = WordError::None; // how the word at badWordIndex was bad
    uint8_t flags = 0;               // kBcWordBad, kBcWordCount, kGarbled, kAsynchronous
    uint16_t badWordIndex = kNoWord; // index into words of the first word that went bad; the
                                     // RT's unless flags has kBcWordBad
    uint16_t statusIndex = kNoWord;  // index into words of the first status word (RT to RT:
                                     // the transmitting RT's)
    uint16_t secondStatusIndex = kNoWord; // RT to RT: the receiving RT's status word
    uint16_t lateIndex = kNoWord;    // the first word sent after the BC's no-response timeout:
                                     // it and those after it were on the bus until lateEndUs,
                                     // and the BC took none of them
    uint16_t wordCount = 0;          // entries of words; 0 when the bus carried none (a dead
                                     // bus), and words still holds the BC's command word (RT
                                     // to RT: both), which did not reach the bus
    uint16_t words[kMaxAttemptWords] = {}; // every word the bus carried, in bus order:
        // BC to RT          command, data..., status
        // RT to BC          command, status, data...
        // RT to RT          receive command, transmit command, TX status, data..., RX status
        // mode code         command, status (+ data word when the RT sends one), or
        //                   command, data word, status (when the BC sends one)
        // broadcast forms   the same without the status words of the receiving RTs
};

// Whether the bus carried any word of the attempt: not on a dead bus.
inline bool reachedBus(const Attempt &attempt)
{
    return attempt.wordCount > 0;
}

// The command word the BC sent, also when the bus did not carry it.
inline uint16_t sentCommand(const Attempt &attempt)
{
    return attempt.words[0];
}

// Start and end of the attempt on the monotonic clock, in ns.
inline uint64_t attemptStartNs(const Attempt &attempt)
{
    return attempt.startNs + attempt.startUs * 1000;
}
inline uint64_t attemptEndNs(const Attempt &attempt)
{
    return attempt.startNs + attempt.endUs * 1000;
}

// Whether the attempt is of an RT-to-RT format: words[1] is the transmit command.
inline bool isRtToRt(const Attempt &attempt)
{
    return formatHas(attempt.msgType, kRtToRt);
}

// True for a word the bus carried after the BC's no-response timeout: the BC took none.
inline bool isLateWord(const Attempt &attempt, unsigned index)
{
    return attempt.lateIndex != kNoWord && index >= attempt.lateIndex;
}

// The first attempt of a minor frame with a time of its own, sent by the frame's first opcode
// (a frame that opens with a delay has its first attempt later than its start).
inline bool startsMinorFrame(const Attempt &attempt)
{
    return attempt.minorFrameUs > 0 && attempt.retry == 0
           && attempt.startUs == attempt.minorFrameStartUs;
}

// The channel's next command after the attempt, or its end when that is not known, came past
// the time of its minor frame: the frame overran, as the card counts it.
inline bool overranMinorFrame(const Attempt &attempt)
{
    return attempt.minorFrameUs > 0
           && attempt.endUs + attempt.gapUs > attempt.minorFrameStartUs + attempt.minorFrameUs;
}

// The same for the period of its major frame.
inline bool overranMajorFrame(const Attempt &attempt)
{
    return attempt.framePeriodUs > 0
           && attempt.endUs + attempt.gapUs > attempt.passStartUs + attempt.framePeriodUs;
}

// Either: the attempt ran, or left its successor, past its frame's time.
inline bool overranFrame(const Attempt &attempt)
{
    return overranMinorFrame(attempt) || overranMajorFrame(attempt);
}

// The host sent the message outside the schedule (skBCMsgSendAsync).
inline bool isAsynchronous(const Attempt &attempt)
{
    return attempt.flags & kAsynchronous;
}

// The words of the attempt that the record holds.
inline unsigned recordedWords(const Attempt &attempt)
{
    return std::min<unsigned>(attempt.wordCount, kMaxAttemptWords);
}

// The time the attempt's words took on the bus, 20 us each, late words included: what the bus
// load counts. Response times, gaps and no-response timeouts are silence and carry nothing.
inline uint64_t busTimeUs(const Attempt &attempt)
{
    return uint64_t(kWordUs) * recordedWords(attempt);
}

// Where the attempt's last word left the bus, in 0.1 us of virtual time. That is its end
// unless the BC waited out a no-response timeout after it: then the BC's words ran back to
// back from the command, and an RT's status word that came (the transmitting RT of an RT to
// RT transfer) came a response time after them, its data words back to back after it.
inline uint64_t lastWordEndTenthsUs(const Attempt &attempt)
{
    const unsigned count = recordedWords(attempt);
    if (attempt.lateIndex < count && attempt.lateEndUs > attempt.endUs)
        return 10 * attempt.lateEndUs;
    if (!(attempt.errors & SK_BSW_NO_RESPONSE))
        return 10 * attempt.endUs;
    constexpr uint64_t kWordTenthsUs = 10 * kWordUs;
    const uint64_t startTenths = 10 * attempt.startUs;
    if (attempt.statusIndex >= count)
        return startTenths + kWordTenthsUs * count;
    const uint64_t statusTenths = startTenths + kWordTenthsUs * attempt.statusIndex
                                  + attempt.responseTenthsUs - kMeasureBeyondSilenceTenthsUs;
    return statusTenths + kWordTenthsUs * (count - attempt.statusIndex);
}

} // namespace mil1553

#endif
