// SPDX-License-Identifier: Apache-2.0
// cli.cpp - what the verbs of skbus share.
#include "cli.h"

#include "attempttext.h"
#include "tapsocket.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace skbus {
namespace {

// Turns a verb's words into options and time limits, then takes a tap reader from waiting through
// attachment to the delivery of batches. Arguments::parse must come first, since RunBounds and
// AttemptOptions read their numbers out of the parsed words. attachWaiting and followCard measure
// their deadlines with monotonicUs and poll one process-wide stop flag, which the signal handler
// sets and nothing here resets. followCard needs a reader that is already attached.
constexpr int kAttachRetryMs = 100;
// A stop request and the end of the measuring time are seen within this.
constexpr uint64_t kFollowWaitUs = 200000;

// The flag carries no other data with it, so relaxed order is enough between the handler and the
// loops that poll it.
std::atomic<bool> stopSignalled {false};

void onStopSignal(int)
{
    stopSignalled.store(true, std::memory_order_relaxed);
}

// The result points into `known` and is valid only as long as that vector is.
const Option *findOption(const std::vector<Option> &known, const std::string &word)
{
    for (const Option &option : known)
        if (word == option.name || (option.alias && word == option.alias))
            return &option;
    return nullptr;
}

} // namespace

bool Arguments::parse(const std::vector<std::string> &words, const std::vector<Option> &known,
                      std::string &error)
{
    // A lone "-" and an empty word are shorter than two characters and so count as positional,
    // while "-5" standing alone is looked up as an option.
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string &word = words[i];
        if (word.size() < 2 || word[0] != '-') {
            positional.push_back(word);
            continue;
        }
        // Without '=' this is npos, and substr then takes the whole word; "--rt=5" gives the name
        // "--rt".
        const size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        const Option *option = findOption(known, name);
        if (!option) {
            error = "unknown option " + name;
            return false;
        }
        std::string value;
        // The next word is consumed whatever it looks like: "--card --errors" makes "--errors" the
        // card's name. "--card=" gives an empty value, which does not count as missing.
        if (option->takesValue) {
            if (equals != std::string::npos)
                value = word.substr(equals + 1);
            else if (i + 1 < words.size())
                value = words[++i];
            else {
                error = "option " + name + " needs a value";
                return false;
            }
        } else if (equals != std::string::npos) {
            error = "option " + name + " takes no value";
            return false;
        }
        // Stored under the long name, so that has("--verbose") also finds "-v". A repeated option
        // overwrites its earlier value.
        values[option->name] = value;
    }
    return true;
}

std::string Arguments::value(const std::string &name, const std::string &otherwise) const
{
    auto found = values.find(name);
    return found == values.end() ? otherwise : found->second;
}

bool Arguments::number(const std::string &name, long low, long high, long &value,
                       std::string &error) const
{
    auto found = values.find(name);
    if (found == values.end())
        return true;
    const std::string &text = found->second;
    // Base 16 needs an explicit 0x with something behind it; all else is decimal, so "010" is ten
    // and not eight.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, hex ? 16 : 10);
    // An empty text leaves `end` on the terminating null and would pass as 0, hence its own test.
    // "5x" fails because `end` stops at the x.
    if (text.empty() || *end != '\0' || errno != 0 || parsed < low || parsed > high) {
        error = "option " + name + " needs a number from " + std::to_string(low) + " to "
                + std::to_string(high) + ", not \"" + text + "\"";
        return false;
    }
    value = parsed;
    return true;
}

bool RunBounds::parse(const Arguments &arguments, std::string &error)
{
    startUs = monotonicUs();
    waitGiven = arguments.has("--wait");
    // Set before number() runs, which leaves it alone when --wait is absent. The user cannot enter
    // -1, as the range begins at 0.
    waitSeconds = isatty(STDIN_FILENO) ? -1 : kDefaultWaitSeconds;
    return arguments.number("--wait", 0, 86400, waitSeconds, error)
           && arguments.number("--seconds", 1, 86400, seconds, error);
}

uint64_t RunBounds::endUs() const
{
    // The cast comes before the multiplication to keep the product 64 bits wide: 86400 s are
    // 86,400,000,000 us.
    return seconds > 0 ? startUs + uint64_t(seconds) * 1000000u : UINT64_MAX;
}

bool AttemptOptions::parse(const Arguments &arguments, std::string &error)
{
    errorsOnly = arguments.has("--errors");
    verbose = arguments.has("--verbose");
    // The default -1 lies outside 0 to 31 and so can stand for "no filter".
    return arguments.number("--channel", 0, 31, channel, error)
           && arguments.number("--rt", 0, 31, rt, error)
           && arguments.number("--sa", 0, 31, subaddress, error);
}

bool AttemptOptions::passes(const sksim::tap::Attempt &attempt) const
{
    if ((channel >= 0 && attempt.channel != channel) || (errorsOnly && attempt.errors == 0))
        return false;
    if (rt < 0 && subaddress < 0)
        return true;
    // An RT-to-RT transfer passes on either of its commands.
    uint16_t commands[2];
    const unsigned count = analyzer::commandWords(attempt, commands);
    // Both filters must match within one command: --rt 3 --sa 2 does not pass a transfer whose
    // commands are RT 3 SA 1 and RT 5 SA 2.
    for (unsigned i = 0; i < count; ++i)
        if ((rt < 0 || sksim::tap::commandRt(commands[i]) == rt)
            && (subaddress < 0 || sksim::tap::commandSubaddress(commands[i]) == subaddress))
            return true;
    return false;
}

void complain(const std::string &message)
{
    std::fprintf(stderr, "skbus: %s\n", message.c_str());
}

void catchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a signal cuts the verbs' waits short
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested()
{
    return stopSignalled.load(std::memory_order_relaxed);
}

bool attachWaiting(sksim::tap::Reader &reader, const std::string &card, const RunBounds &bounds,
                   int &exitCode)
{
    // The wait ends with the run, or earlier by --wait.
    uint64_t waitEndUs = bounds.endUs();
    // Kept in step with waitEndUs so that the messages name the limit that applies: --wait 60
    // --seconds 10 says 10 s.
    long waitSeconds = bounds.seconds;
    if (bounds.waitSeconds >= 0
        && bounds.startUs + uint64_t(bounds.waitSeconds) * 1000000u < waitEndUs) {
        waitEndUs = bounds.startUs + uint64_t(bounds.waitSeconds) * 1000000u;
        waitSeconds = bounds.waitSeconds;
    }
    const std::string label = sksim::tap::cardLabel(card);
    bool said = false;
    std::string error;
    // The first attach comes before any look at the clock, so --wait 0 still gets one try.
    while (!reader.attach(card, error)) {
        if (!reader.mayRetry()) {
            complain(error);
            exitCode = kExitFailure;
            return false;
        }
        const uint64_t nowUs = monotonicUs();
        if (nowUs >= waitEndUs) {
            // waitSeconds is 0 here only for --wait 0; nothing was waited for, so the reader's own
            // error says more than a timeout would.
            complain(waitSeconds == 0
                         ? error
                         : label + " did not start within " + std::to_string(waitSeconds) + " s"
                               + (bounds.waitGiven || bounds.seconds ? ""
                                                                     : " (--wait S waits longer)"));
            exitCode = kExitFailure;
            return false;
        }
        if (!said) {
            const std::string bound = waitEndUs == UINT64_MAX
                                          ? std::string()
                                          : ", at most " + std::to_string(waitSeconds) + " s";
            complain("waiting for " + label + " to start" + bound + " (Ctrl-C to give up)");
            said = true;
        }
        // nowUs is below waitEndUs here, so this cannot wrap. The wait is rounded up: 300 us left
        // become 1 ms, not a wait of 0.
        const uint64_t leftUs = waitEndUs - nowUs;
        reader.waitForCard(int(std::min<uint64_t>(kAttachRetryMs, (leftUs + 999) / 1000)));
        if (stopRequested()) {
            exitCode = kExitOk;
            return false;
        }
    }
    return true;
}

void followCard(sksim::tap::Reader &reader, uint64_t endUs,
                const std::function<void(const sksim::tap::Attempt *, size_t, uint64_t)> &take)
{
    // Gives 0 only for a stop or a passed deadline. Rounding up keeps the two cases apart: 1 us
    // left gives 1 ms, and the upper bound is 200 ms.
    const auto waitMs = [endUs] {
        const uint64_t nowUs = monotonicUs();
        if (stopRequested() || nowUs >= endUs)
            return 0;
        return int((std::min(kFollowWaitUs, endUs - nowUs) + 999) / 1000);
    };
    const auto handOver = [&take](const sksim::tap::Attempt *attempts, size_t count,
                                  uint64_t missed) {
        take(attempts, count, missed);
        return true;
    };
    if (reader.follow(waitMs, handOver) == sksim::tap::Reader::FollowEnd::CardEnded)
        complain(endOfCard(reader));
    sayWhatWentBefore(reader);
}

std::string endOfCard(const sksim::tap::Reader &reader)
{
    return reader.whyEnded().empty() ? "the card's process ended" : reader.whyEnded();
}

void sayWhatWentBefore(const sksim::tap::Reader &reader)
{
    if (reader.beforeAttach() > 0)
        complain("joined the card after its first " + std::to_string(reader.beforeAttach())
                 + " attempts, which it could not read");
}

uint64_t monotonicUs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Fractions of a microsecond are cut off: 12 s and 345,678,901 ns give 12,345,678.
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

} // namespace skbus
