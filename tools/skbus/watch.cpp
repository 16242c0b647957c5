// watch.cpp - skbus watch: one line per attempt as it goes on the bus.
#include "verbs.h"

#include "attempttext.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

namespace skbus {
namespace {

constexpr int kWaitMs = 200;
constexpr size_t kBatch = 4096;

struct Filter {
    long channel = -1;
    long rt = -1;
    long subaddress = -1;
    bool errorsOnly = false;

    bool passes(const sksim::tap::Attempt &attempt) const
    {
        const uint16_t command = attempt.wordCount ? attempt.words[0] : 0;
        return (channel < 0 || attempt.channel == channel)
               && (rt < 0 || sksim::tap::commandRt(command) == rt)
               && (subaddress < 0 || sksim::tap::commandSubaddress(command) == subaddress)
               && (!errorsOnly || attempt.errors != 0);
    }
};

} // namespace

int runWatch(const Arguments &arguments)
{
    Filter filter;
    std::string error;
    if (!arguments.number("--channel", 0, 31, filter.channel, error)
        || !arguments.number("--rt", 0, 31, filter.rt, error)
        || !arguments.number("--sa", 0, 31, filter.subaddress, error)) {
        complain(error);
        return kExitUsage;
    }
    filter.errorsOnly = arguments.has("--errors");
    const bool verbose = arguments.has("--verbose");

    sksim::tap::Reader reader;
    int exitCode = kExitOk;
    if (!attachWaiting(reader, arguments.value("--card"), exitCode))
        return exitCode;
    std::printf("%s\n", sksim::tap::attemptHeader().c_str());
    std::fflush(stdout);

    std::vector<sksim::tap::Attempt> batch(kBatch);
    uint64_t missed = 0, missedShown = 0;
    while (!stopRequested()) {
        const bool alive = reader.writerAlive();
        if (alive)
            reader.waitForData(kWaitMs);
        const size_t count = reader.read(batch.data(), batch.size(), missed);
        if (missed != missedShown) {
            std::printf("*** missed %" PRIu64 " attempts: the reader fell behind\n",
                        missed - missedShown);
            missedShown = missed;
        }
        for (size_t i = 0; i < count; ++i)
            if (filter.passes(batch[i]))
                std::printf("%s\n", sksim::tap::attemptLine(batch[i], verbose).c_str());
        std::fflush(stdout);
        if (!alive && count == 0) {
            complain("the card's process ended");
            break;
        }
    }
    return kExitOk;
}

} // namespace skbus
