/* SPDX-License-Identifier: Apache-2.0 */
// cli.h - what the verbs of skbus share: exit codes, options, the stop request, attaching.
#ifndef SKBUS_CLI_H
#define SKBUS_CLI_H

#include "tapreader.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace skbus {

enum Exit { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

// An option a verb takes: "--card" with a value, "--errors" without. `alias` is an optional
// one-letter form ("-v").
struct Option {
    const char *name;
    const char *alias;
    bool takesValue;
};

// The arguments after the verb, checked against the verb's options.
class Arguments {
public:
    // False with `error` set for an unknown option or a missing value.
    bool parse(const std::vector<std::string> &words, const std::vector<Option> &known,
               std::string &error);

    bool has(const std::string &name) const { return values.count(name) != 0; }
    std::string value(const std::string &name, const std::string &otherwise = {}) const;
    // The value of option `name` as an integer in [low, high]; `value` keeps its default when
    // the option is absent. False with `error` set when it is not such a number.
    bool number(const std::string &name, long low, long high, long &value,
                std::string &error) const;

    std::vector<std::string> positional;

private:
    std::map<std::string, std::string> values;
};

// Which attempts a user asked to see (--channel, --rt, --sa, --errors), and how much of each
// (--verbose).
struct AttemptOptions {
    long channel = -1;
    long rt = -1;
    long subaddress = -1;
    bool errorsOnly = false;
    bool verbose = false;

    // False with `error` set when an option's value is out of range.
    bool parse(const Arguments &arguments, std::string &error);
    bool passes(const sksim::tap::Attempt &attempt) const;
};

// How long a verb that reads a card may take: --wait bounds the wait for the card to start,
// --seconds the whole run, the wait included.
struct RunBounds {
    // Without --wait: no bound when a person runs the verb at a terminal, this one when
    // standard input is no terminal (a script, CI), so that a card that never starts ends the
    // run with an error instead of hanging it.
    static constexpr long kDefaultWaitSeconds = 30;

    uint64_t startUs = 0;      // monotonicUs() when the verb began
    long waitSeconds = -1;     // -1: until a stop is requested; 0: not at all
    bool waitGiven = false;    // --wait was given
    long seconds = 0;          // 0: no limit

    // Reads --wait and, for a verb that takes it, --seconds; false with `error` set when one
    // is out of range.
    bool parse(const Arguments &arguments, std::string &error);
    // monotonicUs() at which the run ends, UINT64_MAX without --seconds.
    uint64_t endUs() const;
};

// Prints "skbus: `message`" on standard error.
void complain(const std::string &message);

// SIGINT and SIGTERM set the stop request instead of ending the process, and interrupt the
// waits of the verbs.
void catchStopSignals();
bool stopRequested();

// Attaches `reader` to `card`, waiting for the card's process to start (saying so once on
// standard error, with the bound) until it does, a stop is requested or `bounds` end the
// wait: a reader that waited reads the card from its first attempt. False when it did not
// attach; then `exitCode` is the verb's result: 0 when stopped while waiting, 1 for a card
// that refused or did not start in time, which it says.
bool attachWaiting(sksim::tap::Reader &reader, const std::string &card, const RunBounds &bounds,
                   int &exitCode);

// Hands the attempts of attached `reader` to `take(attempts, count, missed)` batch by batch as
// they come, `missed` counting those lost since the start, until a stop is requested,
// monotonicUs() reaches `endUs` or the card's process ends or lets the reader go, which it
// says; the attempts published until then are all handed over; then says what went before
// the reader attached.
void followCard(sksim::tap::Reader &reader, uint64_t endUs,
                const std::function<void(const sksim::tap::Attempt *, size_t, uint64_t)> &take);

// What a reader says when the card ended for it: the card's process ended, or let it go.
std::string endOfCard(const sksim::tap::Reader &reader);

// Says, for a reader that joined a running card, how many attempts went before it attached.
void sayWhatWentBefore(const sksim::tap::Reader &reader);

// CLOCK_MONOTONIC in us.
uint64_t monotonicUs();

} // namespace skbus

#endif
