// SPDX-License-Identifier: Apache-2.0
// read_bench - the memory `skbus read` takes for a long recording against a short one.
//
//   read_bench [megabytes]     the long file's size (default 100, 10-2000)
//
// Writes two recordings of the same shape: one message on channel 1 at the start, then 32-word
// BC-to-RT transfers on channel 0 every 700 us (the layout that once held every later message
// back until the end of the file). The short one is 1 MB, the long one the size asked. Each is
// printed by `skbus read` to /dev/null three times; the figures are the median and range of
// the three runs:
//   peak memory      the reader's maximum resident set (wait4), and long / short in one run
//   first line       wall time until the first attempt line reached the pipe
//   CPU              user + system time per MB read
#include "benchclock.h"
#include "writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace ch10 = sksim::ch10;

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "read_bench: %s\n", what.c_str());
    std::exit(1);
}

ch10::ClockSample writerNow;
ch10::ClockSample writerClock()
{
    return writerNow;
}

void writeRecording(const std::string &path, uint64_t bytes)
{
    constexpr uint64_t kStartNs = 1000000000000ull;
    writerNow = {1700000000000000000ull, kStartNs};
    ch10::Writer writer(writerClock);
    if (!writer.open(path, {"read_bench", "bench", 2}))
        fail(writer.error());
    sksim::tap::Attempt attempt;
    attempt.startNs = kStartNs;
    attempt.channel = 1;
    attempt.wordCount = 4;
    attempt.words[0] = 0x1C82;
    attempt.words[1] = 0x1800;
    attempt.statusIndex = 1;
    attempt.responseTenthsUs = 100;
    if (!writer.add(attempt))
        fail(writer.error());
    attempt.channel = 0;
    attempt.words[0] = 0x0820;
    attempt.wordCount = 34;
    attempt.statusIndex = 33;
    attempt.words[33] = 0x0800;
    for (uint64_t i = 1; writer.error().empty(); ++i) {
        attempt.startUs = i * 700;
        writerNow.monotonicNs = kStartNs + attempt.startUs * 1000;
        if (!writer.add(attempt) || (i % 64 == 0 && !writer.poll()))
            fail(writer.error());
        struct stat info {};
        if (i % 4096 == 0 && stat(path.c_str(), &info) == 0 && uint64_t(info.st_size) >= bytes)
            break;
    }
    if (!writer.close())
        fail(writer.error());
}

struct Run {
    double peakMb;
    double firstLineMs;
    double cpuMsPerMb;
};

Run readOnce(const std::string &path)
{
    int lines[2];
    if (pipe(lines) != 0)
        fail("no pipe");
    const uint64_t startNs = nowNs();
    const pid_t pid = fork();
    if (pid < 0)
        fail("cannot fork");
    if (pid == 0) {
        dup2(lines[1], 1);
        close(lines[0]);
        close(lines[1]);
        execl(SKBUS, SKBUS, "read", path.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(lines[1]);
    // The header line, then the first attempt's.
    char buffer[65536];
    int newlines = 0;
    double firstLineMs = -1;
    for (ssize_t got; (got = read(lines[0], buffer, sizeof buffer)) > 0;) {
        if (firstLineMs >= 0)
            continue;
        newlines += int(std::count(buffer, buffer + got, '\n'));
        if (newlines >= 2)
            firstLineMs = double(nowNs() - startNs) / 1e6;
    }
    close(lines[0]);
    int status = 0;
    rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("skbus read failed on " + path);
    struct stat info {};
    stat(path.c_str(), &info);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    const double cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return {double(usage.ru_maxrss) / 1024, firstLineMs, 1e3 * cpu / (double(info.st_size) / 1e6)};
}

struct Figure {
    double median, low, high;
};

Figure figure(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

void print(const char *name, Figure value, const char *unit)
{
    std::printf("  %-34s %9.2f %s  (%.2f - %.2f)\n", name, value.median, unit, value.low,
                value.high);
}

} // namespace

int main(int argc, char **argv)
{
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 100;
    if (megabytes < 10 || megabytes > 2000)
        fail("the long file is 10-2000 MB");
    char folder[] = "/tmp/read_bench.XXXXXX";
    if (!mkdtemp(folder))
        fail("cannot make a scratch folder");
    const std::string shortFile = std::string(folder) + "/short.ch10";
    const std::string longFile = std::string(folder) + "/long.ch10";
    writeRecording(shortFile, 1000000);
    writeRecording(longFile, uint64_t(megabytes) * 1000000);

    std::vector<double> shortPeak, longPeak, ratio, shortFirst, longFirst, shortCpu, longCpu;
    for (int run = 0; run < 3; ++run) {
        const Run small = readOnce(shortFile);
        const Run large = readOnce(longFile);
        shortPeak.push_back(small.peakMb);
        longPeak.push_back(large.peakMb);
        ratio.push_back(large.peakMb / small.peakMb);
        shortFirst.push_back(small.firstLineMs);
        longFirst.push_back(large.firstLineMs);
        shortCpu.push_back(small.cpuMsPerMb);
        longCpu.push_back(large.cpuMsPerMb);
    }
    std::remove(shortFile.c_str());
    std::remove(longFile.c_str());
    rmdir(folder);

    std::printf("skbus read of a 1 MB and a %ld MB recording, 3 runs (median, range):\n",
                megabytes);
    print("peak memory, 1 MB file", figure(shortPeak), "MB");
    print("peak memory, long file", figure(longPeak), "MB");
    print("long / short peak memory", figure(ratio), "x");
    print("first line, 1 MB file", figure(shortFirst), "ms");
    print("first line, long file", figure(longFirst), "ms");
    print("CPU per MB, 1 MB file", figure(shortCpu), "ms");
    print("CPU per MB, long file", figure(longCpu), "ms");
    return 0;
}
