// SPDX-License-Identifier: Apache-2.0
// watch.cpp - skbus watch: one line per attempt as it goes on the bus.
#include "verbs.h"

#include "attempttext.h"

#include <cinttypes>
#include <cstdio>

namespace skbus {

// Prints attempts as they arrive until the bounds end the run. Both sets of options are parsed
// before the card is attached, the header goes out once after that, and followCard then hands each
// batch to the callback, which filters and prints it.
int runWatch(const Arguments &arguments)
{
    AttemptOptions shown;
    RunBounds bounds;
    std::string error;
    if (!shown.parse(arguments, error) || !bounds.parse(arguments, error)) {
        complain(error);
        return kExitUsage;
    }

    sksim::tap::Reader reader;
    int exitCode = kExitOk;
    if (!attachWaiting(reader, arguments.value("--card"), bounds, exitCode))
        return exitCode;
    std::printf("%s\n", analyzer::attemptHeader().c_str());
    std::fflush(stdout);

    uint64_t missedShown = 0;
    followCard(reader, bounds.endUs(), [&](const sksim::tap::Attempt *attempts, size_t count, uint64_t missed) {
        // missed is a running total: a step from 5 to 8 prints 3, ahead of the batch that came
        // with it.
        if (missed != missedShown) {
            std::printf("*** missed %" PRIu64 " attempts: the reader fell behind\n",
                        missed - missedShown);
            missedShown = missed;
        }
        for (size_t i = 0; i < count; ++i)
            if (shown.passes(attempts[i]))
                std::printf("%s\n", analyzer::attemptLine(attempts[i], shown.verbose).c_str());
        // Without the flush, lines sent to a pipe would wait in the buffer.
        std::fflush(stdout);
    });
    return kExitOk;
}

} // namespace skbus
