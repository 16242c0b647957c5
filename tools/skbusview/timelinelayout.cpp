#include "timelinelayout.h"

#include "skarnel.h"

using sksim::tap::Attempt;

namespace timeline {

namespace {

// From mid-parity of the last bit of one word to mid-sync of the next: 0.5 us + 1.5 us.
constexpr double kResponseToSilenceUs = 2.0;

void layoutAttempt(const Attempt &a, int index, double originUs, FrameLayout &frame)
{
    const int lane = a.bus ? 1 : 0;
    const int count = a.wordCount < sksim::tap::kMaxAttemptWords ? a.wordCount
                                                                  : sksim::tap::kMaxAttemptWords;
    const bool hasStatus = a.statusIndex < count;
    const double startUs = double(a.startUs) - originUs;
    const double endUs = double(a.endUs) - originUs;
    const int bcWords = hasStatus ? a.statusIndex : count;

    double at = startUs;
    auto place = [&](int word, WordKind kind) {
        frame.words.push_back({at, at + kWordUs, lane, kind, a.words[word],
                               word == a.badWordIndex, index, word});
        at += kWordUs;
    };
    for (int word = 0; word < bcWords; ++word)
        place(word, word == 0 ? WordKind::Command : WordKind::Data);
    const double bcEndUs = at;

    if (hasStatus) {
        const double statusUs = a.responseTenthsUs
                                    ? bcEndUs + a.responseTenthsUs / 10.0 - kResponseToSilenceUs
                                    : endUs - kWordUs * (count - a.statusIndex);
        if (statusUs > bcEndUs)
            frame.spans.push_back({bcEndUs, statusUs, lane, SpanKind::Response, index});
        at = statusUs;
        for (int word = a.statusIndex; word < count; ++word)
            place(word, word == a.statusIndex ? WordKind::Status : WordKind::Data);
    } else if ((a.errors & SK_BSW_NO_RESPONSE) && endUs > bcEndUs) {
        frame.spans.push_back({bcEndUs, endUs, lane, SpanKind::NoResponse, index});
    }
    if (a.gapUs > 0)
        frame.spans.push_back({endUs, endUs + a.gapUs, lane, SpanKind::Gap, index});
    if (endUs > frame.endUs)
        frame.endUs = endUs;
}

} // namespace

FrameLayout layoutFrame(const std::vector<Attempt> &attempts)
{
    FrameLayout frame;
    if (attempts.empty())
        return frame;
    const Attempt &first = attempts.front();
    const double originUs = double(first.passStartUs);
    frame.channel = first.channel;
    frame.pass = first.pass;
    frame.periodUs = first.framePeriodUs;
    for (size_t i = 0; i < attempts.size(); ++i) {
        layoutAttempt(attempts[i], int(i), originUs, frame);
        if (i > 0 && attempts[i].transfer == attempts[i - 1].transfer
            && attempts[i].retry == attempts[i - 1].retry + 1)
            frame.retries.push_back({double(attempts[i - 1].endUs) - originUs,
                                     attempts[i - 1].bus ? 1 : 0,
                                     double(attempts[i].startUs) - originUs,
                                     attempts[i].bus ? 1 : 0});
    }
    frame.overrun = frame.periodUs > 0 && frame.endUs > frame.periodUs;
    return frame;
}

} // namespace timeline
