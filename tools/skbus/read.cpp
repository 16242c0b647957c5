// SPDX-License-Identifier: Apache-2.0
// read.cpp - skbus read: a Chapter 10 recording, with the lines of skbus watch.
#include "verbs.h"

#include "attempttext.h"
#include "reader.h"
#include "skarnel_sim.h"

#include <cstdio>

namespace skbus {

// Prints the attempts of a recording that pass the user's filters, one line each. Options are
// checked before the file is opened, and the status mask is set before the first attempt is read,
// so that one mask holds for the whole listing.
int runRead(const Arguments &arguments)
{
    if (arguments.positional.size() != 1) {
        complain("read: give one file to read (see skbus read --help)");
        return kExitUsage;
    }
    const std::string path = arguments.positional[0];
    AttemptOptions shown;
    long statusMask = SKSIM_DEFAULT_STATUS_MASK;
    std::string error;
    if (!shown.parse(arguments, error)
        || !arguments.number("--status-mask", 0, 0xFFFF, statusMask, error)) {
        complain(error);
        return kExitUsage;
    }

    sksim::ch10::Reader reader;
    if (!reader.open(path, error)) {
        complain(path + ": " + error);
        return kExitFailure;
    }
    reader.setStatusMask(uint16_t(statusMask));
    std::printf("%s\n", analyzer::attemptHeader().c_str());
    sksim::tap::Attempt attempt;
    while (reader.next(attempt, error) && !stopRequested())
        if (shown.passes(attempt))
            std::printf("%s\n", analyzer::attemptLine(attempt, shown.verbose).c_str());
    // Brings the buffered lines out ahead of a complaint on standard error, which would otherwise
    // overtake them when both go to one place.
    std::fflush(stdout);
    if (!error.empty()) {
        complain(path + ": " + error);
        return kExitFailure;
    }
    return kExitOk;
}

} // namespace skbus
