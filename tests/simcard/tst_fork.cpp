// SPDX-License-Identifier: Apache-2.0
// What a child forked without exec gets: none of the parent's channels (the parent can free
// and take them again while the child lives), channels free for the child to initialise, and
// an exit that never waits on the parent's threads, whatever those threads were doing.
#include "demoschedule.h"

#include <QtTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Collects what went wrong in a step, in the parent or in a child.
class Expect {
public:
    void operator()(int actual, int expected, const char *what)
    {
        if (QString failure = mismatch(actual, expected, what); !failure.isEmpty())
            failures.append(failure);
    }
    QStringList failures;
};

using Step = std::function<void(Expect &)>;

// Ends a child with exit(), which runs the library's and the runtime's exit work as in any
// program. Under AddressSanitizer (gcc 12) it is _exit(): that runtime does not hold its
// allocator's locks across fork(), so its leak check at a child's exit can wait for ever on a
// lock a thread of the parent held; and the parent's Qt Test watchdog thread, absent in the
// child, would show as a leak.
[[noreturn]] void endChild()
{
#if defined(__SANITIZE_ADDRESS__)
    _exit(0);
#else
    std::exit(0);
#endif
}

// A child: runs `body`, sends its failures through a pipe and ends (endChild) when the parent
// lets it go.
class Child {
public:
    explicit Child(const Step &body)
    {
        int results[2];
        int release[2];
        if (pipe(results) != 0 || pipe(release) != 0)
            qFatal("pipe: %s", strerror(errno));
        pid = fork();
        if (pid == 0) {
            close(results[0]);
            close(release[1]);
            Expect expect;
            body(expect);
            const QByteArray report = expect.failures.join('\n').toUtf8();
            if (write(results[1], report.constData(), size_t(report.size())) < 0)
                std::_Exit(3);
            close(results[1]);
            // Lives on until the parent lets it go, so that the parent acts beside it.
            char byte;
            while (read(release[0], &byte, 1) < 0 && errno == EINTR) {
            }
            endChild();
        }
        close(results[1]);
        close(release[0]);
        resultsFd = results[0];
        releaseFd = release[1];
    }

    // Lets the child end and waits for it at most `timeoutMs`, killing it after that. Returns
    // its failures, or why it did not end well.
    QStringList finish(int timeoutMs)
    {
        close(releaseFd);
        const QDeadlineTimer deadline(timeoutMs);
        QByteArray report;
        bool ended = readReport(report, deadline);
        const int pidFd = int(syscall(SYS_pidfd_open, pid, 0));
        pollfd exited {pidFd, POLLIN, 0};
        ended = ended && pidFd >= 0 && poll(&exited, 1, int(deadline.remainingTime())) == 1;
        if (pidFd >= 0)
            close(pidFd);
        QStringList failures;
        if (!report.isEmpty())
            failures = QString::fromUtf8(report).split('\n');
        if (!ended) {
            kill(pid, SIGKILL);
            failures.append(QStringLiteral("child did not end within %1 ms").arg(timeoutMs));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (ended && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
            failures.append(QStringLiteral("child ended with wait status %1").arg(status));
        return failures;
    }

private:
    // Reads the child's report up to its end; false when the deadline came first.
    bool readReport(QByteArray &report, const QDeadlineTimer &deadline)
    {
        for (;;) {
            pollfd readable {resultsFd, POLLIN, 0};
            if (poll(&readable, 1, int(deadline.remainingTime())) != 1)
                break;
            char buffer[4096];
            const ssize_t got = read(resultsFd, buffer, sizeof buffer);
            if (got <= 0) {
                close(resultsFd);
                return got == 0;
            }
            report.append(buffer, int(got));
        }
        close(resultsFd);
        return false;
    }

    pid_t pid = -1;
    int resultsFd = -1;
    int releaseFd = -1;
};

constexpr int kChildTimeoutMs = 30000;

void initialiseDemo(Expect &expect, int16_t dev, uint32_t frameTime)
{
    expect(skInitialize(dev, 0, SK_MODE_BC, 0, 0, 0), SK_OK, "initialise");
    expect(createDemoSchedule(dev, SK_MSG_BUS_A, frameTime), SK_OK, "schedule");
}

// In a child: the parent's channel 0 is not the child's, and channel 1 runs a pass for it.
void childHasNoChannelOfTheParent(Expect &expect)
{
    MSGSTRUCT record;
    uint32_t count = 0;
    uint32_t lost = 0;
    expect(skBCGetHBufMsgDecoded(0, &record, &count, &lost, 0), SK_ERR_NOT_INITIALIZED,
           "child reads the parent's host buffer");
    const uint16_t word = 7;
    expect(skBCDataBlkWrite(0, 1, &word, 1, 0), SK_ERR_NOT_INITIALIZED,
           "child writes the parent's data block");
    expect(skBCStop(0), SK_ERR_NOT_INITIALIZED, "child stops the parent's bus controller");
    expect(skFree(0), SK_ERR_NOT_INITIALIZED, "child frees the parent's channel");
    expect(skInitialize(0, 0, SK_MODE_BC, 0, 0, 0), SK_ERR_HELD_ELSEWHERE,
           "child takes the channel the parent holds");

    expect(sksimSetManualClock(1, 1), SK_OK, "child's manual clock");
    initialiseDemo(expect, 1, 1000);
    expect(skBCStart(1, 100, 1), SK_OK, "child starts");
    expect(sksimRunFrames(1, 1), SK_OK, "child runs a pass");
    expect(int(readAll(1).size()), 4, "child's transfers");
    expect(skFree(1), SK_OK, "child frees its channel");
    // Every lock of the card is free in the child.
    expect(sksimReset(), SK_OK, "child resets the card");
}

// A model of RT 3 whose second callback forks. With `childEndsInCallback` the child ends
// there, once it has seen that the card still refuses a callback's calls.
struct ForkingModel {
    bool childEndsInCallback = false;
    std::atomic<int> calls {0};
    pid_t child = -1;               // what fork() returned, in each process

    static void call(void *user, const SKSIM_RT_COMMAND *, SKSIM_RT_REPLY *)
    {
        ForkingModel &model = *static_cast<ForkingModel *>(user);
        if (++model.calls != 2)
            return;
        model.child = fork();
        if (model.child == 0 && model.childEndsInCallback)
            _exit(skFree(0) == SK_ERR_IN_RT_MODEL ? 0 : 1);
    }
};

// Waits at most `timeoutMs` for `pid` to end; its wait status, or -1 when it did not end.
int waitStatus(pid_t pid, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (deadline.hasExpired()) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return status;
}

// In a child of the test, so that a fork that never returns ends with it: a callback forks
// while the bus controller runs, and fork() returns in both processes. In the new child the
// run the callback belonged to is gone: on the manual clock sksimRunFrames returns there and
// the child has a free card; in real time the callback's thread is the child's only one, and
// the child ends in the callback.
void forkFromCallback(Expect &expect, bool manualClock)
{
    ForkingModel model;
    model.childEndsInCallback = !manualClock;
    expect(sksimSetRtModel(0, 3, &ForkingModel::call, &model), SK_OK, "model");
    expect(sksimSetManualClock(0, manualClock), SK_OK, "clock");
    initialiseDemo(expect, 0, 10);
    expect(skBCStart(0, 100, -1), SK_OK, "start");
    if (manualClock) {
        const int16_t ran = sksimRunFrames(0, 3);
        if (model.child == 0) {
            Expect child;
            child(ran, SK_OK, "child's run");
            childHasNoChannelOfTheParent(child);
            _exit(child.failures.isEmpty() ? 0 : 1);
        }
        expect(ran, SK_OK, "parent's run");
        expect(int(countersOf(0).value(0)), 12, "parent's transfers");
    } else {
        expect(waitFor([&model] { return model.calls >= 4; }), true, "parent's model called on");
    }
    expect(model.child > 0, true, "fork returned in the parent");
    if (model.child > 0)
        expect(waitStatus(model.child, kChildTimeoutMs), 0, "child's wait status");
    expect(skBCStop(0), SK_OK, "stop");
    expect(skFree(0), SK_OK, "free");
}

} // namespace

Q_DECLARE_METATYPE(Step)

class TestFork : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void child_data();
    void child();
    void forkInCallback_data();
    void forkInCallback();
};

void TestFork::cleanup()
{
    sksimReset();
}

void TestFork::child_data()
{
    QTest::addColumn<Step>("parentBefore");   // before the forks
    QTest::addColumn<bool>("manualRunner");   // a thread of the parent runs passes meanwhile
    QTest::addColumn<int>("forks");           // children, one after the other
    QTest::addColumn<Step>("inChild");
    QTest::addColumn<Step>("parentBeside");   // in the parent while the last child lives
    QTest::addColumn<Step>("parentAfter");    // after every child has ended

    const Step nothing = [](Expect &) {};
    const Step stopAndFree = [](Expect &expect) {
        expect(skBCStop(0), SK_OK, "parent stops");
        expect(skFree(0), SK_OK, "parent frees");
    };

    QTest::newRow("parent frees and takes its channel again beside the child")
        << Step([](Expect &expect) {
               expect(skInitialize(0, 0, SK_MODE_BC, 0, 0, 0), SK_OK, "initialise");
           })
        << false << 1 << nothing
        << Step([](Expect &expect) {
               expect(skFree(0), SK_OK, "parent frees");
               expect(skInitialize(0, 0, SK_MODE_BC, 0, 0, 0), SK_OK, "parent takes it again");
               expect(skFree(0), SK_OK, "parent frees again");
           })
        << nothing;

    QTest::newRow("child of an initialised parent gets free channels")
        << Step([](Expect &expect) { initialiseDemo(expect, 0, 1000); }) << false << 1
        << Step(childHasNoChannelOfTheParent)
        << Step([](Expect &expect) {
               SKSIM_COUNTERS counters {};
               expect(sksimGetCounters(0, &counters), SK_OK, "parent's counters");
               expect(int(counters.executed), 0, "parent's channel ran");
           })
        << Step([](Expect &expect) { expect(skFree(0), SK_OK, "parent frees"); });

    // Back-to-back passes keep the engine inside the channel's data lock much of the time, so
    // that some forks come while the engine holds it.
    QTest::newRow("children forked while the bus controller runs")
        << Step([](Expect &expect) {
               initialiseDemo(expect, 0, 0);
               expect(skBCStart(0, 100, -1), SK_OK, "parent starts");
           })
        << false << 40 << Step(childHasNoChannelOfTheParent) << nothing
        << Step([](Expect &expect) {
               SKSIM_COUNTERS counters {};
               expect(sksimGetCounters(0, &counters), SK_OK, "parent's counters");
               expect(counters.executed > 0, true, "parent's bus controller runs");
               expect(skBCStop(0), SK_OK, "parent stops");
               expect(skFree(0), SK_OK, "parent frees");
           });

    QTest::newRow("children forked during a manual run on another thread")
        << Step([](Expect &expect) {
               expect(sksimSetManualClock(0, 1), SK_OK, "manual clock");
               initialiseDemo(expect, 0, 1000);
               expect(skBCStart(0, 100, -1), SK_OK, "parent starts");
           })
        << true << 10 << Step(childHasNoChannelOfTheParent) << nothing << stopAndFree;
}

void TestFork::child()
{
    QFETCH(Step, parentBefore);
    QFETCH(bool, manualRunner);
    QFETCH(int, forks);
    QFETCH(Step, inChild);
    QFETCH(Step, parentBeside);
    QFETCH(Step, parentAfter);

    Expect expect;
    parentBefore(expect);
    QVERIFY2(expect.failures.isEmpty(), qPrintable(expect.failures.join("; ")));

    // Stops the channel and waits for the run to end when it goes.
    std::optional<ManualRunner> runner;
    if (manualRunner) {
        runner.emplace(0);
        QVERIFY(waitFor([] {
            SKSIM_COUNTERS counters {};
            return sksimGetCounters(0, &counters) == SK_OK && counters.executed > 0;
        }));
    }

    for (int i = 0; i < forks; ++i) {
        Child child(inChild);
        if (i == forks - 1)
            parentBeside(expect);
        const QStringList failures = child.finish(kChildTimeoutMs);
        QVERIFY2(failures.isEmpty(),
                 qPrintable(QStringLiteral("child %1: %2").arg(i).arg(failures.join("; "))));
    }
    parentAfter(expect);
    QVERIFY2(expect.failures.isEmpty(), qPrintable(expect.failures.join("; ")));
}

void TestFork::forkInCallback_data()
{
    QTest::addColumn<bool>("manualClock");
    QTest::newRow("real time") << false;
    QTest::newRow("manual clock") << true;
}

void TestFork::forkInCallback()
{
    QFETCH(bool, manualClock);
    Child child([manualClock](Expect &expect) { forkFromCallback(expect, manualClock); });
    const QStringList failures = child.finish(kChildTimeoutMs);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join("; ")));
}

QTEST_APPLESS_MAIN(TestFork)
#include "tst_fork.moc"
