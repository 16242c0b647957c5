// SPDX-License-Identifier: Apache-2.0
// tap_bench - what the bus tap costs the card, and whether a reader keeps up.
//
//   tap_bench [seconds] [keep-up seconds]     defaults 10 and 60
//
// Figures, each with its target:
//   engine with readers   process CPU of the card (the engines and the tap) and the frame
//                         pacing of channel 0, with 0, 1 and 4 `skbus watch` readers attached,
//                         three rounds of `seconds` each in one run: median and range per count,
//                         and the ratio to no readers
//   keep-up               `skbus stat` beside four channels running passes back to back for
//                         `keep-up seconds`: attempts read, attempts missed, the reader's CPU
//
// Channels 1-3 run the demonstration schedule back to back (frameTime 0, about 1450 attempts per
// second each) throughout; channel 0 runs it every 100 ms, as the program does, and its pacing
// is when the first transfer of each pass becomes readable in the host buffer.
#include "benchclock.h"
#include "demoschedule.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr int kChannels = 4;
constexpr int16_t kPacedDev = 0;
constexpr uint64_t kFrameUs = 100000;


void sleepUntil(uint64_t ns)
{
    const timespec deadline {time_t(ns / 1000000000u), long(ns % 1000000000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "tap_bench: %s\n", what.c_str());
    std::exit(1);
}

void check(const char *what, int16_t status)
{
    if (status != SK_OK)
        fail(std::string(what) + " failed with status " + std::to_string(status));
}

std::string cardName()
{
    const char *settings = std::getenv("SKARNEL_SIM");
    const char *card = settings ? std::strstr(settings, "card=") : nullptr;
    if (!card)
        return {};
    card += 5;
    return std::string(card, std::strcspn(card, "; "));
}

// Starts channel `dev` running the demonstration schedule with `frameTime`.
void startChannel(int16_t dev, uint32_t frameTime)
{
    check("skInitialize", skInitialize(dev, 0, SK_MODE_BC, 0, 0, 0));
    check("schedule", createDemoSchedule(dev, SK_MSG_BUS_A, frameTime));
    check("skBCStart", skBCStart(dev, 100, -1));
}

void stopChannel(int16_t dev)
{
    check("skBCStop", skBCStop(dev));
    check("skFree", skFree(dev));
}

pid_t spawnSkbus(const std::vector<std::string> &arguments, const char *output)
{
    std::vector<char *> argv {const_cast<char *>(SKBUS)};
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, SKBUS, &actions, nullptr, argv.data(), environ) != 0)
        fail("cannot start skbus");
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for `pid`; its CPU time in ns.
uint64_t reap(pid_t pid)
{
    int status = 0;
    rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("skbus did not end cleanly");
    auto ns = [](const timeval &t) { return uint64_t(t.tv_sec) * 1000000000u + t.tv_usec * 1000u; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

struct Window {
    double cpuPercent;
    std::vector<double> lateUs;     // per pass of channel 0
    int skipped;                    // passes the poller woke too late for
};

// Measures for `seconds`: the process's CPU, and how late the first transfer of each pass of
// channel 0 becomes readable. A poller wakes 0.5 ms before each such transfer ends and looks
// every 20 us until it is there, so it costs the same few wakeups in every window.
Window measure(double seconds, uint64_t startNs)
{
    Window window {};
    const uint64_t beginNs = nowNs();
    const uint64_t endNs = beginNs + uint64_t(seconds * 1e9);
    const uint64_t cpuBegin = processCpuNs();
    uint64_t pass = (beginNs - startNs) / (kFrameUs * 1000) + 1;
    for (;; ++pass) {
        const uint64_t dueNs = startNs + (pass * kFrameUs + kTransferUs) * 1000;
        if (dueNs > endNs)
            break;
        sleepUntil(dueNs - 500000);
        // A poller that woke too late to see the transfer arrive says nothing about the card.
        const bool onTime = nowNs() < dueNs;
        // The first transfer of this pass: the time tag of its start, in 2 us units.
        const uint16_t tag = uint16_t(pass * kFrameUs / 2);
        for (bool found = false; !found;) {
            MSGSTRUCT record;
            uint32_t count = 0, lost = 0;
            skBCGetHBufMsgDecoded(kPacedDev, &record, &count, &lost, 0);
            found = count > 0 && record.timeTag == tag;
            if (count == 0) {
                const timespec pause {0, 20000};
                nanosleep(&pause, nullptr);
            }
        }
        if (onTime)
            window.lateUs.push_back((double(nowNs()) - double(dueNs)) / 1000);
        else
            ++window.skipped;
    }
    sleepUntil(endNs);
    window.cpuPercent = 100.0 * double(processCpuNs() - cpuBegin) / double(nowNs() - beginNs);
    return window;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    return values[size_t(q * double(values.size() - 1))];
}

void engineWithReaders(double seconds, const std::string &card)
{
    const int readerCounts[] = {0, 1, 4};
    constexpr int kRounds = 3;
    std::printf("Engine with readers (channels 1-3 back to back, channel 0 every 100 ms; %d "
                "rounds of %.0f s per reader count)\n",
                kRounds, seconds);
    startChannel(kPacedDev, 1000);
    for (int16_t dev = 1; dev < kChannels; ++dev)
        startChannel(dev, 0);
    uint64_t startNs = 0;
    check("start time", sksimGetStartTime(kPacedDev, &startNs));

    std::vector<double> cpu[3];
    std::vector<double> late[3];
    std::vector<double> readerCpu[3];
    int skipped = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int c = 0; c < 3; ++c) {
            std::vector<pid_t> readers;
            for (int i = 0; i < readerCounts[c]; ++i)
                readers.push_back(spawnSkbus({"watch", "--card", card}, "/dev/null"));
            // A reader attaches within 0.1 s of its start.
            sleepUntil(nowNs() + 1000000000u);
            const Window window = measure(seconds, startNs);
            cpu[c].push_back(window.cpuPercent);
            late[c].insert(late[c].end(), window.lateUs.begin(), window.lateUs.end());
            skipped += window.skipped;
            for (pid_t reader : readers)
                kill(reader, SIGTERM);
            for (pid_t reader : readers)
                readerCpu[c].push_back(100.0 * double(reap(reader)) / ((seconds + 1) * 1e9));
        }
    }
    for (int16_t dev = 0; dev < kChannels; ++dev)
        stopChannel(dev);

    const double floor = median(cpu[0]);
    std::printf("  readers  card CPU %% of a core: median [range]   vs none   channel 0 late by: "
                "median  p99     max (us)   reader CPU %%\n");
    for (int c = 0; c < 3; ++c) {
        const auto [low, high] = std::minmax_element(cpu[c].begin(), cpu[c].end());
        std::printf("  %7d  %8.2f [%5.2f - %5.2f]              %5.3f     %9.1f %7.1f %7.1f      %s\n",
                    readerCounts[c], median(cpu[c]), *low, *high, median(cpu[c]) / floor,
                    median(late[c]), quantile(late[c], 0.99),
                    *std::max_element(late[c].begin(), late[c].end()),
                    readerCpu[c].empty() ? "-"
                                         : std::to_string(median(readerCpu[c])).substr(0, 5).c_str());
    }
    std::printf("  target: 1 and 4 readers below 1.10 of none, and the same pacing (%d passes left "
                "out: the poller woke after the transfer had ended)\n",
                skipped);
}

void keepUp(double seconds, const std::string &card)
{
    std::printf("\nReader keeps up (four channels back to back, skbus stat for %.0f s)\n", seconds);
    for (int16_t dev = 0; dev < kChannels; ++dev)
        startChannel(dev, 0);
    const std::string output = "/tmp/tap_bench_stat." + std::to_string(getpid());
    const pid_t reader = spawnSkbus({"stat", "--card", card, "--seconds",
                                     std::to_string(int(seconds))}, output.c_str());
    const uint64_t readerCpu = reap(reader);
    SKSIM_COUNTERS counters[kChannels];
    for (int16_t dev = 0; dev < kChannels; ++dev) {
        check("counters", sksimGetCounters(dev, &counters[dev]));
        stopChannel(dev);
    }
    // The table ends with a total line per channel and the missed count.
    uint64_t attempts = 0, missed = UINT64_MAX;
    std::FILE *table = std::fopen(output.c_str(), "r");
    char line[512];
    while (table && std::fgets(line, sizeof line, table)) {
        unsigned channel;
        unsigned long long transfers, retries;
        if (std::sscanf(line, "%u all %llu %llu", &channel, &transfers, &retries) == 3)
            attempts += transfers + retries;
        std::sscanf(line, "missed %llu", reinterpret_cast<unsigned long long *>(&missed));
    }
    if (table)
        std::fclose(table);
    std::remove(output.c_str());
    uint64_t executed = 0;
    for (const SKSIM_COUNTERS &c : counters)
        executed += c.executed;
    std::printf("  attempts read %llu (%.0f per second; the card ran %llu transfers in all)\n",
                (unsigned long long)attempts, double(attempts) / seconds,
                (unsigned long long)executed);
    std::printf("  missed %llu   target: 0\n", (unsigned long long)missed);
    std::printf("  reader CPU %.2f %% of a core\n", 100.0 * double(readerCpu) / (seconds * 1e9));
}

} // namespace

int main(int argc, char **argv)
{
    // The library reads SKARNEL_SIM as it loads: run again on a card of this bench's own.
    if (cardName().empty()) {
        const std::string settings = "card=tapbench-" + std::to_string(getpid());
        setenv("SKARNEL_SIM", settings.c_str(), 1);
        execv("/proc/self/exe", argv);
        fail("cannot run itself again");
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    const double keepUpSeconds = argc > 2 ? std::atof(argv[2]) : 60;
    if (argc > 3 || seconds < 1 || keepUpSeconds < 1) {
        std::fprintf(stderr, "usage: tap_bench [seconds >= 1] [keep-up seconds >= 1]\n");
        return 2;
    }
    engineWithReaders(seconds, cardName());
    keepUp(keepUpSeconds, cardName());
    return 0;
}
