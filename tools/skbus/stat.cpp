// SPDX-License-Identifier: Apache-2.0
// stat.cpp - skbus stat: transfers, errors, retries, words and bus load per channel, RT and
// subaddress over a measuring time.
#include "verbs.h"

#include "attempttext.h"
#include "statistics.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <tuple>

namespace skbus {
namespace {

// Measures the traffic of one card for a bounded time and prints it as a single table at the end.
// runStat takes batches of attempts through the callback it gives followCard and adds each attempt
// to Counts kept in two maps, one keyed by command and one by channel. When followCard returns,
// printTable writes both maps out through printRow. The maps are ordered by key, so the rows come
// out by channel, RT, receive before transmit and subaddress without a sort.
struct Counts {
    uint64_t transfers = 0;
    uint64_t retries = 0;
    uint64_t words = 0;
    uint64_t busyUs = 0;
    std::map<std::string, uint64_t> errors;

    // Only a first attempt counts as a transfer, while words, bus time and errors take in the
    // retries too. A transfer tried three times gives 1 transfer and 2 retries, with the bus time
    // of all three.
    void add(const sksim::tap::Attempt &attempt)
    {
        if (attempt.retry)
            ++retries;
        else
            ++transfers;
        words += analyzer::dataWordCount(attempt);
        busyUs += sksim::tap::busTimeUs(attempt);
        for (const std::string &name : analyzer::errorNameList(attempt))
            ++errors[name];
    }
};

// Channel, RT, transmit bit, subaddress and, for a mode command, its mode code (kNoMode
// otherwise): one row each.
using RowKey = std::tuple<unsigned, unsigned, bool, unsigned, unsigned>;
// The mode code field of a command word has five bits, 0 to 31, so 32 cannot clash with a real
// code.
constexpr unsigned kNoMode = 32;

RowKey rowOf(const sksim::tap::Attempt &attempt, uint16_t command)
{
    const bool mode = sksim::tap::isModeCommand(command);
    return {attempt.channel, sksim::tap::commandRt(command), sksim::tap::commandTransmits(command),
            sksim::tap::commandSubaddress(command),
            mode ? sksim::tap::commandWordCount(command) : kNoMode};
}

void printRow(const char *label, const Counts &counts, uint64_t elapsedUs)
{
    std::string errors;
    for (const auto &[name, count] : counts.errors)
        errors += (errors.empty() ? "" : " ") + name + ":" + std::to_string(count);
    const double load = analyzer::loadPercent(double(counts.busyUs), double(elapsedUs));
    std::printf("%-14s %10" PRIu64 " %8" PRIu64 " %11" PRIu64 " %7.2f  %s\n", label,
                counts.transfers, counts.retries, counts.words, load,
                errors.empty() ? "-" : errors.c_str());
}

void printTable(const std::map<RowKey, Counts> &rows, const std::map<unsigned, Counts> &channels,
                uint64_t elapsedUs, uint64_t missed)
{
    std::printf("measured %.1f s\n", double(elapsedUs) / 1e6);
    std::printf("%-14s %10s %8s %11s %7s  %s\n", "ch rt T/R sa", "transfers", "retries",
                "data words", "load %", "errors");
    for (const auto &[key, counts] : rows) {
        const auto &[channel, rt, transmits, subaddress, mode] = key;
        char label[32];
        // Both label forms fit the 14 characters that printRow pads to: RT 3 on channel 0 gives "
        // 0 03  T  04" for a subaddress and " 0 03  T  mc02" for a mode code.
        if (mode == kNoMode)
            std::snprintf(label, sizeof label, "%2u %02u  %c  %02u", channel, rt,
                          transmits ? 'T' : 'R', subaddress);
        else
            std::snprintf(label, sizeof label, "%2u %02u  %c  mc%02u", channel, rt,
                          transmits ? 'T' : 'R', mode);
        printRow(label, counts, elapsedUs);
    }
    // The channel lines have counts of their own and are no sums of the rows above, which hold an
    // RT-to-RT transfer twice.
    for (const auto &[channel, counts] : channels) {
        char label[32];
        std::snprintf(label, sizeof label, "%2u all", channel);
        printRow(label, counts, elapsedUs);
    }
    std::printf("missed %" PRIu64 " attempts\n", missed);
}

} // namespace

int runStat(const Arguments &arguments)
{
    RunBounds bounds;
    std::string error;
    if (!bounds.parse(arguments, error)) {
        complain(error);
        return kExitUsage;
    }
    sksim::tap::Reader reader;
    int exitCode = kExitOk;
    if (!attachWaiting(reader, arguments.value("--card"), bounds, exitCode))
        return exitCode;

    // The clock starts after the attach, so time spent waiting for the card does not lower the
    // load.
    const uint64_t beginUs = monotonicUs();
    std::map<RowKey, Counts> rows;
    std::map<unsigned, Counts> channels;
    uint64_t missedSoFar = 0;
    followCard(reader, bounds.endUs(), [&](const sksim::tap::Attempt *attempts, size_t count,
                                    uint64_t missed) {
        for (size_t i = 0; i < count; ++i) {
            const sksim::tap::Attempt &attempt = attempts[i];
            // An RT-to-RT transfer counts in the rows of both its RTs, once in its channel's.
            uint16_t commands[2];
            const unsigned commandCount = analyzer::commandWords(attempt, commands);
            for (unsigned c = 0; c < commandCount; ++c)
                rows[rowOf(attempt, commands[c])].add(attempt);
            channels[attempt.channel].add(attempt);
        }
        // missed is a running total, so the latest value replaces the one before it.
        missedSoFar = missed;
    });
    // The time is measured again here, so the load refers to the time that really passed, even if
    // followCard returned before the requested end.
    printTable(rows, channels, monotonicUs() - beginUs, missedSoFar);
    return kExitOk;
}

} // namespace skbus
