// SPDX-License-Identifier: Apache-2.0
// timelinelayout.cpp - where the words of one major frame fall on the buses.
#include "timelinelayout.h"

#include "skarnel.h"
#include "attempttext.h"

#include <algorithm>

using sksim::tap::Attempt;
using analyzer::WordRole;

namespace timeline {

namespace {

// 0 means that the word is not a status word or that no response time was recorded for it.
uint16_t responseTenthsOf(const Attempt &a, int word)
{
    return word == a.statusIndex ? a.responseTenthsUs
           : word == a.secondStatusIndex ? a.secondResponseTenthsUs : 0;
}

// Walks the words with `at` as the running position, moving it over each silence and each word.
// Positions are relative to originUs, which must be the same for all attempts of a frame.
void layoutAttempt(const Attempt &a, int index, double originUs, FrameLayout &frame)
{
    const int lane = a.bus ? 1 : 0;
    const int count = int(mil1553::recordedWords(a));
    const double startUs = double(a.startUs) - originUs;
    const double endUs = double(a.endUs) - originUs;
    // A lateIndex at or past count means no word came late, and every word was taken.
    const int takenWords = a.lateIndex < count ? a.lateIndex : count;

    // Words follow each other back to back but for the silence before each status word.
    double at = startUs;
    // Stays at the end of the last word the BC took while `at` moves on over the timeout and the
    // late words.
    double takenEndUs = startUs;
    for (int word = 0; word < count; ++word) {
        const bool status = word == a.statusIndex || word == a.secondStatusIndex;
        const bool late = word >= takenWords;
        // At the first late word, the silence up to the attempt's end is drawn as the timeout, and
        // the late words start from there.
        if (word == takenWords && (a.errors & SK_BSW_NO_RESPONSE) && endUs > at) {
            frame.spans.push_back({at, endUs, lane, SpanKind::NoResponse, index, 0});
            at = endUs;
        }
        if (status) {
            // With the word before ending at 40 us and 80 tenths, the status word starts at 40 + 8
            // - 2 = 46 us. Without a time, word 2 of 5 taken words in an attempt ending at 100 us
            // starts at 100 - 3 * 20 = 40 us.
            const uint16_t tenths = responseTenthsOf(a, word);
            // Without a response time, the RT's words end where the attempt does.
            const double statusUs = tenths ? double(word == takenWords ? takenEndUs : at)
                                                 + tenths / 10.0 - mil1553::kMeasureBeyondSilenceUs
                                           : endUs - kWordUs * (takenWords - word);
            // A late status word gets no Response span, because the NoResponse span already covers
            // the silence before it.
            if (!late && statusUs > at)
                frame.spans.push_back({at, statusUs, lane, SpanKind::Response, index, tenths});
            // A computed start that lies before the end of the previous word must not make the
            // boxes overlap.
            at = std::max(at, statusUs);
        }
        const WordKind kind = analyzer::wordRole(a, unsigned(word)) == WordRole::Command
                                  ? WordKind::Command
                              : status ? WordKind::Status
                                       : WordKind::Data;
        frame.words.push_back({at, at + kWordUs, lane, kind, a.words[word],
                               word == a.badWordIndex, late, index, word,
                               mil1553::isAsynchronous(a)});
        at += kWordUs;
        if (!late)
            takenEndUs = at;
    }
    // Without late words the loop never meets the word that draws the timeout, so it is drawn
    // here. An attempt with no words at all gets a span over its whole length.
    if (takenWords == count && (a.errors & SK_BSW_NO_RESPONSE) && endUs > at)
        frame.spans.push_back({at, endUs, lane, SpanKind::NoResponse, index, 0});
    if (a.gapUs > 0)
        frame.spans.push_back({endUs, endUs + a.gapUs, lane, SpanKind::Gap, index,
                               analyzer::gapTenthsUs(a)});
    // Late words keep the bus busy past the attempt's end.
    frame.endUs = std::max({frame.endUs, endUs, takenWords < count ? at : endUs});
}

// Adds the attempt's minor frame when it is a new one (a frame that called another goes on
// after it), and marks it when the attempt overran it.
void addMinorFrame(const Attempt &a, double originUs, FrameLayout &frame)
{
    if (a.minorFrameUs == 0)
        return;
    const double startUs = double(a.minorFrameStartUs) - originUs;
    const double timeUs = a.minorFrameUs;
    // Comparing doubles for equality works because attempts of one minor frame compute both values
    // in the same way from the same fields.
    auto known = std::find_if(frame.minorFrames.begin(), frame.minorFrames.end(),
                              [&](const MinorFrame &minor) {
                                  return minor.startUs == startUs && minor.timeUs == timeUs;
                              });
    // insert() may move the vector's storage, so the iterator is taken anew from its result.
    if (known == frame.minorFrames.end())
        known = frame.minorFrames.insert(known, {startUs, timeUs, false});
    // Once one attempt has marked the frame, later ones cannot clear the mark.
    known->overrun |= mil1553::overranMinorFrame(a);
}

} // namespace

FrameLayout layoutFrame(const std::vector<Attempt> &attempts)
{
    FrameLayout frame;
    if (attempts.empty())
        return frame;
    const Attempt &first = attempts.front();
    // The origin is the start of the pass, not of the first attempt, so idle time before that
    // attempt stays visible. It is taken from the first attempt alone, so the others must belong
    // to the same pass.
    const double originUs = double(first.passStartUs);
    frame.channel = first.channel;
    frame.pass = first.pass;
    frame.periodUs = first.framePeriodUs;
    for (size_t i = 0; i < attempts.size(); ++i) {
        layoutAttempt(attempts[i], int(i), originUs, frame);
        addMinorFrame(attempts[i], originUs, frame);
        // Links only neighbours in the list: attempts with retry 0, 1 and 2 of one transfer give
        // two links, 0 to 1 and 1 to 2.
        if (i > 0 && attempts[i].transfer == attempts[i - 1].transfer
            && attempts[i].retry == attempts[i - 1].retry + 1)
            frame.retries.push_back({double(attempts[i - 1].endUs) - originUs,
                                     attempts[i - 1].bus ? 1 : 0,
                                     double(attempts[i].startUs) - originUs,
                                     attempts[i].bus ? 1 : 0});
    }
    // Has to follow the loop, which raises endUs attempt by attempt. The gap after the last
    // attempt is not part of endUs, so idle time alone makes no overrun; neither does a period of
    // 0.
    frame.overrun = frame.periodUs > 0 && frame.endUs > frame.periodUs;
    return frame;
}

} // namespace timeline
