// window_bench - runs the program's window (offscreen) against the real-time simulated card and
// prints what an operator gets from it, against a bare 1 ms sleep loop as the floor.
//
//   window_bench [seconds]     seconds of Running, spread over start/stop cycles (default 32)
//
// Figures, each as median, p99 and max:
//   floor            a thread that only sleeps 1 ms in a loop: its pass period and its CPU use
//   latency          from the end of a transfer on the simulated bus (wall time) to its text
//                    being in its pane
//   Start, Stop      from pressing "Start BC" to the first pane update; from pressing "Stop BC"
//                    to the return of its handler
//   CPU, memory      CPU use of the whole process per start/stop cycle while Running and per
//                    second while Idle; resident memory while Running
//   formatMessage    one call for a 32-word record
//   pane update      what the window does with a transfer once it has its text: clear the pane
//                    and insert the text (a 32-word record), then the repaint that follows
//
// The bench uses a simulated card of its own (SKARNEL_SIM=card=bench-window) unless SKARNEL_SIM
// is set, so that it does not take channels from tests or a running program.
#include "benchsupport.h"
#include "mainwindow.h"
#include "skarnel_sim.h"

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int16_t kDev = 0;
// Every scheduled message is a healthy 32-word transfer: command (or status) word, 32 data
// words, the RT's response time and its status (or command) word, at 20 us a word.
constexpr uint64_t kTransferUs = 20 + 32 * 20 + 8 + 20;
// The time tag is in 2 us units and wraps at 65536.
constexpr uint64_t kTimeTagWrapUs = 65536 * 2;
constexpr double kFloorSeconds = 10;
constexpr double kIdleSeconds = 10;
constexpr int kFormatCalls = 1000000;
constexpr int kPaneUpdates = 2000;

uint64_t cpuNs(clockid_t clock)
{
    timespec used;
    clock_gettime(clock, &used);
    return uint64_t(used.tv_sec) * 1000000000u + uint64_t(used.tv_nsec);
}

uint64_t processCpuNs()
{
    return cpuNs(CLOCK_PROCESS_CPUTIME_ID);
}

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
        uint64_t secondCpu = cpuNs(CLOCK_THREAD_CPUTIME_ID);
        while (last < end) {
            QThread::msleep(1);
            const uint64_t now = nowNs();
            periods.push_back(double(now - last) / 1e6);
            last = now;
            if (now - secondStart >= 1000000000u) {
                const uint64_t used = cpuNs(CLOCK_THREAD_CPUTIME_ID);
                cpu.push_back(corePercent(used - secondCpu, now - secondStart));
                secondStart = now;
                secondCpu = used;
            }
        }
    });
    loop.join();
    return {spread(periods), spread(cpu)};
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

struct WindowFigures {
    Spread latencyMs;
    Spread startMs;
    Spread stopMs;
    Spread runningCpu;
    Spread idleCpu;
    Spread rssMb;
    double peakRssMb = 0;
    int cycles = 0;
    double runningSeconds = 0;
};

WindowFigures measureWindow(MainWindow &window, double runningSeconds)
{
    WindowFigures figures;
    PaneWatch watch(window);
    std::vector<double> startMs, stopMs, runningCpu, idleCpu, rssMb;

    button(window, "pushButton_InitBC")->click();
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
        button(window, "pushButton_StartBC")->click();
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
        button(window, "pushButton_StopBC")->click();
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

    button(window, "pushButton_FreeChannel")->click();
    if (!button(window, "pushButton_InitBC")->isEnabled())
        fail(QStringLiteral("Free Channel did not free the channel"));
    runEvents(500);
    for (int second = 0; second < int(kIdleSeconds); ++second) {
        const uint64_t cpuStart = processCpuNs();
        const uint64_t wallStart = nowNs();
        runEvents(1000);
        idleCpu.push_back(corePercent(processCpuNs() - cpuStart, nowNs() - wallStart));
    }

    figures.latencyMs = spread(watch.latencyMs);
    figures.startMs = spread(startMs);
    figures.stopMs = spread(stopMs);
    figures.runningCpu = spread(runningCpu);
    figures.idleCpu = spread(idleCpu);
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

struct PaneUpdate {
    Spread textUs;
    Spread repaintUs;
};

// The work of one pane update, measured on Msg 3's pane while the window is Idle.
PaneUpdate measurePaneUpdate(MainWindow &window)
{
    QTextEdit *msg3Pane = pane(window, 2);
    MSGSTRUCT record = formatRecord();
    std::vector<double> textUs, repaintUs;
    for (int i = 0; i < kPaneUpdates; ++i) {
        record.timeTag = uint16_t(i);  // a new text each time, as from the bus
        const QString text = MainWindow::formatMessage(record);
        const uint64_t start = nowNs();
        msg3Pane->clear();
        msg3Pane->moveCursor(QTextCursor::End);
        msg3Pane->insertPlainText(text);
        const uint64_t inserted = nowNs();
        msg3Pane->repaint();
        textUs.push_back(double(inserted - start) / 1e3);
        repaintUs.push_back(double(nowNs() - inserted) / 1e3);
    }
    return {spread(textUs), spread(repaintUs)};
}

const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

void printRow(const char *name, const Spread &s, const char *unit, const QString &target,
              const char *result)
{
    std::printf("%-40s %9.3f %9.3f %9.3f %-3s  %-34s %s\n", name, s.median, s.p99, s.max, unit,
                qPrintable(target), result);
}

void printTable(const Floor &floor, const WindowFigures &w, const Spread &format,
                const PaneUpdate &paneUpdate)
{
    const double period = floor.periodMs.median;
    const double floorCpu = floor.cpuPercent.median;
    auto periods = [&](double factor) {
        return QStringLiteral("%1 ms (%2 periods)").arg(factor * period, 0, 'f', 3).arg(factor);
    };
    std::printf("%-40s %9s %9s %9s\n", "", "median", "p99", "max");
    printRow("floor: pass period of a 1 ms sleep loop", floor.periodMs, "ms",
             QStringLiteral("= 1 period"), "");
    printRow("floor: CPU of that loop, per second", floor.cpuPercent, "%",
             QString(), "");
    printRow("transfer end -> text in its pane", w.latencyMs, "ms",
             QStringLiteral("median <= ") + periods(1),
             verdict(w.latencyMs.median <= period));
    printRow("", w.latencyMs, "ms", QStringLiteral("p99 <= ") + periods(2.5),
             verdict(w.latencyMs.p99 <= 2.5 * period));
    printRow("\"Stop BC\" pressed -> handler returned", w.stopMs, "ms",
             QStringLiteral("max <= ") + periods(2), verdict(w.stopMs.max <= 2 * period));
    printRow("\"Start BC\" pressed -> first pane update", w.startMs, "ms", QString(), "");
    printRow("CPU while Running, per cycle", w.runningCpu, "%",
             QStringLiteral("median <= %1 % (1.5 x floor)").arg(1.5 * floorCpu, 0, 'f', 3),
             verdict(w.runningCpu.median <= 1.5 * floorCpu));
    printRow("CPU while Idle, per second", w.idleCpu, "%", QStringLiteral("max < 0.1 %"),
             verdict(w.idleCpu.max < 0.1));
    printRow("resident memory while Running", w.rssMb, "MB",
             QStringLiteral("(peak %1 MB)").arg(w.peakRssMb, 0, 'f', 1), "");
    printRow("formatMessage, 32-word record", format, "us", QStringLiteral("median < 5 us"),
             verdict(format.median < 5));
    printRow("pane update: clear and insert the text", paneUpdate.textUs, "us", QString(), "");
    printRow("pane update: repaint of the pane", paneUpdate.repaintUs, "us", QString(), "");
    std::printf("\n%zu pane updates, %d start/stop cycles, %.1f s Running, %.0f s Idle, "
                "%.0f s of floor loop, %d formatMessage calls, %d pane updates alone; "
                "%ld cores online\n",
                w.latencyMs.count, w.cycles, w.runningSeconds, kIdleSeconds, kFloorSeconds,
                kFormatCalls, kPaneUpdates, sysconf(_SC_NPROCESSORS_ONLN));
}

} // namespace

int main(int argc, char **argv)
{
    useOwnCard(argv, "bench-window");
    const double runningSeconds = argc > 1 ? std::atof(argv[1]) : 32;
    if (runningSeconds < 1) {
        std::fprintf(stderr, "usage: window_bench [seconds of Running >= 1]\n");
        return 2;
    }

    QApplication app(argc, argv);
    guardApplication(app);
    MainWindow window;
    window.show();
    runEvents(200);

    std::printf("window_bench: the window offscreen on the simulated card, %.0f s Running\n\n",
                runningSeconds);
    std::fflush(stdout);
    const Floor floor = measureFloor();
    const WindowFigures figures = measureWindow(window, runningSeconds);
    const Spread format = measureFormat();
    const PaneUpdate paneUpdate = measurePaneUpdate(window);
    printTable(floor, figures, format, paneUpdate);
    return 0;
}
