// SPDX-License-Identifier: Apache-2.0
// record_bench - what recording the program's schedule to Chapter 10 costs.
//
//   SKARNEL_SIM=card=NAME record_bench [seconds]     each run's length (default 20, 1-600)
//
// This process runs the demonstration schedule (four 32-word messages every 100 ms) on the
// real-time clock while `skbus record` records it and, beside it, `skbus stat` reads the same
// tap without writing anything: the floor of what reading the tap costs. Three runs; each
// figure is the median and the range of the three.
//   file size      bytes per second of recording, and for 10 minutes
//   recorder CPU   CPU time (user + system) of skbus record per second of recording, for 10
//                  minutes, and as a ratio to that of skbus stat in the same run
#include "demoschedule.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

namespace {

constexpr int16_t kDev = 0;
constexpr double kTenMinutes = 600;

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "record_bench: %s\n", what.c_str());
    std::exit(1);
}

// The card of this process, as SKARNEL_SIM names it: the tools must look at the same one.
std::string cardName()
{
    const char *settings = std::getenv("SKARNEL_SIM");
    const std::string text = settings ? settings : "";
    const size_t at = text.find("card=");
    if (at == std::string::npos)
        fail("set SKARNEL_SIM=card=NAME, a card of your own");
    const size_t end = text.find(';', at);
    return text.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

pid_t spawn(const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Their reports would only interleave with the figures; a failure shows in the exit status.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        fail("cannot start " + arguments[0]);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A tool this benchmark started, and its CPU time in seconds once it ended.
struct Tool {
    pid_t pid;
    double cpu = -1;

    // True once the tool has ended.
    bool ended()
    {
        if (cpu >= 0)
            return true;
        int status = 0;
        rusage usage {};
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == 0)
            return false;
        if (done != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            fail("a tool failed");
        auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
        return true;
    }
};

struct Run {
    double bytesPerSecond;
    double recordCpu;       // s per s of recording
    double statCpu;
};

Run runOnce(const std::string &card, int seconds, const std::string &file)
{
    if (sksimReset() != SK_OK || skInitialize(kDev, 0, SK_MODE_BC, 0, 0, 0) != SK_OK
        || createDemoSchedule(kDev, SK_MSG_BUS_A) != SK_OK)
        fail("cannot set up the demonstration schedule");
    const std::string length = std::to_string(seconds);
    Tool recorder {spawn({SKBUS, "record", file, "--card", card, "--seconds", length})};
    Tool reader {spawn({SKBUS, "stat", "--card", card, "--seconds", length})};
    if (skBCStart(kDev, 100, -1) != SK_OK)
        fail("cannot start the schedule");
    // The host buffer holds 16 s of the schedule: keep it read, as the program does.
    for (;;) {
        const bool recorded = recorder.ended();
        const bool counted = reader.ended();
        if (recorded && counted)
            break;
        readAll(kDev);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    skBCStop(kDev);
    skFree(kDev);
    struct stat info {};
    if (stat(file.c_str(), &info) != 0)
        fail("no recording at " + file);
    return {double(info.st_size) / seconds, recorder.cpu / seconds, reader.cpu / seconds};
}

struct Figure {
    double median, low, high;
};

Figure figure(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

void print(const char *name, Figure value, double scale, const char *unit)
{
    std::printf("  %-36s %10.3f %s  (%.3f - %.3f)\n", name, value.median * scale, unit,
                value.low * scale, value.high * scale);
}

} // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (seconds < 1 || seconds > 600)
        fail("the run's length is 1-600 seconds");
    const std::string card = cardName();
    char folder[] = "/tmp/record_bench.XXXXXX";
    if (!mkdtemp(folder))
        fail("cannot make a scratch folder");
    const std::string file = std::string(folder) + "/bench.ch10";

    std::vector<double> bytes, recordCpu, statCpu, ratio;
    for (int run = 0; run < 3; ++run) {
        const Run result = runOnce(card, seconds, file);
        bytes.push_back(result.bytesPerSecond);
        recordCpu.push_back(result.recordCpu);
        statCpu.push_back(result.statCpu);
        ratio.push_back(result.recordCpu / std::max(result.statCpu, 1e-6));
    }
    std::remove(file.c_str());
    rmdir(folder);

    std::printf("Recording the program's schedule, 3 runs of %d s (median, range):\n", seconds);
    print("file size per second", figure(bytes), 1e-3, "kB");
    print("file size for 10 minutes", figure(bytes), kTenMinutes * 1e-6, "MB");
    print("skbus record CPU per second", figure(recordCpu), 1e3, "ms");
    print("skbus record CPU for 10 minutes", figure(recordCpu), kTenMinutes, "s");
    print("skbus stat CPU per second (floor)", figure(statCpu), 1e3, "ms");
    print("record / stat CPU", figure(ratio), 1, "x");
    return 0;
}
