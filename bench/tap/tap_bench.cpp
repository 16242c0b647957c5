// SPDX-License-Identifier: Apache-2.0
// tap_bench - what the bus tap costs the card, and whether a reader keeps up.
//
//   tap_bench [seconds] [keep-up seconds]     defaults 10 and 60
//
// Figures, each with its target:
//   manual clock          CPU per transfer of the card running the demonstration schedule on
//                         the manual clock, passes back to back, with 0, 1, 4 and 16 `skbus
//                         watch` readers attached: three rounds per count in one run, median
//                         and range, and the ratio to no readers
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
#include <iterator>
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

// Starts skbus with its standard output to `output` and, with `quiet`, its standard error
// (which says how many attempts went before it) to /dev/null.
pid_t spawnSkbus(const std::vector<std::string> &arguments, const char *output, bool quiet = false)
{
    std::vector<char *> argv {const_cast<char *>(SKBUS)};
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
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

std::vector<pid_t> spawnWatchers(int count, const std::string &card)
{
    std::vector<pid_t> readers;
    for (int i = 0; i < count; ++i)
        readers.push_back(spawnSkbus({"watch", "--card", card}, "/dev/null", true));
    // A reader attaches within 0.1 s of its start.
    sleepUntil(nowNs() + 1000000000u);
    return readers;
}

// Ends the readers; the CPU time of each in ns.
std::vector<uint64_t> endWatchers(const std::vector<pid_t> &readers)
{
    for (pid_t reader : readers)
        kill(reader, SIGTERM);
    std::vector<uint64_t> cpuNs;
    for (pid_t reader : readers)
        cpuNs.push_back(reap(reader));
    return cpuNs;
}

void printMedianRange(std::vector<double> values, const char *format)
{
    std::sort(values.begin(), values.end());
    std::printf(format, values[values.size() / 2], values.front(), values.back());
}

// The engine on the manual clock runs its bus far faster than the wall clock: what readers
// cost it there is what they cost per attempt published, not per second of bus time.
void manualClock(const std::string &card)
{
    constexpr uint32_t passes = 250000;
    const int readerCounts[] = {0, 1, 4, 16};
    constexpr int kCounts = int(std::size(readerCounts));
    constexpr int kRounds = 3;
    std::printf("Manual clock (channel 0, the schedule's passes back to back, %d rounds of %u "
                "passes per reader count)\n",
                kRounds, passes);
    check("sksimSetManualClock", sksimSetManualClock(kPacedDev, 1));
    startChannel(kPacedDev, 0);
    const double transfers = 4.0 * passes;
    std::vector<double> cpu[kCounts];
    for (int round = 0; round < kRounds; ++round) {
        for (int c = 0; c < kCounts; ++c) {
            const std::vector<pid_t> readers = spawnWatchers(readerCounts[c], card);
            const uint64_t cpuStart = processCpuNs();
            check("sksimRunFrames", sksimRunFrames(kPacedDev, passes));
            cpu[c].push_back(double(processCpuNs() - cpuStart) / transfers);
            endWatchers(readers);
        }
    }
    stopChannel(kPacedDev);
    check("sksimSetManualClock", sksimSetManualClock(kPacedDev, 0));
    std::vector<double> none = cpu[0];
    std::sort(none.begin(), none.end());
    const double floor = none[kRounds / 2];
    std::printf("  readers  card CPU per transfer, ns: median [range]   vs none\n");
    for (int c = 0; c < kCounts; ++c) {
        std::printf("  %7d  ", readerCounts[c]);
        std::vector<double> ratios;
        for (double value : cpu[c])
            ratios.push_back(value / floor);
        printMedianRange(cpu[c], "%8.1f [%6.1f - %6.1f]          ");
        printMedianRange(ratios, "%5.3f [%5.3f - %5.3f]\n");
    }
    std::printf("  target: 1, 4 and 16 readers below 1.10 of none\n\n");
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
            const std::vector<pid_t> readers = spawnWatchers(readerCounts[c], card);
            const Window window = measure(seconds, startNs);
            cpu[c].push_back(window.cpuPercent);
            late[c].insert(late[c].end(), window.lateUs.begin(), window.lateUs.end());
            skipped += window.skipped;
            for (uint64_t used : endWatchers(readers))
                readerCpu[c].push_back(100.0 * double(used) / ((seconds + 1) * 1e9));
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
    manualClock(cardName());
    engineWithReaders(seconds, cardName());
    keepUp(keepUpSeconds, cardName());
    return 0;
}
