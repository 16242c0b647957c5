// SPDX-License-Identifier: Apache-2.0
// skbusview_bench - the bus analyzer's window (offscreen) attached to a card that another
// process runs, as it is used beside the program.
//
//   skbusview_bench [seconds] [runs]      load phase length (default 60) and runs (default 3)
//
// Each run has three phases, each with a card process of its own:
//   idle    the card initialised on four channels, nothing running, for 10 s: the analyzer's
//           CPU use, then the event loop's latency with no traffic, the floor of the next phase
//   load    four channels running the demonstration schedule back to back (frame time 0):
//           attempts published and received, missed at the tap, dropped at the table's cap,
//           the event loop's latency while the table scrolls (p50, p99, max, and p99 against
//           the idle floor), the analyzer's CPU, resident memory at the end and its peak
//   beside  the program itself (its window, offscreen) running its schedule for 10 s: the
//           analyzer's CPU against the program's own
// and the figures of all runs are given as the median and the range.
#include "attempttablemodel.h"
#include "benchsupport.h"
#include "busviewwindow.h"
#include "livetapsource.h"
#include "mainwindow.h"
#include "skdemo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

constexpr int kChannels = 4;
constexpr int kIdleSeconds = 10;
constexpr int kBesideSeconds = 10;
constexpr int kProbeMs = 10;
constexpr int kScrollMs = 50;

// CPU use of this process, in % of one core, from construction to percent().
class CpuMeter {
public:
    CpuMeter() : cpuStart(processCpuNs()), wallStart(nowNs()) {}
    double percent() const
    {
        return 100.0 * double(processCpuNs() - cpuStart) / double(nowNs() - wallStart);
    }

private:
    uint64_t cpuStart;
    uint64_t wallStart;
};

// How late a 10 ms timer fires on the GUI thread: the event loop's latency.
class LatencyProbe {
public:
    LatencyProbe()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(kProbeMs);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const uint64_t now = nowNs();
            if (last)
                lateMs.push_back(std::max(0.0, (now - last) / 1e6 - kProbeMs));
            last = now;
        });
        timer.start();
    }
    double quantile(double q)
    {
        if (lateMs.empty())
            return 0;
        std::sort(lateMs.begin(), lateMs.end());
        return lateMs[std::min(lateMs.size() - 1, size_t(q * lateMs.size()))];
    }

private:
    QTimer timer;
    uint64_t last = 0;
    std::vector<double> lateMs;
};

// --- The card processes -------------------------------------------------------------------

// Prints a line and flushes it, so that the benchmark reads it at once.
void say(const char *format, double value = 0)
{
    std::printf(format, value);
    std::fflush(stdout);
}

// Four channels with the demonstration schedule, initialised (which opens the tap); once the
// analyzer has attached and says "start" on standard input, running back to back when `run`.
int cardProcess(int seconds, bool run)
{
    for (int16_t dev = 0; dev < kChannels; ++dev) {
        const char *failed = "skInitialize";
        if (skInitialize(dev, 0, SK_MODE_BC, 0, 0, 0) != SK_OK
            || skdemoCreateSchedule(dev, SK_MSG_BUS_A, 0, SKDEMO_HBUF_WORDS, &failed) != SK_OK)
            fail(QStringLiteral("card: %1 failed on channel %2").arg(failed).arg(dev));
    }
    say("ready\n");
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        fail("card: no start");
    for (int16_t dev = 0; run && dev < kChannels; ++dev)
        if (skBCStart(dev, SKDEMO_MAJOR_FRAME, -1) != SK_OK)
            fail(QStringLiteral("card: skBCStart failed on channel %1").arg(dev));
    sleep(unsigned(seconds));
    uint64_t executed = 0;
    for (int16_t dev = 0; dev < kChannels; ++dev) {
        if (run)
            skBCStop(dev);
        executed += channelCounters(dev).executed;
        skFree(dev);
    }
    say("executed %.0f\n", double(executed));
    return 0;
}

// The program's window running its schedule; prints its own CPU use.
int programProcess(int argc, char **argv, int seconds)
{
    QApplication app(argc, argv);
    guardApplication(app);
    MainWindow window;
    window.show();
    button(window, "pushButton_InitBC")->click();
    say("ready\n");
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        fail("program: no start");
    button(window, "pushButton_StartBC")->click();
    runEvents(500);
    const CpuMeter cpu;
    runEvents(seconds * 1000);
    const double percent = cpu.percent();
    button(window, "pushButton_StopBC")->click();
    button(window, "pushButton_FreeChannel")->click();
    say("cpu %.3f\n", percent);
    return 0;
}

// --- The analyzer -----------------------------------------------------------------------

class CardProcess {
public:
    CardProcess(const QString &card, const QStringList &arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("SKARNEL_SIM", "card=" + card);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(), arguments);
        if (!waitForLine("ready", 20000))
            fail("the card process did not start");
    }
    ~CardProcess() { process.waitForFinished(30000); }

    void start() { process.write("start\n"); }

    // Runs the event loop (so that the analyzer goes on) until the process printed `key`;
    // the rest of that line as a number.
    double valueOf(const char *key, int timeoutMs)
    {
        if (!waitForLine(key, timeoutMs))
            fail(QStringLiteral("the card process did not say %1").arg(QLatin1String(key)));
        return lines[key];
    }

private:
    bool waitForLine(const char *key, int timeoutMs)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!lines.count(key) && elapsed.elapsed() < timeoutMs) {
            if (process.canReadLine()) {
                const QList<QByteArray> words = process.readLine().trimmed().split(' ');
                lines[words[0].toStdString()] = words.size() > 1 ? words[1].toDouble() : 0;
                continue;
            }
            if (process.state() == QProcess::NotRunning)
                return false;
            QEventLoop loop;
            QObject::connect(&process, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
            QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
            runEvents(200, loop);
        }
        return lines.count(key) > 0;
    }

    QProcess process;
    std::map<std::string, double> lines;
};

struct RunFigures {
    double idleCpu, floorP99, published, received, missed, dropped, p50, p99, maxLate,
        p99OverFloor, loadCpu, rssMb, peakRssMb, besideCpu, programCpu, besideRatio;
};

void waitAttached(const BusViewWindow &window)
{
    const QLabel *state = window.findChild<QLabel *>("label_Source");
    QElapsedTimer elapsed;
    elapsed.start();
    while (!state->text().startsWith("Attached") && elapsed.elapsed() < 20000)
        runEvents(50);
    if (!state->text().startsWith("Attached"))
        fail("the analyzer did not attach: " + state->text());
}

RunFigures run(int run, int seconds)
{
    RunFigures f {};
    const QString card = QStringLiteral("bench-busview-%1-%2").arg(getpid()).arg(run);

    {
        BusViewWindow window(AttemptTableModel::kDefaultCapacity);
        window.setSource(new LiveTapSource(card + "-idle"));
        window.show();
        CardProcess idle(card + "-idle", {"card", QString::number(2 * kIdleSeconds + 2), "idle"});
        waitAttached(window);
        idle.start();
        runEvents(1000);
        const CpuMeter cpu;
        runEvents(kIdleSeconds * 1000);
        f.idleCpu = cpu.percent();
        LatencyProbe probe;
        runEvents(kIdleSeconds * 1000);
        f.floorP99 = probe.quantile(0.99);
    }

    {
        BusViewWindow window(AttemptTableModel::kDefaultCapacity);
        window.setSource(new LiveTapSource(card + "-load"));
        window.resize(1400, 900);
        window.show();
        CardProcess load(card + "-load", {"card", QString::number(seconds), "run"});
        waitAttached(window);
        load.start();
        QScrollBar *scroll = window.findChild<QTableView *>("tableView_Attempts")->verticalScrollBar();
        QTimer scroller;
        QObject::connect(&scroller, &QTimer::timeout, [scroll] {
            scroll->setValue(scroll->value() + scroll->pageStep() > scroll->maximum()
                                 ? 0 : scroll->value() + scroll->pageStep());
        });
        scroller.start(kScrollMs);
        const CpuMeter cpu;
        LatencyProbe probe;
        f.published = load.valueOf("executed", (seconds + 30) * 1000);
        f.loadCpu = cpu.percent();
        f.p50 = probe.quantile(0.5);
        f.p99 = probe.quantile(0.99);
        f.maxLate = probe.quantile(1.0);
        f.p99OverFloor = f.p99 / std::max(f.floorP99, 0.01);
        runEvents(1000);        // the last batch
        f.received = window.receivedCount();
        f.missed = window.missedCount();
        f.dropped = window.attemptModel()->droppedCount();
        f.rssMb = statusKb("VmRSS") / 1024;
        f.peakRssMb = statusKb("VmHWM") / 1024;
    }

    {
        BusViewWindow window(AttemptTableModel::kDefaultCapacity);
        window.setSource(new LiveTapSource(card + "-beside"));
        window.show();
        CardProcess program(card + "-beside", {"program", QString::number(kBesideSeconds)});
        waitAttached(window);
        program.start();
        runEvents(500);
        const CpuMeter cpu;
        f.programCpu = program.valueOf("cpu", (kBesideSeconds + 30) * 1000);
        f.besideCpu = cpu.percent();
        f.besideRatio = f.besideCpu / std::max(f.programCpu, 0.001);
    }
    return f;
}

void print(const char *name, const char *unit, const std::vector<RunFigures> &runs,
           double RunFigures::*field)
{
    std::vector<double> values;
    for (const RunFigures &f : runs)
        values.push_back(f.*field);
    std::sort(values.begin(), values.end());
    std::printf("  %-34s %12.3f  (%.3f .. %.3f) %s\n", name, values[values.size() / 2],
                values.front(), values.back(), unit);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && std::string(argv[1]) == "card")
        return cardProcess(std::atoi(argv[2]), std::string(argv[3]) == "run");
    if (argc >= 3 && std::string(argv[1]) == "program")
        return programProcess(argc, argv, std::atoi(argv[2]));

    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    guardApplication(app);

    std::printf("skbusview_bench: %d runs; load: %d channels back to back for %d s, table cap %d\n",
                runs, kChannels, seconds, AttemptTableModel::kDefaultCapacity);
    std::vector<RunFigures> figures;
    for (int i = 0; i < runs; ++i) {
        figures.push_back(run(i, seconds));
        const RunFigures &f = figures.back();
        std::printf("run %d: idle %.3f %% CPU; load %.0f published, %.0f received, %.0f missed, "
                    "p99 %.2f ms, %.1f %% CPU, %.0f MB; beside the program %.2f %% vs %.2f %%\n",
                    i + 1, f.idleCpu, f.published, f.received, f.missed, f.p99, f.loadCpu,
                    f.rssMb, f.besideCpu, f.programCpu);
        std::fflush(stdout);
    }
    std::printf("median (range) of %d runs:\n", runs);
    print("idle: CPU", "% of a core", figures, &RunFigures::idleCpu);
    print("idle: event loop latency p99", "ms", figures, &RunFigures::floorP99);
    print("load: attempts published", "", figures, &RunFigures::published);
    print("load: attempts received", "", figures, &RunFigures::received);
    print("load: missed at the tap", "", figures, &RunFigures::missed);
    print("load: dropped at the table's cap", "", figures, &RunFigures::dropped);
    print("load: event loop latency p50", "ms", figures, &RunFigures::p50);
    print("load: event loop latency p99", "ms", figures, &RunFigures::p99);
    print("load: event loop latency max", "ms", figures, &RunFigures::maxLate);
    print("load: p99 / idle p99", "x", figures, &RunFigures::p99OverFloor);
    print("load: CPU", "% of a core", figures, &RunFigures::loadCpu);
    print("load: resident memory at the end", "MB", figures, &RunFigures::rssMb);
    print("load: peak resident memory", "MB", figures, &RunFigures::peakRssMb);
    print("beside the program: analyzer CPU", "% of a core", figures, &RunFigures::besideCpu);
    print("beside the program: program CPU", "% of a core", figures, &RunFigures::programCpu);
    print("beside the program: analyzer / program", "x", figures, &RunFigures::besideRatio);
    return 0;
}
