// transfer_bench - prints what the bus engine costs per transfer, on the manual clock with the
// passes back to back, so that only the engine's own work is timed.
//
//   transfer_bench own        the card's own terminals answer (RTs 1 and 3)
//   transfer_bench model      RT models answer for RTs 1 and 3: the same figure and, against
//                             the own terminals measured in the same run, the cost per call
//
// Each figure is the median and range of three runs of 200000 passes of the demonstration
// schedule (four 32-word transfers each), in CPU ns of the process per transfer; the cost per
// call is that of the three pairs of runs, with and without the models, one after the other.
// "own" calls only what every build of the card has, so that it can run against an older
// build of the library (LD_LIBRARY_PATH) for a side-by-side comparison.
#include "benchclock.h"
#include "skarnel_sim.h"
#include "skdemo.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int16_t kDev = 0;
constexpr uint32_t kPasses = 200000;
constexpr int kRuns = 3;
constexpr uint32_t kTransfersPerPass = 4;

void check(const char *call, int16_t status)
{
    if (status != SK_OK) {
        std::fprintf(stderr, "transfer_bench: %s failed (%d)\n", call, status);
        std::exit(1);
    }
}

// The model the figure for a callback RT times: it echoes what it was sent.
struct Echo {
    uint16_t words[SKSIM_RT_MAX_REPLY_WORDS] = {};
    uint64_t calls = 0;

    static void answer(void *user, const SKSIM_RT_COMMAND *command, SKSIM_RT_REPLY *reply)
    {
        Echo &echo = *static_cast<Echo *>(user);
        ++echo.calls;
        if (command->kind == SKSIM_RT_RECEIVE)
            std::memcpy(echo.words, command->dataWords, sizeof echo.words);
        else if (command->kind == SKSIM_RT_TRANSMIT)
            std::memcpy(reply->dataWords, echo.words, sizeof echo.words);
    }
};

// CPU ns per transfer of one run of kPasses passes. The host buffer keeps the newest records
// and nobody reads them, as in a test that checks only the last pass.
double nsPerTransfer()
{
    check("sksimSetManualClock", sksimSetManualClock(kDev, 1));
    check("skInitialize", skInitialize(kDev, 0, SK_MODE_BC, 0, 0, 0));
    check("skdemoCreateSchedule", skdemoCreateSchedule(kDev, SK_MSG_BUS_A, 0, 1000, nullptr));
    check("skBCStart", skBCStart(kDev, SKDEMO_MAJOR_FRAME, -1));
    const uint64_t startNs = processCpuNs();
    check("sksimRunFrames", sksimRunFrames(kDev, kPasses));
    const uint64_t cpuNs = processCpuNs() - startNs;
    check("skBCStop", skBCStop(kDev));
    check("skFree", skFree(kDev));
    return double(cpuNs) / (double(kPasses) * kTransfersPerPass);
}

struct Figure {
    double median, low, high;
};

Figure spread(std::array<double, kRuns> runs)
{
    std::sort(runs.begin(), runs.end());
    return {runs[kRuns / 2], runs.front(), runs.back()};
}

void print(const char *what, const Figure &figure)
{
    std::printf("  %-40s %7.1f ns [%.1f-%.1f]\n", what, figure.median, figure.low, figure.high);
}

} // namespace

int main(int argc, char **argv)
{
    const bool model = argc == 2 && std::strcmp(argv[1], "model") == 0;
    if (argc != 2 || (!model && std::strcmp(argv[1], "own") != 0)) {
        std::fprintf(stderr, "usage: transfer_bench own|model\n");
        return 2;
    }
    std::printf("Engine CPU per transfer, manual clock, %u passes of 4 x 32 words, median [range] "
                "of %d runs\n",
                kPasses, kRuns);
    check("sksimReset", sksimReset());
    std::array<double, kRuns> own {}, models {}, perCall {};
    for (int run = 0; run < kRuns; ++run) {
        own[run] = nsPerTransfer();
        if (!model)
            continue;
        Echo echoes[2];
        check("sksimSetRtModel", sksimSetRtModel(kDev, 1, Echo::answer, &echoes[0]));
        check("sksimSetRtModel", sksimSetRtModel(kDev, 3, Echo::answer, &echoes[1]));
        models[run] = nsPerTransfer();
        check("sksimReset", sksimReset());
        const double calls = double(echoes[0].calls + echoes[1].calls);
        perCall[run] = (models[run] - own[run]) * double(kPasses) * kTransfersPerPass / calls;
    }
    print("card's own terminals", spread(own));
    if (model) {
        print("RT models (echo) for RTs 1 and 3", spread(models));
        print("per callback call, over the own terminals", spread(perCall));
    }
    return 0;
}
