// SPDX-License-Identifier: Apache-2.0
// soak - drives the program's window (offscreen) against the real-time simulated card for a long
// time and checks that it does not hang, lose transfers or grow in memory.
//
//   soak [cycles] [long-run seconds]     defaults 1000 and 600 (about 12 minutes);
//                                        "soak 20 5" is a brief run of under 10 s
//
// After "Initialize BC" and a warm-up cycle (a write to each of Msg1 and Msg3, then a whole pass
// that both RTs must receive), it runs:
// 1. `cycles` start/stop cycles: "Start BC"; wait until a transfer of this run is in a pane;
//    select Msg1 or Msg3 in turn, type a new value and press "Write"; wait 0-120 ms (a different
//    delay each cycle, so that Stop meets the bus and the monitor at every point of a pass);
//    "Stop BC". The written RT must then hold either the new value or the one before it.
// 2. A long run: "Start BC", `long-run seconds` of Running, "Stop BC"; then "Free Channel".
//    Both RTs must hold the last value written to them.
//
// Counters are the card's (sksimGetCounters): transfers executed on the bus, records stored in
// the host buffer, records read by the window's monitor thread, records overwritten unread
// (lost). Records stored after the monitor's last read of a run (the transfer a Stop completes,
// say) are read at the next Start, so a phase can read a few more records than it stored, and a
// few stay unread at the end. Pane updates count the texts put into the four panes; each read
// record must give one.
//
// Targets: every cycle done with no hang, no transfer lost during the long run (none overwritten
// unread, none read but not shown) and private resident memory growing by less than 1 MiB from
// after the warm-up to the end. A watchdog thread ends the program with a failure when a
// button's handler has not returned within 5 s (a hang); a message box from the window, or no
// pane update within 2 s of Start, also ends it with a failure. Exit status 0 when every target
// is met, 1 otherwise.
//
// Memory is resident, private and shared apart, and heap in use (malloc). Typing into
// "Data(all words)" grows the line edit's undo history, which Qt keeps for Ctrl+Z, by about 300
// bytes a write.
//
// The soak uses a simulated card of its own (SKARNEL_SIM=card=soak) unless SKARNEL_SIM is set.
#include "benchsupport.h"
#include "mainwindow.h"
#include "skarnel_sim.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr int16_t kDev = 0;
constexpr int kDefaultCycles = 1000;
constexpr double kDefaultLongRunSeconds = 600;
constexpr uint64_t kHangNs = 5'000'000'000;
constexpr int kFirstUpdateTimeoutMs = 2000;
constexpr int kMaxStopDelayMs = 120;
constexpr double kMaxGrowthMiB = 1.0;

using Words = std::array<uint16_t, SK_MSG_MAX_WORDS>;

// The two messages "Write" can change, in the order of its combo box, with the RT and subaddress
// that receive them.
struct WritableMsg {
    const char *name;
    uint16_t rtAddr;
    uint16_t subAddr;
};
constexpr WritableMsg kWritable[2] = {{"Msg1", 1, 1}, {"Msg3", 3, 3}};

// The process's own resident pages: anonymous memory (heap, stacks) and mapped files. Shared
// memory is left out because the card's bus tap is a fixed 5 MiB shared ring whose pages become
// resident as the card fills it the first time: memory used by design, which would pass for a
// leak or hide one. The soak prints it beside, so that nothing is hidden.
double privateMiB()
{
    return (statusKb("RssAnon") + statusKb("RssFile")) / 1024;
}

double sharedMiB()
{
    return statusKb("RssShmem") / 1024;
}

// Bytes handed out by malloc and not freed, in every arena and in mmapped chunks.
double heapInUseMiB()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024 * 1024);
}

struct Memory {
    double privateMiB = 0;
    double sharedMiB = 0;
    double heapMiB = 0;
};

Memory memoryNow()
{
    return {privateMiB(), sharedMiB(), heapInUseMiB()};
}

std::string residentText()
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f MiB private and %.3f MiB shared resident",
                  privateMiB(), sharedMiB());
    return text;
}

std::atomic<int> cyclesDone{0};

// A handler stuck in the GUI thread can report nothing itself: this thread watches each button
// press and ends the program when its handler has not returned within kHangNs.
class Watchdog
{
public:
    Watchdog() : thread([this] { watch(); }) {}
    ~Watchdog()
    {
        finished.store(true);
        thread.join();
    }

    void click(QPushButton *button, const char *label)
    {
        action.store(label);
        pressedNs.store(nowNs());
        button->click();
        pressedNs.store(0);
    }

private:
    void watch()
    {
        while (!finished.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const uint64_t pressed = pressedNs.load();
            if (pressed != 0 && nowNs() - pressed > kHangNs) {
                std::printf("HANG: \"%s\" pressed after %d cycles has not returned within "
                            "%.0f s\ncycles done %d, hangs 1: target MISSED\n",
                            action.load(), cyclesDone.load(), kHangNs / 1e9, cyclesDone.load());
                std::fflush(stdout);
                std::_Exit(1);
            }
        }
    }

    std::atomic<const char *> action{""};
    std::atomic<uint64_t> pressedNs{0};
    std::atomic<bool> finished{false};
    std::thread thread;
};

// Counts the texts put into the four panes and wakes a waiting loop at each.
class PaneWatch : public QObject
{
public:
    explicit PaneWatch(MainWindow &window)
    {
        for (int msgNum = 0; msgNum < 4; ++msgNum) {
            QTextEdit *msgPane = pane(window, msgNum);
            // An update clears the pane, then inserts the text: count the second change only.
            connect(msgPane, &QTextEdit::textChanged, this, [this, msgPane] {
                if (msgPane->document()->isEmpty())
                    return;
                ++updates;
                if (waiting)
                    waiting->quit();
            });
        }
    }

    // Runs the event loop until `updates` exceeds `count`; false after `timeoutMs`.
    bool waitBeyond(uint64_t count, int timeoutMs)
    {
        const uint64_t deadline = nowNs() + uint64_t(timeoutMs) * 1000000;
        while (updates <= count) {
            const uint64_t now = nowNs();
            if (now >= deadline)
                return false;
            QEventLoop loop;
            waiting = &loop;
            runEvents(int((deadline - now) / 1000000) + 1, loop);
            waiting = nullptr;
        }
        return true;
    }

    uint64_t updates = 0;

private:
    QEventLoop *waiting = nullptr;
};

Words received(const WritableMsg &msg)
{
    Words words{};
    uint32_t count = 0;
    uint32_t transfers = 0;
    if (sksimGetRtReceived(kDev, msg.rtAddr, msg.subAddr, words.data(), &count, &transfers)
            != SK_OK
        || count != SK_MSG_MAX_WORDS)
        fail(QStringLiteral("RT %1 has not received 32 words on subaddress %2")
                 .arg(msg.rtAddr)
                 .arg(msg.subAddr));
    return words;
}

QString wordsText(const Words &words)
{
    QStringList hex;
    for (uint16_t word : words)
        hex << QString::number(word, 16);
    return hex.join(QLatin1Char(' '));
}

// Figures of one phase, from the counters and pane updates before and after it.
struct Phase {
    SKSIM_COUNTERS before{}, after{};
    uint64_t updatesBefore = 0, updatesAfter = 0;

    void begin(const PaneWatch &watch)
    {
        before = channelCounters(kDev);
        updatesBefore = watch.updates;
    }
    void end(const PaneWatch &watch)
    {
        after = channelCounters(kDev);
        updatesAfter = watch.updates;
    }
    uint64_t executed() const { return after.executed - before.executed; }
    uint64_t stored() const { return after.stored - before.stored; }
    uint64_t read() const { return after.read - before.read; }
    uint64_t lost() const { return after.lost - before.lost; }
    uint64_t updates() const { return updatesAfter - updatesBefore; }
    int64_t readNotShown() const { return int64_t(read()) - int64_t(updates()); }
};

class Soak
{
public:
    explicit Soak(MainWindow &window) : window(window), watch(window)
    {
        msgSelect = window.findChild<QComboBox *>(QStringLiteral("comboBox_MsgSelect"));
        dataEdit = window.findChild<QLineEdit *>(QStringLiteral("lineEdit_DataToWrite"));
        if (!msgSelect || !dataEdit)
            fail(QStringLiteral("the Write controls were not found"));
    }

    void run(int cycles, double longRunSeconds);
    bool printTable(int cycles, double longRunSeconds) const;

private:
    bool enabled(const char *name) const { return button(window, name)->isEnabled(); }
    void press(const char *name, const char *label)
    {
        watchdog.click(button(window, name), label);
    }
    uint64_t start();
    void stop();
    void write(int index, uint16_t value);
    void checkReceived(int cycle);

    MainWindow &window;
    PaneWatch watch;
    Watchdog watchdog;
    QComboBox *msgSelect = nullptr;
    QLineEdit *dataEdit = nullptr;

    // What each writable RT subaddress last got written, and what it held before that.
    Words latest[2]{}, previous[2]{};
    int deliveredInCycle = 0;

    Phase cyclePhase, longPhase;
    Memory afterWarmUp, afterCycles, atEnd;
};

// Returns the number of records stored before Start.
uint64_t Soak::start()
{
    const uint64_t storedBefore = channelCounters(kDev).stored;
    press("pushButton_StartBC", "Start BC");
    if (enabled("pushButton_StartBC"))
        fail(QStringLiteral("Start BC did not start the bus controller"));
    // Records come out in order and none is lost, so once the panes have shown more records than
    // were stored before Start, one of this run is shown.
    if (!watch.waitBeyond(storedBefore, kFirstUpdateTimeoutMs))
        fail(QStringLiteral("no transfer of the run reached a pane within %1 ms of Start BC "
                            "(after %2 cycles)")
                 .arg(kFirstUpdateTimeoutMs)
                 .arg(cyclesDone.load()));
    return storedBefore;
}

void Soak::stop()
{
    press("pushButton_StopBC", "Stop BC");
    if (!enabled("pushButton_StartBC"))
        fail(QStringLiteral("Stop BC did not stop the bus controller"));
}

// A value for every cycle (the warm-up takes -2 and -1), spread over 0-65535 and different from
// every other one within 65536 cycles: the multiplier is odd.
uint16_t writeValue(int cycle)
{
    return uint16_t(uint32_t(cycle) * 40503u + 7u);
}

// Writes `value` into every word of kWritable[index] as the operator does.
void Soak::write(int index, uint16_t value)
{
    msgSelect->setCurrentIndex(index);
    if (msgSelect->currentText() != QLatin1String(kWritable[index].name))
        fail(QStringLiteral("Msg To Write shows %1, not %2")
                 .arg(msgSelect->currentText(), QLatin1String(kWritable[index].name)));
    QTest::keyClick(dataEdit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(dataEdit, QString::number(value));
    if (dataEdit->text() != QString::number(value))
        fail(QStringLiteral("Data(all words) shows \"%1\" after typing %2")
                 .arg(dataEdit->text())
                 .arg(value));
    press("pushButton_Write", "Write");
    previous[index] = latest[index];
    latest[index].fill(value);
}

// The RT written to in this cycle holds the new words or, when the message has not been sent
// since the write, the ones before.
void Soak::checkReceived(int cycle)
{
    const int index = cycle % 2;
    const WritableMsg &msg = kWritable[index];
    const Words words = received(msg);
    if (words == latest[index])
        ++deliveredInCycle;
    else if (words != previous[index])
        fail(QStringLiteral("cycle %1: RT %2 holds %3, neither the value written nor the one "
                            "before")
                 .arg(cycle)
                 .arg(msg.rtAddr)
                 .arg(wordsText(words)));
}

void Soak::run(int cycles, double longRunSeconds)
{
    press("pushButton_InitBC", "Initialize BC");
    if (enabled("pushButton_InitBC"))
        fail(QStringLiteral("Initialize BC did not initialise the channel"));

    // Warm-up: a write to each message, then a whole pass after them (the transfer on the bus
    // during the writes and four more), which both RTs must have received.
    start();
    write(0, writeValue(-2));
    write(1, writeValue(-1));
    if (!watch.waitBeyond(channelCounters(kDev).stored + 5, kFirstUpdateTimeoutMs))
        fail(QStringLiteral("the pass after the warm-up writes did not reach the panes"));
    stop();
    for (int i = 0; i < 2; ++i)
        if (received(kWritable[i]) != latest[i])
            fail(QStringLiteral("RT %1 did not receive the warm-up write to %2")
                     .arg(kWritable[i].rtAddr)
                     .arg(QLatin1String(kWritable[i].name)));
    runEvents(200);
    afterWarmUp = memoryNow();

    cyclePhase.begin(watch);
    for (int cycle = 0; cycle < cycles; ++cycle) {
        start();
        write(cycle % 2, writeValue(cycle));
        const double fraction = std::fmod(cycle * 0.618034, 1.0);
        runEvents(int(fraction * kMaxStopDelayMs));
        stop();
        checkReceived(cycle);
        cyclesDone.store(cycle + 1);
        if ((cycle + 1) % 100 == 0)
            std::fprintf(stderr, "soak: %d of %d cycles done, %s\n", cycle + 1, cycles,
                         residentText().c_str());
    }
    // Queued pane updates of the last Stop arrive before the count is taken.
    runEvents(200);
    cyclePhase.end(watch);
    afterCycles = memoryNow();

    longPhase.begin(watch);
    start();
    const int longRunMs = int(longRunSeconds * 1000);
    for (int ranMs = 0; ranMs < longRunMs;) {
        const int sliceMs = std::min(60000, longRunMs - ranMs);
        runEvents(sliceMs);
        ranMs += sliceMs;
        std::fprintf(stderr, "soak: %d of %d s of the long run done, %s\n", ranMs / 1000,
                     longRunMs / 1000, residentText().c_str());
    }
    stop();
    runEvents(200);
    longPhase.end(watch);
    atEnd = memoryNow();
    for (int i = 0; i < 2; ++i)
        if (received(kWritable[i]) != latest[i])
            fail(QStringLiteral("RT %1 does not hold the last value written to %2")
                     .arg(kWritable[i].rtAddr)
                     .arg(QLatin1String(kWritable[i].name)));

    press("pushButton_FreeChannel", "Free Channel");
    if (!enabled("pushButton_InitBC"))
        fail(QStringLiteral("Free Channel did not free the channel"));
}

void printRow(const char *name, const QString &cycles, const QString &longRun,
              const QString &target = QString(), const char *result = "")
{
    std::printf("%-44s %12s %12s   %-30s %s\n", name, qPrintable(cycles), qPrintable(longRun),
                qPrintable(target), result);
}

void printCounts(const char *name, uint64_t cycles, uint64_t longRun,
                 const QString &target = QString(), const char *result = "")
{
    printRow(name, QString::number(cycles), QString::number(longRun), target, result);
}

bool Soak::printTable(int cycles, double longRunSeconds) const
{
    const bool cyclesMet = cyclesDone.load() == cycles;
    const bool lostMet = longPhase.lost() == 0 && longPhase.readNotShown() == 0;
    const double growth = atEnd.privateMiB - afterWarmUp.privateMiB;
    const bool memoryMet = growth < kMaxGrowthMiB;

    std::printf("%-44s %12s %12s   %-30s %s\n", "", "cycles", "long run", "target", "result");
    printRow("start/stop cycles done", QString::number(cyclesDone.load()), QString(),
             QStringLiteral("%1 with 0 hangs").arg(cycles), verdict(cyclesMet));
    // A hang ends the soak in the watchdog, so a soak that gets here had none.
    printRow("hangs (a handler not back within 5 s)", QStringLiteral("0"), QStringLiteral("0"));
    // A write goes on the bus with the next pass, 100 ms after Start, and a cycle stops 0-120 ms
    // after its write: only the cycles that run past that pass can count here.
    printRow("writes at the RT before their cycle's Stop",
             QStringLiteral("%1 of %2").arg(deliveredInCycle).arg(cycles), QString(),
             QStringLiteral("about 1 in 6 expected"));
    printCounts("transfers executed on the bus", cyclePhase.executed(), longPhase.executed());
    printCounts("records stored in the host buffer", cyclePhase.stored(), longPhase.stored());
    printCounts("records read by the monitor", cyclePhase.read(), longPhase.read());
    printCounts("pane updates", cyclePhase.updates(), longPhase.updates());
    printCounts("records lost (overwritten unread)", cyclePhase.lost(), longPhase.lost(),
                QStringLiteral("0 over the long run"),
                verdict(longPhase.lost() == 0));
    printRow("records read but not shown in a pane", QString::number(cyclePhase.readNotShown()),
             QString::number(longPhase.readNotShown()), QStringLiteral("0 over the long run"),
             verdict(longPhase.readNotShown() == 0));
    printRow("records unread at the end", QString(),
             QString::number(longPhase.after.stored - longPhase.after.read
                             - longPhase.after.lost));
    const auto mib = [](double value) { return QStringLiteral("%1 MiB").arg(value, 0, 'f', 3); };
    printRow("private memory after the warm-up", mib(afterWarmUp.privateMiB), QString());
    printRow("private memory after the cycles / at end", mib(afterCycles.privateMiB),
             mib(atEnd.privateMiB));
    printRow("private growth from the warm-up to the end", QString(), mib(growth),
             QStringLiteral("< %1 MiB").arg(kMaxGrowthMiB, 0, 'f', 0), verdict(memoryMet));
    printRow("shared memory after the warm-up", mib(afterWarmUp.sharedMiB), QString());
    printRow("shared memory after the cycles / at end", mib(afterCycles.sharedMiB),
             mib(atEnd.sharedMiB));
    printRow("heap in use after the warm-up", mib(afterWarmUp.heapMiB), QString());
    printRow("heap in use after the cycles / at end", mib(afterCycles.heapMiB),
             mib(atEnd.heapMiB));
    printRow("heap growth from the warm-up to the end", QString(),
             mib(atEnd.heapMiB - afterWarmUp.heapMiB));
    std::printf("\n%d cycles, then %.0f s Running; %ld cores online\n", cycles, longRunSeconds,
                sysconf(_SC_NPROCESSORS_ONLN));
    return cyclesMet && lostMet && memoryMet;
}

} // namespace

int main(int argc, char **argv)
{
    useOwnCard(argv, "soak");
    const int cycles = argc > 1 ? std::atoi(argv[1]) : kDefaultCycles;
    const double longRunSeconds = argc > 2 ? std::atof(argv[2]) : kDefaultLongRunSeconds;
    if (argc > 3 || cycles < 1 || longRunSeconds < 1) {
        std::fprintf(stderr, "usage: soak [cycles >= 1] [long-run seconds >= 1]\n");
        return 2;
    }

    QApplication app(argc, argv);
    guardApplication(app);
    MainWindow window;
    window.show();
    runEvents(200);

    std::printf("soak: the window offscreen on the simulated card, %d start/stop cycles with a "
                "write each, then %.0f s Running\n\n",
                cycles, longRunSeconds);
    std::fflush(stdout);
    Soak soak(window);
    soak.run(cycles, longRunSeconds);
    return soak.printTable(cycles, longRunSeconds) ? 0 : 1;
}
