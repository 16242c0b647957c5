// SPDX-License-Identifier: Apache-2.0
// record.cpp - skbus record: the card's traffic into an IRIG 106 Chapter 10 file.
#include "verbs.h"

#include "recorder.h"
#include "tapsocket.h"

#include <csignal>
#include <cstdio>

namespace skbus {
namespace {

// How long a stop waits for a FIFO's reader to take the end of the recording.
constexpr uint64_t kStalledAtStopMs = 1000;

} // namespace

// Refuses what it can before it waits for the card, then attaches, opens the file and records. The
// file is opened only after the attach because its setup needs the reader's program name and
// channel count; a wait that fails therefore never gets as far as opening it.
int runRecord(const Arguments &arguments)
{
    if (arguments.positional.size() != 1) {
        complain("record: give one file to record to (see skbus record --help)");
        return kExitUsage;
    }
    const std::string path = arguments.positional[0];
    RunBounds bounds;
    std::string error;
    if (!bounds.parse(arguments, error)) {
        complain(error);
        return kExitUsage;
    }
    // Said before waiting for the card rather than after.
    const sksim::ch10::Replace replace = arguments.has("--force")
                                             ? sksim::ch10::Replace::AnyFile
                                             : sksim::ch10::Replace::Recordings;
    if (!sksim::ch10::checkTarget(path, replace, error)) {
        // The second check serves only the hint: --force is offered when it would let this path
        // pass, not when the path is refused either way. Its error text is dropped so that the
        // first one is shown.
        std::string ignored;
        const bool forceWouldDo = replace == sksim::ch10::Replace::Recordings
                                  && sksim::ch10::checkTarget(path, sksim::ch10::Replace::AnyFile,
                                                              ignored);
        complain(path + ": " + error + (forceWouldDo ? " (--force replaces it)" : ""));
        return kExitFailure;
    }
    // A file size limit is a full disk to the writer, not the end of the process.
    std::signal(SIGXFSZ, SIG_IGN);

    const std::string card = arguments.value("--card");
    sksim::tap::Reader reader;
    int exitCode = kExitOk;
    if (!attachWaiting(reader, card, bounds, exitCode))
        return exitCode;
    sksim::ch10::Writer writer;
    bool saidStalled = false;
    // Set before open, so that it is in place from the start. It refers to `path` and
    // `saidStalled`, which must live as long as the writer may call it. A stall of 400 ms answers
    // false even after Ctrl-C; without a stop request no stall is long enough.
    writer.setGiveUp([&](uint64_t stalledMs) {
        if (stalledMs > 0 && !saidStalled) {
            complain(path + ": waiting for its reader to take what is written (Ctrl-C to give up)");
            saidStalled = true;
        }
        return stopRequested() && stalledMs >= kStalledAtStopMs;
    });
    const sksim::ch10::Setup setup {reader.programName(), sksim::ch10::dataSourceName(card),
                                    int(reader.channels())};
    if (!writer.open(path, setup, replace)) {
        complain(path + ": " + writer.error());
        return kExitFailure;
    }

    // What is left of --seconds after the wait for the card.
    const uint64_t endUs = bounds.endUs();
    const uint64_t nowUs = monotonicUs();
    // Rounded up, and for the message only: with 47.7 s left it says 48 s, while the recording
    // stops by endUs itself. The comparison keeps the unsigned subtraction from wrapping when the
    // deadline has already passed.
    const uint64_t leftSeconds = endUs > nowUs ? (endUs - nowUs + 999999) / 1000000 : 0;
    const std::string until = endUs == UINT64_MAX
                                  ? std::string(" until Ctrl-C")
                                  : " for " + std::to_string(leftSeconds) + " s";
    complain("recording " + sksim::tap::cardLabel(card) + " to " + path + until);

    const auto stop = [endUs] { return stopRequested() || monotonicUs() >= endUs; };
    const auto missed = [](uint64_t lost) {
        complain("missed " + std::to_string(lost) + " attempts: the recorder fell behind");
    };
    sksim::ch10::RecordCounts counts;
    if (!sksim::ch10::recordTap(reader, writer, stop, missed, counts)) {
        complain(path + ": " + writer.error());
        return kExitFailure;
    }
    // The card's end is reported but is no failure: the exit status stays 0.
    if (counts.cardEnded)
        complain(endOfCard(reader));
    // 1000 attempts with 20 not on the bus read as "recorded 980 attempts", followed by "left out
    // 20"; a count of zero drops its part of the sentence.
    complain("recorded " + std::to_string(counts.attempts - counts.notOnBus) + " attempts to "
             + path
             + (counts.notOnBus ? ", left out " + std::to_string(counts.notOnBus)
                                      + " that a dead bus did not carry"
                                : std::string())
             + (counts.missed ? ", missed " + std::to_string(counts.missed) : std::string()));
    sayWhatWentBefore(reader);
    return kExitOk;
}

} // namespace skbus
