// SPDX-License-Identifier: Apache-2.0
// channel_probe - a second process for the card's tests. Prints the status of skInitialize on
// the channel given, then:
//   channel_probe init DEV      exits
//   channel_probe free DEV      prints the status of skFree of the channel and exits
//   channel_probe hold DEV      keeps the channel until its standard input closes
//   channel_probe pass DEV      runs one pass of the demo schedule on bus A and prints the
//                               block status of each transfer
//   channel_probe records DEV   two such passes, printing each record whole: one line per
//                               record, its 50 words in hexadecimal
//   channel_probe retried DEV   the same as records, with retry set up as the program does
//                               when "Retry" is checked
//   channel_probe exit DEV      returns from main while threads still start, stop, free and
//                               initialise every channel of the card
//   channel_probe many DEV      runs 25000 passes of the demo schedule (100000 transfers) in
//                               one sksimRunFrames call and prints the transfers executed
#include "demoschedule.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Cycles channel `dev` through initialise, schedule, start, stop and free for ever, counting
// the cycles.
void cycleChannel(int16_t dev, std::atomic<int> &cycles)
{
    for (;;) {
        skInitialize(dev, 0, SK_MODE_BC, 0, 0, 0);
        createDemoSchedule(dev, SK_MSG_BUS_A, 0);
        skBCStart(dev, 100, -1);
        skBCStop(dev);
        skFree(dev);
        ++cycles;
    }
}

constexpr int kThreads = 4;
// Outlives main, as the threads that count in it do.
std::atomic<int> cycles[kThreads];

// Returns once every thread has made a few cycles, or after 30 s.
void returnWhileThreadsCall()
{
    for (int16_t dev = 0; dev < kThreads; ++dev)
        std::thread(cycleChannel, dev, std::ref(cycles[dev])).detach();
    // A second caller of channel 0 starts it while the first cycles it.
    std::thread([] {
        for (;;)
            skBCStart(0, 100, -1);
    }).detach();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (std::atomic<int> &count : cycles)
        while (count < 3 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const char *mode = argv[1];
    const int16_t dev = int16_t(std::atoi(argv[2]));
    const bool blockStatus = std::strcmp(mode, "pass") == 0;
    const bool retried = std::strcmp(mode, "retried") == 0;
    const bool records = retried || std::strcmp(mode, "records") == 0;
    const bool many = std::strcmp(mode, "many") == 0;
    if (blockStatus || records || many)
        sksimSetManualClock(dev, 1);
    std::printf("%d\n", skInitialize(dev, 0, SK_MODE_BC, 0, 0, 0));
    std::fflush(stdout);
    if (std::strcmp(mode, "free") == 0) {
        std::printf("%d\n", skFree(dev));
    } else if (std::strcmp(mode, "hold") == 0) {
        while (std::getchar() != EOF) {
        }
    } else if (std::strcmp(mode, "exit") == 0) {
        skFree(dev);
        returnWhileThreadsCall();
    } else if (many) {
        constexpr uint32_t kPasses = 25000;
        createDemoSchedule(dev, SK_MSG_BUS_A);
        skBCStart(dev, 100, kPasses);
        sksimRunFrames(dev, kPasses);
        std::printf("%llu\n", (unsigned long long)countersOf(dev).value(0));
    } else if (blockStatus || records) {
        if (retried)
            skBCConfigRetry(dev, 1, SK_RETRY_ALT_BUS, SK_RETRY_ALT_BUS, 0);
        createDemoSchedule(dev, SK_MSG_BUS_A | (retried ? SK_MSG_RETRY : 0));
        const int passes = records ? 2 : 1;
        skBCStart(dev, 100, passes);
        sksimRunFrames(dev, passes);
        for (const MSGSTRUCT &record : readAll(dev)) {
            if (blockStatus) {
                std::printf("%04X ", record.blockStatus);
                continue;
            }
            const uint16_t *words = reinterpret_cast<const uint16_t *>(&record);
            for (size_t i = 0; i < sizeof record / sizeof *words; ++i)
                std::printf("%04X ", words[i]);
            std::printf("\n");
        }
        if (blockStatus)
            std::printf("\n");
    }
    return 0;
}
