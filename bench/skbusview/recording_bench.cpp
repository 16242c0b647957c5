// SPDX-License-Identifier: Apache-2.0
// skbusview_recording_bench - the analyzer's window (offscreen) opening Chapter 10 recordings:
// peak resident memory, the time to load and the event loop's latency while loading, for a
// small recording (the floor) and a large one.
//
//   skbusview_recording_bench [attempts] [runs]   the large file's attempts (default 2 000 000)
//                                                 and the runs (default 3)
//
// Each file is opened in a process of its own, so that the peak memory is that file's alone.
// The large file holds eight times the table's cap: memory must not grow with the file.
#include "attemptfixtures.h"
#include "attempttablemodel.h"
#include "benchsupport.h"
#include "busviewwindow.h"
#include "recordingsource.h"

#include "writer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSmallAttempts = 10000;
// The probe's period in ms; it is also subtracted from each measured gap, so a punctual tick
// counts as zero late.
constexpr int kProbeMs = 10;

// The demonstration schedule on channel 0 back to back, RT 3 silent on bus A every third pass.
void writeRecording(const QString &path, int attempts)
{
    sksim::ch10::Writer writer;
    if (!writer.open(path.toStdString(), {"skbusview_recording_bench", "bench", 1}))
        fail(QString::fromStdString(writer.error()));
    FrameBuilder builder(0, 0);
    // Attempts are built a whole pass at a time, but the last pass may overshoot. `written` also
    // counts the surplus, which ends the loop, while the short-circuit keeps it from the writer,
    // so the file holds exactly `attempts` records. main() relies on that count.
    for (int written = 0, pass = 0; written < attempts; ++pass) {
        builder.attempts.clear();
        builder.nextPass();
        builder.demoPass(pass % 3 == 0 ? 0 : -1);
        for (const sksim::tap::Attempt &a : builder.attempts)
            if (written++ < attempts && !writer.add(a))
                fail(QString::fromStdString(writer.error()));
    }
    if (!writer.close())
        fail(QString::fromStdString(writer.error()));
}

// In the child: opens `path`, waits until it is loaded and prints the figures.
int openRecording(int argc, char **argv, const QString &path)
{
    QApplication app(argc, argv);
    guardApplication(app);
    BusViewWindow window(AttemptTableModel::kDefaultCapacity);
    window.resize(1400, 900);
    window.show();
    std::vector<double> lateMs;
    QElapsedTimer sinceTick;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    // Lateness is the gap since the previous tick less the period: a tick after 14 ms records 4,
    // one after 9 ms is clamped to 0.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        lateMs.push_back(std::max(0.0, sinceTick.nsecsElapsed() / 1e6 - kProbeMs));
        sinceTick.start();
    });
    bool loaded = false;
    auto *source = new RecordingSource(path);
    // Connected before setSource(), so that progress reported as soon as the source is attached is
    // not missed.
    QObject::connect(source, &AttemptSource::progressChanged, [&](int percent) { loaded = percent == 100; });
    const uint64_t startNs = nowNs();
    // Started before the probe, because the first tick already reads it.
    sinceTick.start();
    probe.start(kProbeMs);
    window.setSource(source);
    // Each wait sleeps until an event arrives, and the probe's ticks keep waking it. There is no
    // time limit here; the limit is the parent's wait in measure().
    while (!loaded)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = (nowNs() - startNs) / 1e9;
    probe.stop();
    std::sort(lateMs.begin(), lateMs.end());
    // The index is truncated: 250 samples give 247, leaving two later ticks above it. A load that
    // ends before the first tick has no samples and reports 0.
    const double p99 = lateMs.empty() ? 0 : lateMs[std::min(lateMs.size() - 1, size_t(0.99 * lateMs.size()))];
    // These five fields, in this order and separated by single spaces, are what measure() splits.
    // Anything else printed to standard output in this process would break the parsing.
    std::printf("%.0f %.3f %.2f %.2f %d\n", double(window.receivedCount()), seconds, p99,
                statusKb("VmHWM") / 1024, window.attemptModel()->rowCount());
    return 0;
}

// The fields follow the order of the line openRecording() prints, since measure() fills them by
// position.
struct Load {
    double received, seconds, p99Ms, peakMb, rows;
};

// Runs this same executable in its "open" mode and parses the one line it prints.
Load measure(const QString &path)
{
    QProcess child;
    // Standard error passes through, so the child's messages stay visible without mixing with the
    // figures on standard output.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"open", path});
    if (!child.waitForFinished(600000) || child.exitCode() != 0)
        fail("the window did not load " + path);
    const QList<QByteArray> words = child.readAllStandardOutput().trimmed().split(' ');
    if (words.size() != 5)
        fail("no figures from the window on " + path);
    return {words[0].toDouble(), words[1].toDouble(), words[2].toDouble(), words[3].toDouble(),
            words[4].toDouble()};
}

// Takes a copy because it sorts. The vector must not be empty; with an even number of runs the
// upper of the two middle values is shown, such as the third of four.
void print(const char *name, const char *unit, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::printf("  %-42s %10.2f  (%.2f .. %.2f) %s\n", name, values[values.size() / 2],
                values.front(), values.back(), unit);
}

} // namespace

int main(int argc, char **argv)
{
    // Set before any application object exists, and inherited by the child processes that open the
    // window.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Handled before the QCoreApplication below, as a process can have only one application object
    // and the child needs a QApplication.
    if (argc >= 3 && std::string(argv[1]) == "open")
        return openRecording(argc, argv, QString::fromLocal8Bit(argv[2]));

    // The large file is never smaller than the small one: an argument of 500, or one that is not a
    // number, gives 10000.
    const int largeAttempts = argc > 1 ? std::max(kSmallAttempts, std::atoi(argv[1])) : 2000000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString small = dir.filePath("small.ch10");
    const QString large = dir.filePath("large.ch10");
    writeRecording(small, kSmallAttempts);
    writeRecording(large, largeAttempts);
    std::printf("skbusview_recording_bench: %d runs; %d attempts (%.1f MB) against %d (%.1f MB), "
                "table cap %d\n", runs, largeAttempts, QFileInfo(large).size() / 1e6,
                kSmallAttempts, QFileInfo(small).size() / 1e6, AttemptTableModel::kDefaultCapacity);
    std::vector<double> smallPeak, largePeak, ratio, growth, seconds, rate, p99, rows;
    // Small and large alternate, so each ratio and difference compares two neighbouring
    // measurements. The medians printed for them are therefore not computed from the two peak
    // medians.
    for (int run = 0; run < runs; ++run) {
        const Load s = measure(small);
        const Load l = measure(large);
        // A partial load would make the time and memory figures meaningless. The counts are whole
        // numbers that a double holds exactly, so comparing for equality works.
        if (l.received != largeAttempts || s.received != kSmallAttempts)
            fail("the window did not receive every attempt");
        std::printf("run %d: small %.1f MB peak, large %.1f MB peak in %.2f s (p99 %.2f ms), %.0f rows\n",
                    run + 1, s.peakMb, l.peakMb, l.seconds, l.p99Ms, l.rows);
        std::fflush(stdout);
        smallPeak.push_back(s.peakMb);
        largePeak.push_back(l.peakMb);
        ratio.push_back(l.peakMb / s.peakMb);
        growth.push_back(l.peakMb - s.peakMb);
        seconds.push_back(l.seconds);
        // In millions a second: 2000000 attempts in 4 s give 0.5.
        rate.push_back(largeAttempts / l.seconds / 1e6);
        p99.push_back(l.p99Ms);
        rows.push_back(l.rows);
    }
    std::printf("median (range) of %d runs:\n", runs);
    print("small recording: peak resident memory", "MB", smallPeak);
    print("large recording: peak resident memory", "MB", largePeak);
    print("large against small: peak memory", "x", ratio);
    print("large against small: more memory", "MB", growth);
    print("large recording: time to load", "s", seconds);
    print("large recording: attempts loaded a second", "million", rate);
    print("large recording: event loop latency p99", "ms", p99);
    print("large recording: rows in the table", "", rows);
    return 0;
}
