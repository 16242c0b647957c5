/* SPDX-License-Identifier: Apache-2.0 */
// timelinelayout.h - where the words of one major frame fall on the buses, in microseconds
// from the frame's start: the timeline paints this and nothing else.
#ifndef TIMELINELAYOUT_H
#define TIMELINELAYOUT_H

#include "attempt.h"
#include "timing.h"

#include <cstdint>
#include <vector>

namespace timeline {

constexpr double kWordUs = mil1553::kWordUs;     // in the timeline's arithmetic
constexpr int kLanes = 2;           // bus A, bus B

enum class WordKind : uint8_t { Command, Status, Data };

struct WordBox {
    double startUs;
    double endUs;
    int lane;                       // the bus
    WordKind kind;
    uint16_t value;
    bool bad;                       // received with a parity, Manchester or sync error
    bool late;                      // after the BC's no-response timeout: the BC took none
    int attempt;                    // index into the frame's attempts
    int word;                       // index into the attempt's words
    bool async;                     // of a message the host sent outside the schedule
};

enum class SpanKind : uint8_t {
    Response,                       // the BC's last word to the RT's status word
    NoResponse,                     // the BC's last word to the no-response timeout
    Gap,                            // the end of an attempt to the next command
};

struct Span {
    double startUs;
    double endUs;
    int lane;
    SpanKind kind;
    int attempt;
    uint32_t tenthsUs;              // its label: a response time or the gap in the standard's
                                    // measure, 0.1 us (2 us more than the silence drawn); 0 none
};

// A failed attempt and the retry that followed it, maybe on the other bus.
struct RetryLink {
    double fromUs;
    int fromLane;
    double toUs;
    int toLane;
};

// A minor frame with a time of its own, within the major frame drawn.
struct MinorFrame {
    double startUs;
    double timeUs;                  // its own time: where it should end
    bool overrun;                   // it ran past that time, and the next one started late
};

struct FrameLayout {
    uint16_t channel = 0;
    uint32_t pass = 0;
    double periodUs = 0;            // the frame time; 0 when passes run back to back
    double endUs = 0;               // where the frame's last word or timeout ended
    bool overrun = false;           // the frame ran past its frame time
    std::vector<WordBox> words;
    std::vector<Span> spans;
    std::vector<RetryLink> retries;
    std::vector<MinorFrame> minorFrames;    // in the order they ran
};

// Lays out the attempts of one pass of one channel, in bus order. Words follow each other back
// to back, but for the silence before each status word: it starts where its response time
// says (measured from mid-parity of the word before to mid-sync of the status word, 2 us more
// than the silence between them), or, without one, where the words from the RT must start to
// end at the attempt's end. An RT-to-RT transfer has two such silences. Words after the BC's
// no-response timeout (late ones) follow the timeout, their response time counted from the
// last word the BC took. The minor frames with a time of their own are those of the attempts.
FrameLayout layoutFrame(const std::vector<sksim::tap::Attempt> &attempts);

} // namespace timeline

#endif
