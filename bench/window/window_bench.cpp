// SPDX-License-Identifier: Apache-2.0
// window_bench - runs the program's window (offscreen) against the real-time simulated card and
// prints what an operator gets from it, each figure beside the least that the same run shows
// possible.
//
//   window_bench [seconds]     seconds of Running, spread over start/stop cycles (default 32)
//
// Figures, each as median, p99 and max:
//   floor            a thread that only sleeps 1 ms in a loop: its pass period and its CPU use
//   model            the latency that the monitor's loop alone allows (one read a pass, a 1 ms
//                    sleep after every read), computed from the floor's median pass period and
//                    the schedule's transfers; and again from the floor's own pass periods
//   latency          from the end of a transfer on the simulated bus (wall time) to its text
//                    being in its pane, against the model
//   Start, Stop      from pressing "Start BC" to the first pane update; from pressing "Stop BC"
//                    to the return of its handler
//   CPU, memory      CPU use of the whole process per start/stop cycle while Running, against
//                    the floor; per second while Initialized and Idle, with the keyboard focus
//                    where the buttons leave it and on a button; resident memory while Running
//   formatMessage    one call for a 32-word record
//   pane update      the display slot with a 32-word record (clear the pane, insert the text,
//                    lay it out), then the repaint that follows: wall time, and instructions
//                    counted by callgrind, which a loaded host does not change
//
// Buttons are pressed as a mouse does: the button takes the keyboard focus, then is clicked.
// The bench uses a simulated card of its own (SKARNEL_SIM=card=bench-window) unless SKARNEL_SIM
// is set, so that it does not take channels from tests or a running program.
#include "benchsupport.h"
#include "mainwindow.h"
#include "skarnel_sim.h"
#include "skdemo.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int16_t kDev = 0;
// Every scheduled message is a healthy 32-word transfer; the four follow each other, a gap
// apart, at the start of every frame (its time in 100 us units).
constexpr uint64_t kTransferUs = SKDEMO_TRANSFER_US;
constexpr int kFrameTransfers = 4;
constexpr double kFrameMs = SKDEMO_FRAME_TIME / 10.0;
// The time tag is in 2 us units and wraps at 65536.
constexpr uint64_t kTimeTagWrapUs = 65536 * 2;
constexpr double kFloorSeconds = 10;
constexpr double kQuietSeconds = 10;
constexpr int kModelFrames = 20000;
constexpr int kFormatCalls = 1000000;
constexpr int kPaneUpdates = 2000;
// Updates before callgrind counts, so that the font's glyph caches hold every hex digit.
constexpr int kWarmPaneUpdates = 50;
constexpr int kCountedPaneUpdates = 200;
constexpr const char *kCallgrindMode = "--pane-updates-for-callgrind";

// Targets. Where the same run measures the least that is possible (the floor loop, the model of
// the monitor's loop), a target stands on it; docs/performance.md gives the reason for each.
constexpr double kLatencyMedianOverModelMs = 0.4;
constexpr double kLatencyP99OverModelMs = 0.6;
// "Stop BC" waits for the monitor's next look at its request, half a pass on average, then for
// the thread's end and the BC's; the longest stops are up to the host's scheduler.
constexpr double kStopMedianPeriods = 1;
constexpr double kRunningCpuFloors = 4;
constexpr double kQuietCpuMaxPercent = 0.1;
constexpr double kFormatMedianUs = 5;
constexpr double kPaneUpdateInstructions = 2.0e6;

struct Spread {
    double median = 0, p99 = 0, max = 0;
    size_t count = 0;
};

Spread spread(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[size_t(q * double(values.size() - 1))]; };
    return {at(0.5), at(0.99), values.back(), values.size()};
}

// Share of one core used between two readings of a CPU clock.
double corePercent(uint64_t cpuNs, uint64_t wallNs)
{
    return 100.0 * double(cpuNs) / double(wallNs);
}

struct Floor {
    std::vector<double> periodsMs;
    Spread periodMs;
    Spread cpuPercent;  // per second of the loop
};

// The least any 1 ms polling loop can cost: a thread that does nothing but sleep 1 ms, with
// the same sleep as the monitor thread.
Floor measureFloor()
{
    std::vector<double> periods, cpu;
    std::thread loop([&] {
        const uint64_t end = nowNs() + uint64_t(kFloorSeconds * 1e9);
        uint64_t last = nowNs();
        uint64_t secondStart = last;
        uint64_t secondCpu = clockNs(CLOCK_THREAD_CPUTIME_ID);
        while (last < end) {
            QThread::msleep(1);
            const uint64_t now = nowNs();
            periods.push_back(double(now - last) / 1e6);
            last = now;
            if (now - secondStart >= 1000000000u) {
                const uint64_t used = clockNs(CLOCK_THREAD_CPUTIME_ID);
                cpu.push_back(corePercent(used - secondCpu, now - secondStart));
                secondStart = now;
                secondCpu = used;
            }
        }
    });
    loop.join();
    return {periods, spread(periods), spread(cpu)};
}

// The latency that the monitor's loop allows on its own, from the end of a transfer to its
// read: the loop reads at most one record a pass and sleeps after every read, so the four
// transfers that end 0.69 ms apart queue up in the host buffer behind each other. Each pass
// takes a period drawn from `passPeriodsMs`; the fixed seed makes the model a function of
// those periods alone.
Spread modelLatency(const std::vector<double> &passPeriodsMs)
{
    std::mt19937 random(1553);
    std::uniform_int_distribution<size_t> pick(0, passPeriodsMs.size() - 1);
    const double spacingMs = double(kTransferUs + SKDEMO_GAP_US) / 1000;
    std::vector<double> latencyMs;
    latencyMs.reserve(kModelFrames * kFrameTransfers);
    double readMs = 0;
    for (int frame = 0; frame < kModelFrames; ++frame) {
        for (int transfer = 0; transfer < kFrameTransfers; ++transfer) {
            const double endMs = frame * kFrameMs + transfer * spacingMs + kTransferUs / 1000.0;
            while (readMs < endMs)  // reads that find nothing yet
                readMs += passPeriodsMs[pick(random)];
            latencyMs.push_back(readMs - endMs);
            readMs += passPeriodsMs[pick(random)];
        }
    }
    return spread(latencyMs);
}

// The targets stand on the model with every pass of the floor's median period. The floor's
// own periods add this host's longest sleeps, which one 10 s sample of them makes vary from
// run to run by more than the program's whole share of the latency.
struct Model {
    Spread latencyMs;             // every pass of the floor's median period
    Spread floorPassesLatencyMs;  // passes drawn from the floor's periods
};

Model model(const Floor &floor)
{
    return {modelLatency({floor.periodMs.median}), modelLatency(floor.periodsMs)};
}

// Watches the four panes and turns every new text into the latency of its transfer.
class PaneWatch : public QObject
{
public:
    explicit PaneWatch(MainWindow &window)
    {
        for (int msgNum = 0; msgNum < 4; ++msgNum) {
            QTextEdit *msgPane = pane(window, msgNum);
            connect(msgPane, &QTextEdit::textChanged, this,
                    [this, msgPane] { paneChanged(msgPane); });
        }
    }

    // A new run of the bus controller put virtual time 0 at `startNs`; `firstUpdate` is quit
    // at its first pane update. The first `earlierRecords` updates show transfers of the run
    // before, which completed after its monitor's last read and are read first now.
    void started(uint64_t startNs, QEventLoop *firstUpdate, uint32_t earlierRecords)
    {
        runStartNs = startNs;
        updatesThisRun = 0;
        firstUpdateLoop = firstUpdate;
        earlierUpdates = earlierRecords;
    }

    uint64_t firstUpdateNs = 0;
    size_t updatesThisRun = 0;
    std::vector<double> latencyMs;

private:
    void paneChanged(QTextEdit *pane)
    {
        const uint64_t now = nowNs();
        // A pane is cleared, then given the new text; only the second change has a time.
        static const QRegularExpression timeField(QStringLiteral("^TIME = (\\d+)us"));
        const QRegularExpressionMatch match = timeField.match(pane->toPlainText());
        if (!match.hasMatch() || runStartNs == 0)
            return;
        if (earlierUpdates > 0) {
            --earlierUpdates;
            return;
        }
        // The time tag gives the transfer's start modulo its wrap; the transfer is the latest
        // one that started then, which a later one can never be within one wrap.
        const uint64_t tagUs = match.captured(1).toULongLong();
        const uint64_t virtualNowUs = (now - runStartNs) / 1000;
        const uint64_t startUs =
            virtualNowUs - (virtualNowUs + kTimeTagWrapUs - tagUs % kTimeTagWrapUs) % kTimeTagWrapUs;
        const uint64_t endNs = runStartNs + (startUs + kTransferUs) * 1000;
        latencyMs.push_back((double(now) - double(endNs)) / 1e6);
        if (updatesThisRun++ == 0) {
            firstUpdateNs = now;
            if (firstUpdateLoop)
                firstUpdateLoop->quit();
            firstUpdateLoop = nullptr;
        }
    }

    uint64_t runStartNs = 0;
    QEventLoop *firstUpdateLoop = nullptr;
    uint32_t earlierUpdates = 0;
};

// Records in the channel's host buffer that no monitor has read yet.
uint32_t unreadRecords()
{
    const SKSIM_COUNTERS counters = channelCounters(kDev);
    return uint32_t(counters.stored - counters.read - counters.lost);
}

// Presses the button as a mouse does: a click gives it the keyboard focus first.
void press(const MainWindow &window, const char *name)
{
    QPushButton *pressed = button(window, name);
    pressed->setFocus(Qt::MouseFocusReason);
    pressed->click();
}

// The object name of the widget that has the keyboard focus.
QString focusName()
{
    const QWidget *focus = QApplication::focusWidget();
    return focus ? focus->objectName() : QStringLiteral("nothing");
}

// CPU use of the whole process per second while only the event loop runs.
Spread quietCpu()
{
    std::vector<double> cpu;
    for (int second = 0; second < int(kQuietSeconds); ++second) {
        const uint64_t cpuStart = processCpuNs();
        const uint64_t wallStart = nowNs();
        runEvents(1000);
        cpu.push_back(corePercent(processCpuNs() - cpuStart, nowNs() - wallStart));
    }
    return spread(cpu);
}

// CPU use in a state where nothing of the program runs: with the keyboard focus where the last
// button press left it, then with the focus on `focusButton`.
struct QuietCpu {
    QString leftFocusOn;
    Spread focusLeft;
    Spread focusOnButton;
};

QuietCpu measureQuiet(const MainWindow &window, const char *focusButton)
{
    runEvents(500);
    QuietCpu quiet;
    quiet.leftFocusOn = focusName();
    quiet.focusLeft = quietCpu();
    button(window, focusButton)->setFocus(Qt::OtherFocusReason);
    runEvents(500);
    quiet.focusOnButton = quietCpu();
    return quiet;
}

struct WindowFigures {
    Spread latencyMs;
    Spread startMs;
    Spread stopMs;
    Spread runningCpu;
    QuietCpu initialized;
    QuietCpu idle;
    Spread rssMb;
    double peakRssMb = 0;
    int cycles = 0;
    double runningSeconds = 0;
};

WindowFigures measureWindow(MainWindow &window, double runningSeconds)
{
    WindowFigures figures;
    PaneWatch watch(window);
    std::vector<double> startMs, stopMs, runningCpu, rssMb;

    press(window, "pushButton_InitBC");
    if (button(window, "pushButton_InitBC")->isEnabled())
        fail(QStringLiteral("Initialize BC did not initialise the channel"));

    // Cycles of 0.4 to 1.2 s in a fixed order, so that Stop meets the monitor at every point
    // of its pass and the frame at every point of its period.
    std::vector<double> cycleSeconds;
    for (double total = 0, step = 0; total < runningSeconds; total += cycleSeconds.back())
        cycleSeconds.push_back(0.4 + 0.8 * std::fmod(step += 0.618034, 1.0));

    uint64_t runningWallNs = 0;
    for (double seconds : cycleSeconds) {
        const uint32_t earlierRecords = unreadRecords();
        const uint64_t cpuStart = processCpuNs();
        const uint64_t pressed = nowNs();
        press(window, "pushButton_StartBC");
        uint64_t startNs = 0;
        if (sksimGetStartTime(kDev, &startNs) != SK_OK)
            fail(QStringLiteral("Start BC did not start the bus controller"));
        QEventLoop firstUpdate;
        watch.started(startNs, &firstUpdate, earlierRecords);
        runEvents(2000, firstUpdate);
        if (watch.updatesThisRun == 0)
            fail(QStringLiteral("no pane was updated within 2 s of Start BC"));
        startMs.push_back(double(watch.firstUpdateNs - pressed) / 1e6);

        runEvents(int(seconds * 1000));
        rssMb.push_back(statusKb("VmRSS") / 1024);

        const uint64_t stopPressed = nowNs();
        press(window, "pushButton_StopBC");
        const uint64_t stopReturned = nowNs();
        stopMs.push_back(double(stopReturned - stopPressed) / 1e6);
        runningCpu.push_back(corePercent(processCpuNs() - cpuStart, stopReturned - pressed));
        runningWallNs += stopReturned - pressed;
        if (!button(window, "pushButton_StartBC")->isEnabled())
            fail(QStringLiteral("Stop BC did not stop the bus controller"));
        // Let the updates already queued arrive before the next run's start time is known.
        runEvents(20);
    }
    figures.peakRssMb = statusKb("VmHWM") / 1024;
    figures.initialized = measureQuiet(window, "pushButton_StartBC");

    press(window, "pushButton_FreeChannel");
    if (!button(window, "pushButton_InitBC")->isEnabled())
        fail(QStringLiteral("Free Channel did not free the channel"));
    figures.idle = measureQuiet(window, "pushButton_InitBC");

    figures.latencyMs = spread(watch.latencyMs);
    figures.startMs = spread(startMs);
    figures.stopMs = spread(stopMs);
    figures.runningCpu = spread(runningCpu);
    figures.rssMb = spread(rssMb);
    figures.cycles = int(cycleSeconds.size());
    figures.runningSeconds = double(runningWallNs) / 1e9;
    return figures;
}

// A 32-word transfer as the host buffer gives it: RT 3 receives, status word after the data.
MSGSTRUCT formatRecord()
{
    MSGSTRUCT record {};
    record.msgType = SK_TYPE_BC_TO_RT;
    record.blockStatus = SK_BSW_END_OF_MSG;
    record.timeTag = 500;
    record.cmdWord1 = 3 << 11 | 3 << 5;
    record.statusWord1 = 3 << 11;
    record.statusWord1Valid = 1;
    record.dataWordCount = SK_MSG_MAX_WORDS;
    for (int i = 0; i < SK_MSG_MAX_WORDS; ++i)
        record.dataWords[i] = uint16_t(i);
    record.bcControlWord = SK_MSG_BUS_A;
    return record;
}

Spread measureFormat()
{
    const MSGSTRUCT record = formatRecord();
    std::vector<double> us;
    us.reserve(kFormatCalls);
    qsizetype length = 0;
    for (int i = 0; i < kFormatCalls; ++i) {
        const uint64_t start = nowNs();
        length += MainWindow::formatMessage(record).size();
        us.push_back(double(nowNs() - start) / 1e3);
    }
    if (length == 0)
        fail(QStringLiteral("formatMessage returned nothing"));
    return spread(us);
}

// Hands a record to the window's display slot, as the monitor's signal does.
void showInPane(MainWindow &window, int msgNum, const MSGSTRUCT &record)
{
    if (!QMetaObject::invokeMethod(&window, "ProcessNewHbufMsgAvlbl", Qt::DirectConnection,
                                   Q_ARG(int, msgNum), Q_ARG(MSGSTRUCT, record)))
        fail(QStringLiteral("the window has no display slot"));
}

// The record of pane update `i`: a new time each time, as from the bus.
MSGSTRUCT paneRecord(int i)
{
    MSGSTRUCT record = formatRecord();
    record.timeTag = uint16_t(i);
    return record;
}

struct PaneUpdate {
    Spread textUs;
    Spread repaintUs;
};

// The work of one pane update, measured on Msg 3's pane while the window is Idle.
PaneUpdate measurePaneUpdate(MainWindow &window)
{
    QTextEdit *msg3Pane = pane(window, 2);
    std::vector<double> textUs, repaintUs;
    for (int i = 0; i < kPaneUpdates; ++i) {
        const MSGSTRUCT record = paneRecord(i);
        const uint64_t start = nowNs();
        showInPane(window, 2, record);
        const uint64_t inserted = nowNs();
        msg3Pane->repaint();
        textUs.push_back(double(inserted - start) / 1e3);
        repaintUs.push_back(double(nowNs() - inserted) / 1e3);
    }
    return {spread(textUs), spread(repaintUs)};
}

// The two halves of a counted pane update. Callgrind collects inside one of them by name, so
// they stay functions of their own.
__attribute__((noinline)) void countedDisplaySlot(MainWindow &window, const MSGSTRUCT &record)
{
    showInPane(window, 2, record);
}

__attribute__((noinline)) void countedRepaint(QTextEdit *msg3Pane)
{
    msg3Pane->repaint();
}

// What this program does when callgrind runs it: warm pane updates, then the counted ones.
int runPaneUpdatesForCallgrind(MainWindow &window)
{
    QTextEdit *msg3Pane = pane(window, 2);
    for (int i = 0; i < kWarmPaneUpdates; ++i) {
        showInPane(window, 2, paneRecord(i));
        msg3Pane->repaint();
    }
    for (int i = kWarmPaneUpdates; i < kWarmPaneUpdates + kCountedPaneUpdates; ++i) {
        countedDisplaySlot(window, paneRecord(i));
        countedRepaint(msg3Pane);
    }
    return 0;
}

// Instructions per counted pane update inside `function`, as callgrind counts them when it
// runs this program again collecting there alone; nothing when valgrind is not installed.
std::optional<double> countInstructions(const char *function)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("callgrind.out"));
    QProcess valgrind;
    // A fixed hash seed, so that the toolkit's hash tables do the same work in every run.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_HASH_SEED"), QStringLiteral("0"));
    valgrind.setProcessEnvironment(environment);
    valgrind.start(QStringLiteral("valgrind"),
                   {QStringLiteral("--tool=callgrind"), QStringLiteral("--collect-atstart=no"),
                    QStringLiteral("--toggle-collect=*%1*").arg(QLatin1String(function)),
                    QStringLiteral("--callgrind-out-file=") + out,
                    QCoreApplication::applicationFilePath(), QLatin1String(kCallgrindMode)});
    if (!valgrind.waitForStarted())
        return std::nullopt;
    if (!valgrind.waitForFinished(300000) || valgrind.exitStatus() != QProcess::NormalExit
        || valgrind.exitCode() != 0)
        fail(QStringLiteral("callgrind failed: ")
             + QString::fromLocal8Bit(valgrind.readAllStandardError()));
    QFile results(out);
    if (!results.open(QIODevice::ReadOnly))
        fail(QStringLiteral("callgrind wrote no results"));
    static const QRegularExpression summary(QStringLiteral("^summary: (\\d+)$"),
                                            QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = summary.match(QString::fromLatin1(results.readAll()));
    if (!match.hasMatch())
        fail(QStringLiteral("callgrind's results have no summary"));
    return match.captured(1).toDouble() / kCountedPaneUpdates;
}

struct PaneInstructions {
    double displaySlot = 0;
    double repaint = 0;
};

std::optional<PaneInstructions> countPaneInstructions()
{
    const std::optional<double> displaySlot = countInstructions("countedDisplaySlot");
    const std::optional<double> repaint = countInstructions("countedRepaint");
    if (!displaySlot || !repaint)
        return std::nullopt;
    return PaneInstructions{*displaySlot, *repaint};
}

void printRow(const char *name, const Spread &s, const char *unit, const QString &target = {},
              const char *result = "")
{
    std::printf("%-46s %9.3f %9.3f %9.3f %-3s  %-40s %s\n", name, s.median, s.p99, s.max, unit,
                qPrintable(target), result);
}

// Two figures of one quantity, e.g. a ratio, in the median and p99 columns.
void printPair(const char *name, double median, double p99, const char *unit)
{
    std::printf("%-46s %9.3f %9.3f %9s %-3s\n", name, median, p99, "", unit);
}

void printQuietRow(const char *state, const QString &focus, const Spread &cpu)
{
    const QByteArray name = QStringLiteral("CPU, %1, focus on %2")
                                .arg(QLatin1String(state), focus)
                                .toLatin1();
    printRow(name.constData(), cpu, "%", QStringLiteral("max < %1 %").arg(kQuietCpuMaxPercent),
             verdict(cpu.max < kQuietCpuMaxPercent));
}

void printQuiet(const char *state, const QuietCpu &quiet, const char *button)
{
    printQuietRow(state, quiet.leftFocusOn, quiet.focusLeft);
    printQuietRow(state, QLatin1String(button), quiet.focusOnButton);
}

void printTable(const Floor &floor, const Model &model, const WindowFigures &w,
                const Spread &format, const PaneUpdate &paneUpdate,
                const std::optional<PaneInstructions> &instructions)
{
    const double period = floor.periodMs.median;
    const double floorCpu = floor.cpuPercent.median;
    const double medianTarget = model.latencyMs.median + kLatencyMedianOverModelMs;
    const double p99Target = model.latencyMs.p99 + kLatencyP99OverModelMs;
    const double stopTarget = kStopMedianPeriods * period;
    const double cpuTarget = kRunningCpuFloors * floorCpu;

    std::printf("%-46s %9s %9s %9s\n", "", "median", "p99", "max");
    printRow("floor: pass period of a 1 ms sleep loop", floor.periodMs, "ms",
             QStringLiteral("= 1 period"));
    printRow("floor: CPU of that loop, per second", floor.cpuPercent, "%");
    printRow("model: transfer end -> read, monitor alone", model.latencyMs, "ms");
    printRow("  the same, passes of the floor's periods", model.floorPassesLatencyMs, "ms");
    printRow("transfer end -> text in its pane", w.latencyMs, "ms",
             QStringLiteral("median <= model + %1 = %2 ms")
                 .arg(kLatencyMedianOverModelMs)
                 .arg(medianTarget, 0, 'f', 3),
             verdict(w.latencyMs.median <= medianTarget));
    printRow("", w.latencyMs, "ms",
             QStringLiteral("p99 <= model + %1 = %2 ms")
                 .arg(kLatencyP99OverModelMs)
                 .arg(p99Target, 0, 'f', 3),
             verdict(w.latencyMs.p99 <= p99Target));
    printPair("  measured / model", w.latencyMs.median / model.latencyMs.median,
              w.latencyMs.p99 / model.latencyMs.p99, "x");
    printRow("\"Stop BC\" pressed -> handler returned", w.stopMs, "ms",
             QStringLiteral("median <= %1 period = %2 ms")
                 .arg(kStopMedianPeriods)
                 .arg(stopTarget, 0, 'f', 3),
             verdict(w.stopMs.median <= stopTarget));
    printRow("\"Start BC\" pressed -> first pane update", w.startMs, "ms");
    printRow("CPU while Running, per cycle", w.runningCpu, "%",
             QStringLiteral("median <= %1 x floor = %2 %")
                 .arg(kRunningCpuFloors)
                 .arg(cpuTarget, 0, 'f', 3),
             verdict(w.runningCpu.median <= cpuTarget));
    printPair("  / floor", w.runningCpu.median / floorCpu, w.runningCpu.p99 / floorCpu, "x");
    printQuiet("Initialized", w.initialized, "pushButton_StartBC");
    printQuiet("Idle", w.idle, "pushButton_InitBC");
    printRow("resident memory while Running", w.rssMb, "MB",
             QStringLiteral("(peak %1 MB)").arg(w.peakRssMb, 0, 'f', 1));
    printRow("formatMessage, 32-word record", format, "us",
             QStringLiteral("median < %1 us").arg(kFormatMedianUs),
             verdict(format.median < kFormatMedianUs));
    printRow("pane update: display slot (clear, insert)", paneUpdate.textUs, "us");
    printRow("pane update: repaint of the pane", paneUpdate.repaintUs, "us");
    if (instructions) {
        const double total = instructions->displaySlot + instructions->repaint;
        std::printf("%-46s %9.3f M instructions (display slot %.3f M, repaint %.3f M)  "
                    "<= %.1f M  %s\n",
                    "pane update, warm, callgrind", total / 1e6, instructions->displaySlot / 1e6,
                    instructions->repaint / 1e6, kPaneUpdateInstructions / 1e6,
                    verdict(total <= kPaneUpdateInstructions));
    } else {
        std::printf("%-46s not counted: valgrind is not installed\n",
                    "pane update, warm, callgrind");
    }
    std::printf("\n%zu pane updates, %d start/stop cycles, %.1f s Running, %.0f s of each quiet "
                "phase, %.0f s of floor loop, %d frames of model, %d formatMessage calls, "
                "%d pane updates alone; %ld cores online\n",
                w.latencyMs.count, w.cycles, w.runningSeconds, kQuietSeconds, kFloorSeconds,
                kModelFrames, kFormatCalls, kPaneUpdates, sysconf(_SC_NPROCESSORS_ONLN));
}

} // namespace

int main(int argc, char **argv)
{
    useOwnCard(argv, "bench-window");
    const bool forCallgrind = argc == 2 && std::strcmp(argv[1], kCallgrindMode) == 0;
    const double runningSeconds = argc > 1 && !forCallgrind ? std::atof(argv[1]) : 32;
    if (runningSeconds < 1) {
        std::fprintf(stderr, "usage: window_bench [seconds of Running >= 1]\n");
        return 2;
    }

    QApplication app(argc, argv);
    guardApplication(app);
    MainWindow window;
    window.show();
    window.activateWindow();
    runEvents(200);
    if (forCallgrind)
        return runPaneUpdatesForCallgrind(window);

    std::printf("window_bench: the window offscreen on the simulated card, %.0f s Running\n\n",
                runningSeconds);
    std::fflush(stdout);
    const Floor floor = measureFloor();
    const Model contract = model(floor);
    const WindowFigures figures = measureWindow(window, runningSeconds);
    const Spread format = measureFormat();
    const PaneUpdate paneUpdate = measurePaneUpdate(window);
    const std::optional<PaneInstructions> instructions = countPaneInstructions();
    printTable(floor, contract, figures, format, paneUpdate, instructions);
    return 0;
}
