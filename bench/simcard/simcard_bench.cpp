// SPDX-License-Identifier: Apache-2.0
// simcard_bench - prints what the simulated card costs its callers and how well it keeps time.
//
//   simcard_bench [passes]     passes of the 100 ms frame for the pacing run (default 300)
//   simcard_bench engine [passes]  the engine cost alone (100000 passes a round by default), which uses nothing newer than the first
//                              library: run against another build of libskarnel.so.1 (through
//                              LD_LIBRARY_PATH), it compares the two
//   simcard_bench models [passes]  the engine cost, and each round again with RT models answering
//                              for RTs 1 and 3: the cost per callback call
//   simcard_bench slow         RT 3 answered by a model slower than the frame: what the host's
//                              reads, a stop and a release of the model wait for it
//   simcard_bench schedules [plain|conditions] [passes]  a schedule of 512 messages, plain and
//                              with conditions on every message: CPU per transfer of each and
//                              their ratio; with one of the two, only its passes (for callgrind)
//
// Figures, each with its target and whether this run met it:
//   hot calls        host-buffer read (empty, full), data block write while the engine runs
//   waits            calls over 50 us while the engine runs transfers back to back, against
//                    the same calls with the engine stopped
//   frame start      when the first transfer of each pass becomes readable, against the
//                    monotonic clock: median, p99, max, and the drift from the first to the
//                    last passes
//   engine CPU       process CPU time per wall time while one channel runs the 100 ms frame
//   engine cost      wall and CPU time per transfer of the program's schedule on the manual
//                    clock, passes back to back: what the bus engine and the RTs cost alone
#include "benchclock.h"
#include "skarnel_sim.h"
#include "skdemo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

constexpr int16_t kDev = 0;
// The demonstration schedule's pass period, in us (its frame time counts 100 us units).
constexpr uint64_t kFrameUs = SKDEMO_FRAME_TIME * 100;


struct Spread {
    double median, p99, p9999, max;
};

Spread spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[size_t(q * double(values.size() - 1))]; };
    return {at(0.5), at(0.99), at(0.9999), values.back()};
}

// Limits of the targets. A wait behind the engine is a call over 50 us; the engine stopped,
// calls take that long only when the system scheduler takes the CPU from the caller. An engine
// that held the lock through a transfer would stall a caller in a loop once per transfer, over
// a hundred times per million calls.
constexpr double kHotCallP99Ns = 1000;
constexpr double kWaitNs = 50000;
constexpr double kWaitsOverStopped = 2;
constexpr double kWaitsPerMillionAllowed = 1;
constexpr double kFrameStartP99Us = 1000;
constexpr double kEngineCpuPercent = 0.5;

const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

void fail(const char *what, int16_t status)
{
    std::fprintf(stderr, "simcard_bench: %s failed with status %d\n", what, status);
    std::exit(1);
}

void check(const char *what, int16_t status)
{
    if (status != SK_OK)
        fail(what, status);
}

// The demonstration schedule on a fresh channel, passes `frameTime` x 100 us apart.
void setUp(uint32_t frameTime)
{
    check("reset", sksimReset());
    check("skInitialize", skInitialize(kDev, 0, SK_MODE_BC, 0, 0, 0));
    const char *failedCall = nullptr;
    if (int16_t status = skdemoCreateSchedule(kDev, SK_MSG_BUS_A, frameTime, SKDEMO_HBUF_WORDS,
                                              &failedCall))
        fail(failedCall, status);
}

// Times each of `calls` calls of `call` in ns.
template <typename Call>
std::vector<double> timeCalls(size_t calls, Call call)
{
    std::vector<double> times;
    times.reserve(calls);
    for (size_t i = 0; i < calls; ++i) {
        const uint64_t start = nowNs();
        call();
        times.push_back(double(nowNs() - start));
    }
    return times;
}

void printCall(const char *name, const Spread &s)
{
    std::printf("  %-34s median %7.0f ns  p99 %7.0f ns  max %9.0f ns   target: p99 < %.0f ns  %s\n",
                name, s.median, s.p99, s.max, kHotCallP99Ns, verdict(s.p99 < kHotCallP99Ns));
}

void hotCalls()
{
    std::printf("Hot calls (each call timed on its own)\n");
    setUp(SKDEMO_FRAME_TIME);
    MSGSTRUCT record;
    uint32_t count, lost;
    auto read = [&] { skBCGetHBufMsgDecoded(kDev, &record, &count, &lost, 0); };
    printCall("read, empty buffer", spread(timeCalls(1000000, read)));

    // 32768 words hold 655 records: fill the buffer, then time the reads that drain it.
    std::vector<double> full;
    MSGSTRUCT injected {};
    for (int round = 0; round < 1000; ++round) {
        for (int i = 0; i < 655; ++i)
            sksimInjectHBufMsg(kDev, &injected);
        std::vector<double> times = timeCalls(655, read);
        full.insert(full.end(), times.begin(), times.end());
    }
    printCall("read, full buffer", spread(full));

    // Back-to-back passes keep the engine busy with a transfer every 0.7 ms.
    setUp(0);
    check("skBCStart", skBCStart(kDev, SKDEMO_MAJOR_FRAME, -1));
    uint16_t words[32] = {};
    auto write = [&] { skBCDataBlkWrite(kDev, 1, words, 32, 0); };
    printCall("data block write, engine running", spread(timeCalls(2000000, write)));
    printCall("read, engine running", spread(timeCalls(2000000, read)));
    check("skBCStop", skBCStop(kDev));
}

// One caller calls `call` in a loop for `seconds`, with the engine running transfers back to
// back or stopped; on its own, the only lock the caller can wait for is the engine's. Calls
// longer than 50 us with the engine stopped show what the system scheduler alone costs.
// Returns the calls over 50 us per million calls.
template <typename Call>
double waitBehindTheEngine(const char *name, bool engineRunning, double seconds, Call call)
{
    setUp(0);
    if (engineRunning)
        check("skBCStart", skBCStart(kDev, SKDEMO_MAJOR_FRAME, -1));
    std::vector<double> times;
    const uint64_t end = nowNs() + uint64_t(seconds * 1e9);
    while (nowNs() < end) {
        std::vector<double> t = timeCalls(10000, call);
        times.insert(times.end(), t.begin(), t.end());
    }
    if (engineRunning)
        check("skBCStop", skBCStop(kDev));
    SKSIM_COUNTERS counters;
    sksimGetCounters(kDev, &counters);
    const Spread s = spread(times);
    const size_t over =
        size_t(std::count_if(times.begin(), times.end(), [](double t) { return t > kWaitNs; }));
    std::printf("  %-6s engine %-7s %9zu calls, %5llu transfers  p99.99 %6.0f ns  longest %7.1f us"
                "  over 50 us: %zu\n",
                name, engineRunning ? "running" : "stopped", times.size(),
                (unsigned long long)counters.executed, s.p9999, s.max / 1000, over);
    return 1e6 * double(over) / double(times.size());
}

void printWaits(const char *name, double runningPerMillion, double stoppedPerMillion)
{
    const double limit =
        std::max(kWaitsOverStopped * stoppedPerMillion, kWaitsPerMillionAllowed);
    std::printf("  %-6s over 50 us per million calls: engine running %.2f, stopped %.2f   "
                "target: running <= %.0f x stopped, at least %.0f: %.2f  %s\n",
                name, runningPerMillion, stoppedPerMillion, kWaitsOverStopped,
                kWaitsPerMillionAllowed, limit, verdict(runningPerMillion <= limit));
}

void waitsBehindTheEngine()
{
    const double seconds = 5;
    std::printf("\nWaits behind the engine (%.0f s each, one caller in a loop, transfers back to "
                "back or the engine stopped)\n",
                seconds);
    MSGSTRUCT record;
    uint32_t count, lost;
    uint16_t words[32] = {};
    auto read = [&] { skBCGetHBufMsgDecoded(kDev, &record, &count, &lost, 0); };
    auto write = [&] { skBCDataBlkWrite(kDev, 3, words, 32, 0); };
    const double readRunning = waitBehindTheEngine("read", true, seconds, read);
    const double writeRunning = waitBehindTheEngine("write", true, seconds, write);
    const double readStopped = waitBehindTheEngine("read", false, seconds, read);
    const double writeStopped = waitBehindTheEngine("write", false, seconds, write);
    printWaits("read", readRunning, readStopped);
    printWaits("write", writeRunning, writeStopped);
}

// How the pacing poller waits between reads. A Windows sleep lasts a timer tick at least, a
// millisecond or more, which would hide the engine's own lateness: there the poller yields.
#ifdef _WIN32
constexpr const char *kPollerWait = "yielding";
void waitBeforeNextRead()
{
    std::this_thread::yield();
}
#else
constexpr const char *kPollerWait = "sleeping 20 us";
void waitBeforeNextRead()
{
    std::this_thread::sleep_for(std::chrono::microseconds(20));
}
#endif

void framePacing(int passes)
{
    std::printf("\nFrame start (%d passes of the 100 ms frame; first transfer of each pass, "
                "read by a poller %s between reads)\n",
                passes, kPollerWait);
    setUp(SKDEMO_FRAME_TIME);
    check("skBCStart", skBCStart(kDev, SKDEMO_MAJOR_FRAME, -1));
    uint64_t startNs = 0;
    check("start time", sksimGetStartTime(kDev, &startNs));
#ifdef __linux__
    // Without this, each 20 us sleep of the poller would last up to 50 us longer.
    prctl(PR_SET_TIMERSLACK, 1UL);
#endif
    std::vector<double> errors;
    int transfer = 0;
    while (int(errors.size()) < passes) {
        MSGSTRUCT record;
        uint32_t count = 0, lost = 0;
        skBCGetHBufMsgDecoded(kDev, &record, &count, &lost, 0);
        if (count == 0) {
            waitBeforeNextRead();
            continue;
        }
        const uint64_t readNs = nowNs();
        if (transfer++ % 4 == 0) {
            const uint64_t endUs = uint64_t(errors.size()) * kFrameUs + SKDEMO_TRANSFER_US;
            const uint64_t endNs = startNs + endUs * 1000;
            errors.push_back((double(readNs) - double(endNs)) / 1000);
        }
    }
    check("skBCStop", skBCStop(kDev));
    const Spread s = spread(errors);
    const size_t edge = std::min<size_t>(50, errors.size() / 2);
    auto medianOf = [&](size_t from) {
        return spread({errors.begin() + from, errors.begin() + from + edge}).median;
    };
    std::printf("  late by: median %6.1f us  p99 %6.1f us  max %7.1f us   target: p99 < %.0f us  %s\n",
                s.median, s.p99, s.max, kFrameStartP99Us, verdict(s.p99 < kFrameStartP99Us));
    std::vector<double> periods;
    for (size_t pass = 1; pass < errors.size(); ++pass)
        periods.push_back(double(kFrameUs) + errors[pass] - errors[pass - 1]);
    const Spread period = spread(periods);
    std::printf("  period: median %9.1f us  min %9.1f us  max %9.1f us   (the frame: %llu us)\n",
                period.median, *std::min_element(periods.begin(), periods.end()), period.max,
                (unsigned long long)kFrameUs);
    // A frame timed from its previous wake-up would add every pass's lateness to the next
    // ones, hundreds of medians over the run; a difference within one pass's p99 is none.
    const double first = medianOf(0);
    const double last = medianOf(errors.size() - edge);
    std::printf("  drift: median of the first %zu passes %6.1f us, of the last %zu %6.1f us "
                "(%.0f s apart)   target: no drift, apart by less than the p99  %s\n",
                edge, first, edge, last, (passes - edge) * 0.1,
                verdict(std::abs(last - first) < s.p99));
    const double early = *std::min_element(errors.begin(), errors.end());
    std::printf("  earliest: %.1f us   target: never negative, no transfer is readable before it "
                "ends  %s\n",
                early, verdict(early >= 0));
}

void engineCpu()
{
    const double seconds = 10;
    std::printf("\nEngine CPU (%.0f s of the 100 ms frame, nobody reading)\n", seconds);
    setUp(SKDEMO_FRAME_TIME);
    const uint64_t cpuStart = processCpuNs();
    const uint64_t wallStart = nowNs();
    check("skBCStart", skBCStart(kDev, SKDEMO_MAJOR_FRAME, -1));
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    check("skBCStop", skBCStop(kDev));
    const double share = 100.0 * double(processCpuNs() - cpuStart) / double(nowNs() - wallStart);
    std::printf("  %.3f %% of one core   target: < %.1f %%  %s\n", share, kEngineCpuPercent,
                verdict(share < kEngineCpuPercent));
}

// The RT model whose cost the bench measures: it sends back what it was last sent.
struct EchoModel {
    uint16_t words[SKSIM_RT_MAX_REPLY_WORDS] = {};
    uint64_t calls = 0;

    static void answer(void *user, const SKSIM_RT_COMMAND *command, SKSIM_RT_REPLY *reply)
    {
        EchoModel &echo = *static_cast<EchoModel *>(user);
        ++echo.calls;
        if (command->kind == SKSIM_RT_RECEIVE)
            std::copy_n(command->dataWords, SKSIM_RT_MAX_REPLY_WORDS, echo.words);
        else if (command->kind == SKSIM_RT_TRANSMIT)
            std::copy_n(echo.words, SKSIM_RT_MAX_REPLY_WORDS, reply->dataWords);
    }
};

// A model that takes `sleepMs` over every answer.
struct SlowModel {
    int sleepMs;

    static void answer(void *user, const SKSIM_RT_COMMAND *, SKSIM_RT_REPLY *)
    {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(static_cast<SlowModel *>(user)->sleepMs));
    }
};

// RT 3 of the program's schedule answered by a model slower than the 100 ms frame (150 ms a
// callback, two a pass), with the program's monitor reading the host buffer meanwhile (one
// read, then 1 ms asleep): how long a read, a stop and a release take. The bound for the host
// is a short computation of the engine, for the stop the transfer in progress (one callback),
// for the release one callback; and no record may be lost.
void slowModels()
{
    constexpr int kCallbackMs = 150;
    constexpr int kReleaseCallbackMs = 20;
    std::printf("\nSlow RT models (RT 3 answers after %d ms, the 100 ms frame, the host reading)\n",
                kCallbackMs);
    setUp(SKDEMO_FRAME_TIME);
    SlowModel slow {kCallbackMs};
    check("sksimSetRtModel", sksimSetRtModel(kDev, 3, SlowModel::answer, &slow));
    check("skBCStart", skBCStart(kDev, SKDEMO_MAJOR_FRAME, -1));
    std::atomic<bool> reading {true};
    std::vector<double> reads;
    std::thread host([&] {
        while (reading.load(std::memory_order_acquire)) {
            MSGSTRUCT record;
            uint32_t count = 0, lost = 0;
            const uint64_t start = nowNs();
            skBCGetHBufMsgDecoded(kDev, &record, &count, &lost, 0);
            reads.push_back(double(nowNs() - start));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Half a callback past a whole number of them: the stop comes in the middle of one.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000 + kCallbackMs / 2));
    const uint64_t stopStart = nowNs();
    check("skBCStop", skBCStop(kDev));
    const double stopMs = double(nowNs() - stopStart) / 1e6;
    reading.store(false, std::memory_order_release);
    host.join();
    SKSIM_COUNTERS counters {};
    check("sksimGetCounters", sksimGetCounters(kDev, &counters));
    const Spread read = spread(reads);
    std::printf("  host read                          median %7.0f ns  max %9.0f ns   target: "
                "max < 1 ms  %s\n",
                read.median, read.max, verdict(read.max < 1e6));
    std::printf("  skBCStop                           %7.1f ms                       target: "
                "<= one callback, %d ms  %s\n",
                stopMs, kCallbackMs, verdict(stopMs <= kCallbackMs));
    std::printf("  records lost                       %7llu                          target: 0  "
                "%s\n",
                (unsigned long long)counters.lost, verdict(counters.lost == 0));

    // A release while callbacks of 20 ms follow each other, passes back to back.
    setUp(0);
    slow.sleepMs = kReleaseCallbackMs;
    check("sksimSetRtModel", sksimSetRtModel(kDev, 3, SlowModel::answer, &slow));
    check("skBCStart", skBCStart(kDev, SKDEMO_MAJOR_FRAME, -1));
    std::this_thread::sleep_for(std::chrono::milliseconds(500 + kReleaseCallbackMs / 2));
    const uint64_t releaseStart = nowNs();
    check("sksimSetRtModel", sksimSetRtModel(kDev, 3, nullptr, nullptr));
    const double releaseMs = double(nowNs() - releaseStart) / 1e6;
    check("skBCStop", skBCStop(kDev));
    std::printf("  release of a %d ms model           %7.1f ms                       target: "
                "<= one callback, %d ms  %s\n",
                kReleaseCallbackMs, releaseMs, kReleaseCallbackMs,
                verdict(releaseMs <= kReleaseCallbackMs));
}

// With `models`, every round runs its passes a second time with echo models answering for
// RTs 1 and 3, so that each round gives the cost per callback call beside the same round's
// cost with the card's own terminals.
void engineCost(uint32_t kPasses = 100000, bool models = false)
{
    constexpr int kRounds = 5;
    std::printf("\nEngine cost (the program's schedule on the manual clock, passes back to back, "
                "%d rounds of %u passes)\n",
                kRounds, kPasses);
    check("reset", sksimReset());
    check("sksimSetManualClock", sksimSetManualClock(kDev, 1));
    check("skInitialize", skInitialize(kDev, 0, SK_MODE_BC, 0, 0, 0));
    const char *failedCall = nullptr;
    if (int16_t status = skdemoCreateSchedule(kDev, SK_MSG_BUS_A, 0, SKDEMO_HBUF_WORDS,
                                              &failedCall))
        fail(failedCall, status);
    check("skBCStart", skBCStart(kDev, SKDEMO_MAJOR_FRAME, -1));
    const double transfers = 4.0 * kPasses;
    // CPU ns per transfer of one round, and its wall time into `wall`.
    const auto round = [&](std::vector<double> &wall) {
        const uint64_t wallStart = nowNs();
        const uint64_t cpuStart = processCpuNs();
        check("sksimRunFrames", sksimRunFrames(kDev, kPasses));
        wall.push_back(double(nowNs() - wallStart) / transfers);
        return double(processCpuNs() - cpuStart) / transfers;
    };
    std::vector<double> wall, cpu, modelWall, modelCpu, perCall;
    for (int i = 0; i < kRounds; ++i) {
        cpu.push_back(round(wall));
        if (!models)
            continue;
        EchoModel echoes[2];
        check("sksimSetRtModel", sksimSetRtModel(kDev, 1, EchoModel::answer, &echoes[0]));
        check("sksimSetRtModel", sksimSetRtModel(kDev, 3, EchoModel::answer, &echoes[1]));
        modelCpu.push_back(round(modelWall));
        check("sksimSetRtModel", sksimSetRtModel(kDev, 1, nullptr, nullptr));
        check("sksimSetRtModel", sksimSetRtModel(kDev, 3, nullptr, nullptr));
        const double callsPerTransfer = double(echoes[0].calls + echoes[1].calls) / transfers;
        perCall.push_back((modelCpu.back() - cpu.back()) / callsPerTransfer);
    }
    check("skBCStop", skBCStop(kDev));
    const auto print = [](const char *what, std::vector<double> &wall, std::vector<double> &cpu) {
        std::sort(wall.begin(), wall.end());
        std::sort(cpu.begin(), cpu.end());
        std::printf("  %s: wall %.0f ns [%.0f-%.0f], CPU %.0f ns [%.0f-%.0f] "
                    "(median [range] of the rounds)\n",
                    what, wall[kRounds / 2], wall.front(), wall.back(), cpu[kRounds / 2],
                    cpu.front(), cpu.back());
    };
    print("per transfer", wall, cpu);
    if (!models)
        return;
    print("per transfer, RT models for RTs 1 and 3", modelWall, modelCpu);
    std::sort(perCall.begin(), perCall.end());
    std::printf("  per callback call, over the card's own terminals in the same round: CPU %.0f ns "
                "[%.0f-%.0f]\n",
                perCall[kRounds / 2], perCall.front(), perCall.back());
}

// A schedule of 512 messages of 32 words, BC to RT 1 and RT 3 to BC in turns, in 16 minor frames
// of 32 that the major frame calls. With `conditions` each call runs on a user flag the major
// frame sets, every message on that flag or on the last result being good (both hold, so that
// both schedules send every message), and each minor frame adds a flag set and cleared, a jump
// and an event that never run: what a schedule that reacts to the bus tests per transfer.
void createLargeSchedule(bool conditions)
{
    constexpr uint32_t kFrames = 16;
    constexpr uint32_t kMessagesPerFrame = 32;
    const uint32_t always = SK_CONDITION_ALWAYS;
    const uint16_t words[32] = {};
    check("skBCDataBlkCreate", skBCDataBlkCreate(kDev, 1, 32, words, 32));
    check("skBCDataBlkCreate", skBCDataBlkCreate(kDev, 2, 32, words, 0));
    check("skBCMsgCreateBCtoRT", skBCMsgCreateBCtoRT(kDev, 1, 1, 1, 1, 0, 0, SK_MSG_BUS_A));
    check("skBCMsgCreateRTtoBC", skBCMsgCreateRTtoBC(kDev, 2, 2, 3, 2, 0, 0, SK_MSG_BUS_A));
    check("skBCInstallHBuf", skBCInstallHBuf(kDev, SKDEMO_HBUF_WORDS));
    uint32_t nextOpcode = 1;
    const auto opcode = [&](uint32_t type, uint32_t condition, uint32_t param) {
        check("skBCOpCodeCreate",
              skBCOpCodeCreate(kDev, nextOpcode, type, condition, param, 0, 0));
        return uint16_t(nextOpcode++);
    };
    std::vector<uint16_t> major;
    if (conditions)
        major.push_back(opcode(SK_OPCODE_SET_FLAG, always, 0));
    for (uint32_t frame = 1; frame <= kFrames; ++frame) {
        std::vector<uint16_t> minor;
        if (conditions)
            minor.push_back(opcode(SK_OPCODE_SET_FLAG, always, 1));
        for (uint32_t i = 0; i < kMessagesPerFrame; ++i) {
            const uint32_t condition = !conditions ? always
                                       : i % 2     ? SK_CONDITION_GOOD
                                                   : SK_CONDITION_FLAG(1);
            minor.push_back(opcode(SK_OPCODE_MESSAGE, condition, 1 + i % 2));
        }
        if (conditions) {
            minor.push_back(opcode(SK_OPCODE_JUMP, SK_CONDITION_NEVER, 0));
            minor.push_back(opcode(SK_OPCODE_EVENT, SK_CONDITION_ERROR, frame));
            minor.push_back(opcode(SK_OPCODE_CLEAR_FLAG, always, 1));
        }
        check("skBCFrameCreate", skBCFrameCreate(kDev, frame, SK_FRAME_MINOR, minor.data(),
                                                 uint32_t(minor.size()), 0, 0));
        major.push_back(opcode(SK_OPCODE_CALL_FRAME,
                               conditions ? SK_CONDITION_FLAG(0) : always, frame));
    }
    check("skBCFrameCreate", skBCFrameCreate(kDev, 100, SK_FRAME_MAJOR, major.data(),
                                             uint32_t(major.size()), 0, 0));
}

// CPU per transfer of the 512-message schedule, plain and with conditions, in turns, and their
// ratio; or, for callgrind, `passes` passes of one of them alone.
void scheduleCost(const char *only, uint32_t passes)
{
    constexpr int kRounds = 5;
    constexpr double kTransfersPerPass = 512;
    const auto run = [&](bool conditions) {
        check("reset", sksimReset());
        check("sksimSetManualClock", sksimSetManualClock(kDev, 1));
        check("skInitialize", skInitialize(kDev, 0, SK_MODE_BC, 0, 0, 0));
        createLargeSchedule(conditions);
        check("skBCStart", skBCStart(kDev, 100, -1));
        const uint64_t cpuStart = processCpuNs();
        check("sksimRunFrames", sksimRunFrames(kDev, passes));
        const double ns = double(processCpuNs() - cpuStart) / (kTransfersPerPass * passes);
        check("skBCStop", skBCStop(kDev));
        return ns;
    };
    if (only) {
        run(std::string(only) == "conditions");
        return;
    }
    std::printf("\nSchedule cost (512 messages in 16 minor frames, manual clock, %d rounds of %u "
                "passes each)\n",
                kRounds, passes);
    std::vector<double> plain, conditional, ratio;
    for (int i = 0; i < kRounds; ++i) {
        plain.push_back(run(false));
        conditional.push_back(run(true));
        ratio.push_back(conditional.back() / plain.back());
    }
    for (std::vector<double> *values : {&plain, &conditional, &ratio})
        std::sort(values->begin(), values->end());
    std::printf("  plain:           CPU %.0f ns [%.0f-%.0f] per transfer\n", plain[kRounds / 2],
                plain.front(), plain.back());
    std::printf("  with conditions: CPU %.0f ns [%.0f-%.0f] per transfer\n",
                conditional[kRounds / 2], conditional.front(), conditional.back());
    // CPU time moves with the host's load; the target is shown on instructions, counted by
    // callgrind on the one-schedule runs (docs/performance.md).
    std::printf("  conditions / plain, round by round: %.3f [%.3f-%.3f]\n", ratio[kRounds / 2],
                ratio.front(), ratio.back());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "schedules") {
        // simcard_bench schedules [plain|conditions] [passes]
        const bool one = argc > 2 && (std::string(argv[2]) == "plain"
                                      || std::string(argv[2]) == "conditions");
        const int passesAt = one ? 3 : 2;
        scheduleCost(one ? argv[2] : nullptr,
                     argc > passesAt ? uint32_t(std::atoi(argv[passesAt])) : 1000);
        sksimReset();
        return 0;
    }
    if (argc > 1 && (std::string(argv[1]) == "engine" || std::string(argv[1]) == "models")) {
        engineCost(argc > 2 ? uint32_t(std::atoi(argv[2])) : 100000,
                   std::string(argv[1]) == "models");
        sksimReset();
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "slow") {
        slowModels();
        sksimReset();
        return 0;
    }
    const int passes = argc > 1 ? std::atoi(argv[1]) : 300;
    if (passes < 2) {
        std::fprintf(stderr, "usage: simcard_bench [passes >= 2]\n");
        return 2;
    }
    hotCalls();
    waitsBehindTheEngine();
    framePacing(passes);
    engineCpu();
    engineCost();
    sksimReset();
    return 0;
}
