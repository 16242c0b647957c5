// record.cpp - skbus record: the card's traffic into an IRIG 106 Chapter 10 file.
#include "verbs.h"

#include "ch10/recorder.h"
#include "tapsocket.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace skbus {
namespace {

// The folder of `path` must let us create it, or the file itself be writable: said before
// waiting for the card rather than after.
bool writable(const std::string &path, std::string &error)
{
    if (access(path.c_str(), F_OK) == 0) {
        if (access(path.c_str(), W_OK) == 0)
            return true;
    } else {
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        if (access(folder.c_str(), W_OK | X_OK) == 0)
            return true;
    }
    error = path + ": cannot create: " + std::strerror(errno);
    return false;
}

} // namespace

int runRecord(const Arguments &arguments)
{
    if (arguments.positional.size() != 1) {
        complain("record: give one file to record to (see skbus record --help)");
        return kExitUsage;
    }
    const std::string path = arguments.positional[0];
    long seconds = 0;
    std::string error;
    if (!arguments.number("--seconds", 1, 86400, seconds, error)) {
        complain(error);
        return kExitUsage;
    }
    if (!writable(path, error)) {
        complain(error);
        return kExitFailure;
    }

    const std::string card = arguments.value("--card");
    sksim::tap::Reader reader;
    int exitCode = kExitOk;
    if (!attachWaiting(reader, card, exitCode))
        return exitCode;
    sksim::ch10::Writer writer;
    const sksim::ch10::Setup setup {reader.programName(), sksim::ch10::dataSourceName(card),
                                    int(reader.channels())};
    if (!writer.open(path, setup)) {
        complain(writer.error());
        return kExitFailure;
    }

    complain("recording " + sksim::tap::cardLabel(card) + " to " + path
             + (seconds ? " for " + std::to_string(seconds) + " s" : std::string(" until Ctrl-C")));

    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    const auto stop = [&] { return stopRequested() || (seconds > 0 && Clock::now() >= end); };
    const auto missed = [](uint64_t lost) {
        complain("missed " + std::to_string(lost) + " attempts: the recorder fell behind");
    };
    sksim::ch10::RecordCounts counts;
    if (!sksim::ch10::recordTap(reader, writer, stop, missed, counts)) {
        complain(writer.error());
        return kExitFailure;
    }
    if (counts.cardEnded)
        complain("the card's process ended");
    complain("recorded " + std::to_string(counts.attempts) + " attempts to " + path
             + (counts.missed ? ", missed " + std::to_string(counts.missed) : std::string()));
    sayWhatWentBefore(reader);
    return kExitOk;
}

} // namespace skbus
