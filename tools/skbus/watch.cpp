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

} // namespace

int runWatch(const Arguments &arguments)
{
    AttemptOptions shown;
    std::string error;
    if (!shown.parse(arguments, error)) {
        complain(error);
        return kExitUsage;
    }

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
            if (shown.passes(batch[i]))
                std::printf("%s\n", sksim::tap::attemptLine(batch[i], shown.verbose).c_str());
        std::fflush(stdout);
        if (!alive && count == 0) {
            complain("the card's process ended");
            break;
        }
    }
    return kExitOk;
}

} // namespace skbus
