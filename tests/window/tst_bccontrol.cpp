// SPDX-License-Identifier: Apache-2.0
// The bus controller buttons against the simulated card: the calls they make, the states they
// move the window through, the boxes they show, and the schedule running end to end.
#include "mainwindow.h"
#include "messageboxcatcher.h"
#include "skarnel_sim.h"
#include "skdemo.h"
#include "windowdriver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTextEdit>
#include <QtTest>

#include <functional>
#include <utility>

namespace {

// Drives a MainWindow through its buttons and checks three things together: the library calls in
// the simulator's trace, the controls left enabled and the message boxes caught. initCalls() holds
// the expected set-up sequence, which both the window and the skdemo.h helper are measured
// against. Tests share the simulator's state, so init() resets it first, and tests that leave a
// channel initialised hand it to releaseChannel() before the window goes. Faults and the manual
// clock are set before the click they are meant to affect.
constexpr int kWaitMs = 10000;
// These three strings stand for the window's states: the names of the controls enabled in each, in
// the order enabledControls() gives them. Comparing the whole string also catches a control that
// should have been switched off.
const QString kIdle = QStringLiteral("InitBC BusA BusB Retry");
const QString kInitialized = QStringLiteral("StartBC FreeChannel");
const QString kRunning = QStringLiteral("StopBC Write");

// Formats 32 words as the trace prints an array argument, asking `word` for each index. With i % 4
// + 1 the result begins "{1, 2, 3, 4, 1, 2".
QString wordList(const std::function<int(int)> &word)
{
    QStringList words;
    for (int i = 0; i < 32; ++i)
        words << QString::number(word(i));
    return QLatin1Char('{') + words.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// The calls "Initialize BC" makes, as the library's trace shows them.
QStringList initCalls(int dev, bool busA, bool retry)
{
    // Blocks 1 and 2 are expected to hold 1, 2, 3, 4 repeated; blocks 3 and 4 hold 0 to 31.
    const QString pattern = wordList([](int i) { return i % 4 + 1; });
    const QString sequence = wordList([](int i) { return i; });
    // The option bits are written as literals, so a changed constant in the headers shows up as a
    // mismatch. Bus A with retry gives 0x0080 | 0x0100 = 384; bus B without retry gives 0.
    const int options = (busA ? 0x0080 : 0) | (retry ? 0x0100 : 0);
    QStringList calls = {
        "skInitialize(D, 0, 1, 0, 0, 0) = 0",
        "skBCDataBlkCreate(D, 1, 32, " + pattern + ", 32) = 0",
        "skBCDataBlkCreate(D, 2, 32, " + pattern + ", 32) = 0",
        "skBCDataBlkCreate(D, 3, 32, " + sequence + ", 32) = 0",
        "skBCDataBlkCreate(D, 4, 32, " + sequence + ", 32) = 0"};
    // The retry set-up comes after the four data blocks and before the first message, at index 5
    // of the list. Without retry every later call moves up by one, which the call counts in
    // setupCallFails_data() depend on.
    if (retry)
        calls << "skBCConfigRetry(D, 1, 1, 1, 0) = 0";
    calls << QStringList{
        "skBCMsgCreateBCtoRT(D, 1, 1, 1, 1, 0, 0, O) = 0",
        "skBCOpCodeCreate(D, 1, 1, 15, 1, 0, 0) = 0",
        "skBCMsgCreateRTtoBC(D, 2, 2, 1, 2, 0, 0, O) = 0",
        "skBCOpCodeCreate(D, 2, 1, 15, 2, 0, 0) = 0",
        "skBCMsgCreateBCtoRT(D, 3, 3, 3, 3, 0, 0, O) = 0",
        "skBCOpCodeCreate(D, 3, 1, 15, 3, 0, 0) = 0",
        "skBCMsgCreateRTtoBC(D, 4, 4, 3, 4, 0, 0, O) = 0",
        "skBCOpCodeCreate(D, 4, 1, 15, 4, 0, 0) = 0",
        "skBCOpCodeCreate(D, 100, 3, 15, 1, 0, 0) = 0",
        "skBCOpCodeCreate(D, 101, 3, 15, 2, 0, 0) = 0",
        "skBCFrameCreate(D, 1, 2, {1, 2}, 2, 0, 0) = 0",
        "skBCFrameCreate(D, 2, 2, {3, 4}, 2, 0, 0) = 0",
        "skBCFrameCreate(D, 100, 0, {100, 101}, 2, 1000, 0) = 0",
        "skBCInstallHBuf(D, 32768) = 0"};
    // D and O are placeholders for the device and the message options. The patterns include the
    // neighbouring bracket, comma or space, so a capital D or O inside a function name is left
    // alone: for device 1, "skBCDataBlkCreate(D," becomes "skBCDataBlkCreate(1,".
    for (QString &call : calls)
        call.replace(QStringLiteral("(D,"), QStringLiteral("(%1,").arg(dev))
            .replace(QStringLiteral(" O)"), QStringLiteral(" %1)").arg(options));
    return calls;
}

QString errorText(int16_t status)
{
    // The array starts zeroed and the library is offered one byte less than its size, so the text
    // stays terminated even if all 255 offered bytes are filled.
    char text[256] = {};
    skGetErrorText(status, text, sizeof text - 1);
    return QString::fromUtf8(text);
}

// Eight data words in a row as a pane prints them.
QString wordsInPane(uint16_t word)
{
    // For 42 this gives "002A  " eight times over. Finding it in a pane therefore needs eight
    // equal words side by side, not a single chance match.
    return QString::asprintf("%04X  ", word).repeated(8);
}

// What RT `rtAddr` last received on `subAddr`, as a list of 32 words.
QList<uint16_t> received(uint16_t rtAddr, uint16_t subAddr)
{
    // Reads channel 0 only. The list is as long as the count the simulator reports, so a short
    // transfer fails a comparison with 32 words instead of being padded with zeros.
    uint16_t words[32] = {};
    uint32_t count = 0;
    uint32_t transfers = 0;
    sksimGetRtReceived(0, rtAddr, subAddr, words, &count, &transfers);
    return QList<uint16_t>(words, words + count);
}

// Records the order in which the eight state controls change their enabled flag.
class EnabledChangeRecorder : public QObject
{
public:
    explicit EnabledChangeRecorder(MainWindow &window)
    {
        // Picks the widgets by object name, so a renamed control would silently drop out of the
        // record. The prefix also matches pushButton_Close; the lists in transitionOrder() hold no
        // entry for it, so a change of its enabled flag would fail that test.
        for (QWidget *widget : window.findChildren<QWidget *>())
            if (widget->objectName().startsWith("pushButton_")
                || widget->objectName().startsWith("radioButton_")
                || widget->objectName() == "checkBox_Retry")
                widget->installEventFilter(this);
    }
    // Hands over the changes so far and empties the list, so each call returns just what happened
    // since the previous one.
    QStringList take() { return std::exchange(changes, {}); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Qt sends EnabledChange after the flag has changed, so isEnabled() already gives the new
        // state. The name loses its prefix: "pushButton_InitBC" is recorded as "InitBC on" or
        // "InitBC off".
        if (event->type() == QEvent::EnabledChange) {
            auto *widget = static_cast<QWidget *>(watched);
            changes << watched->objectName().section('_', 1)
                    + (widget->isEnabled() ? " on" : " off");
        }
        // Returning false lets the widget still handle the event; the recorder only observes.
        return false;
    }

private:
    QStringList changes;
};

} // namespace

// QtTest calls the private slots by name: init() before every test function and data row, and a
// slot ending in _data to supply the rows for its namesake. A new test must be a private slot to
// be run.
class TestBcControl : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void initSequence_data();
    void initSequence();
    // Reuses the four bus and retry combinations, so the helper and the window are checked against
    // the same expectations.
    void demoHelperMakesTheProgramsCalls_data() { initSequence_data(); }
    void demoHelperMakesTheProgramsCalls();
    void initializeFails();
    void setupCallFails_data();
    void setupCallFails();
    void deviceTakenAtInit();
    void transitionOrder();
    void startFails_data();
    void startFails();
    void stopFailsThenRetries();
    void freeFails();
    void closeGuard_data();
    void closeGuard();
    void restartRunsMonitorAgain();
    void write_data();
    void write();
    void writeFails();
    void endToEnd();
};

void TestBcControl::init()
{
    // A comparison that fails in here makes QtTest skip the test function for that row, so no test
    // runs on a card that could not be reset.
    failOnLostSlots();
    QCOMPARE(sksimReset(), int16_t(SK_OK));
}

void TestBcControl::initSequence_data()
{
    QTest::addColumn<bool>("busA");
    QTest::addColumn<bool>("retry");
    QTest::newRow("bus A, no retry") << true << false;
    QTest::newRow("bus A, retry") << true << true;
    QTest::newRow("bus B, no retry") << false << false;
    QTest::newRow("bus B, retry") << false << true;
}

void TestBcControl::initSequence()
{
    QFETCH(bool, busA);
    QFETCH(bool, retry);

    MessageBoxCatcher boxes;
    MainWindow window;
    // In a bus A row this only clears the bus B button, so the row also relies on the window
    // starting with bus A selected.
    window.findChild<QRadioButton *>("radioButton_BusB")->setChecked(!busA);
    window.findChild<QCheckBox *>("checkBox_Retry")->setChecked(retry);
    // Index 1 selects device 1, so the expected calls carry a device number that differs from the
    // default 0.
    window.findChild<QComboBox *>("comboBox_LDN")->setCurrentIndex(1);
    sksimTraceStart(0);
    click(window, "pushButton_InitBC");

    QCOMPARE(traceEntries(), initCalls(1, busA, retry));
    QCOMPARE(enabledControls(window), kInitialized);
    QVERIFY(boxes.boxes().isEmpty());
    releaseChannel(window);
}

// The card's tests, benchmarks and the Windows client build this schedule with skdemo.h: it
// must make the program's calls, one for one (the retry set-up is the caller's own).
void TestBcControl::demoHelperMakesTheProgramsCalls()
{
    QFETCH(bool, busA);
    QFETCH(bool, retry);

    // The channel is initialised before the trace starts, because the helper expects an
    // initialised channel. The expected list therefore drops its first entry with mid(1).
    QCOMPARE(skInitialize(1, 0, SK_MODE_BC, 0, 0, 0), int16_t(SK_OK));
    sksimTraceStart(0);
    const uint32_t options = (busA ? SK_MSG_BUS_A : 0) | (retry ? SK_MSG_RETRY : 0);
    QCOMPARE(skdemoCreateSchedule(1, options, SKDEMO_FRAME_TIME, SKDEMO_HBUF_WORDS, nullptr),
             int16_t(SK_OK));
    QStringList expected = initCalls(1, busA, retry).mid(1);
    // Only the skBCConfigRetry call is removed. The messages in a retry row must still carry the
    // retry bit in their options.
    expected.removeIf([](const QString &call) { return call.startsWith("skBCConfigRetry("); });
    QCOMPARE(traceEntries(), expected);
}

void TestBcControl::initializeFails()
{
    MessageBoxCatcher boxes;
    MainWindow window;
    // The last two arguments are the number of matching calls to let through and the number to
    // fail: here the very first call fails, once.
    sksimFailCall(SKSIM_ORDINAL_skInitialize, SK_ERR_HELD_ELSEWHERE, 0, 1);
    sksimTraceStart(0);
    click(window, "pushButton_InitBC");

    // The trace must end with the failed call: with no channel obtained, there is nothing to build
    // and nothing to free.
    QCOMPARE(traceEntries(), QStringList{"skInitialize(0, 0, 1, 0, 0, 0) = -6"});
    QCOMPARE(boxes.boxes().size(), 1);
    const CapturedBox &box = boxes.boxes().first();
    QCOMPARE(box.title, QStringLiteral("Init BC"));
    QCOMPARE(box.text, QStringLiteral("skInitialize Failed"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!box.hasDefaultButton);
    QCOMPARE(box.parent.data(), &window);
    QCOMPARE(enabledControls(window), kIdle);

    // The fault was for one call only: the operator can simply try again.
    click(window, "pushButton_InitBC");
    QCOMPARE(enabledControls(window), kInitialized);
    releaseChannel(window);
}

void TestBcControl::setupCallFails_data()
{
    QTest::addColumn<uint32_t>("ordinal");
    QTest::addColumn<uint32_t>("skipCalls");
    QTest::addColumn<bool>("retry");
    QTest::addColumn<QString>("operation");
    // The number of trace entries ahead of the failing one, which is also its index in
    // initCalls(). For the call-frame opcode, five opcode calls pass (1 to 4 and 100) and the
    // sixth, opcode 101, fails at index 14: one skInitialize, four data blocks, four message and
    // opcode pairs, then opcode 100.
    QTest::addColumn<int>("callsBeforeFailure");

    QTest::newRow("third data block")
        << uint32_t(SKSIM_ORDINAL_skBCDataBlkCreate) << 2u << false << "skBCDataBlkCreate" << 3;
    QTest::newRow("retry configuration")
        << uint32_t(SKSIM_ORDINAL_skBCConfigRetry) << 0u << true << "skBCConfigRetry" << 5;
    QTest::newRow("second RT to BC message")
        << uint32_t(SKSIM_ORDINAL_skBCMsgCreateRTtoBC) << 1u << false << "skBCMsgCreateRTtoBC"
        << 11;
    QTest::newRow("call-frame opcode")
        << uint32_t(SKSIM_ORDINAL_skBCOpCodeCreate) << 5u << false << "skBCOpCodeCreate" << 14;
    QTest::newRow("major frame")
        << uint32_t(SKSIM_ORDINAL_skBCFrameCreate) << 2u << false << "skBCFrameCreate" << 17;
    QTest::newRow("host buffer")
        << uint32_t(SKSIM_ORDINAL_skBCInstallHBuf) << 0u << false << "skBCInstallHBuf" << 18;
}

// A schedule that could not be built is reported with the library's reason, the channel is
// given back and the window stays Idle, so that a later Init starts afresh.
void TestBcControl::setupCallFails()
{
    QFETCH(uint32_t, ordinal);
    QFETCH(uint32_t, skipCalls);
    QFETCH(bool, retry);
    QFETCH(QString, operation);
    QFETCH(int, callsBeforeFailure);

    MessageBoxCatcher boxes;
    MainWindow window;
    window.findChild<QCheckBox *>("checkBox_Retry")->setChecked(retry);
    sksimFailCall(ordinal, SK_ERR_RESOURCE, skipCalls, 1);
    sksimTraceStart(0);
    click(window, "pushButton_InitBC");

    const QStringList entries = traceEntries();
    const QStringList expected = initCalls(0, true, retry);
    QCOMPARE(entries.mid(0, callsBeforeFailure), expected.mid(0, callsBeforeFailure));
    // value() returns an empty string when the trace is too short, so a missing call fails the
    // check instead of reading past the end of the list.
    QVERIFY(entries.value(callsBeforeFailure).startsWith(operation + "("));
    QVERIFY(entries.value(callsBeforeFailure).endsWith(") = -34"));
    // Exactly two calls may follow the failure: one fetches the reason for the box, the other
    // frees the channel. Any further set-up call would make the list longer and fail the test.
    QCOMPARE(entries.mid(callsBeforeFailure + 1),
             QStringList({"skGetErrorText(-34, out, 250) = 0", "skFree(0) = 0"}));

    QCOMPARE(boxes.boxes().size(), 1);
    QCOMPARE(boxes.boxes().first().title, QStringLiteral("Init BC"));
    QCOMPARE(boxes.boxes().first().text,
             operation + " Failed: " + errorText(SK_ERR_RESOURCE));
    QCOMPARE(enabledControls(window), kIdle);

    // The fault covered one call, so this click must make the complete sequence again from
    // skInitialize, with nothing skipped as already built.
    sksimTraceStart(0);
    click(window, "pushButton_InitBC");
    QCOMPARE(traceEntries(), initCalls(0, true, retry));
    QCOMPARE(enabledControls(window), kInitialized);
    releaseChannel(window);
}

void TestBcControl::deviceTakenAtInit()
{
    MessageBoxCatcher boxes;
    MainWindow window;
    auto *ldn = window.findChild<QComboBox *>("comboBox_LDN");

    // Channel 5 does not exist on the simulated card; the failure leaves Idle for another try.
    ldn->setCurrentIndex(5);
    click(window, "pushButton_InitBC");
    QCOMPARE(boxes.boxes().size(), 1);
    QCOMPARE(boxes.boxes().first().text, QStringLiteral("skInitialize Failed"));
    QCOMPARE(enabledControls(window), kIdle);

    ldn->setCurrentIndex(2);
    click(window, "pushButton_InitBC");
    QCOMPARE(enabledControls(window), kInitialized);

    // The device list stays usable after Init, so moving it to 3 must not redirect the later
    // buttons. The calls below still have to name device 2, the one that was initialised.
    QVERIFY(ldn->isEnabled());
    ldn->setCurrentIndex(3);
    sksimSetManualClock(2, 1);  // no transfers, so the trace holds only the button calls
    sksimTraceStart(SKSIM_TRACE_SKIP_EMPTY_READS);
    click(window, "pushButton_StartBC");
    click(window, "pushButton_StopBC");
    click(window, "pushButton_FreeChannel");
    QCOMPARE(traceEntries(), QStringList({"skBCStart(2, 100, -1) = 0", "skBCStop(2) = 0",
                                          "skFree(2) = 0"}));
    QCOMPARE(boxes.boxes().size(), 1);
}

// Each transition sets its controls in a fixed order; only those that change report it.
void TestBcControl::transitionOrder()
{
    MessageBoxCatcher boxes;
    MainWindow window;
    EnabledChangeRecorder recorder(window);

    click(window, "pushButton_InitBC");
    // Qt reports no change when a control is set to the state it already has. StopBC and Write are
    // off in Idle, so neither appears here whether or not the transition sets them.
    QCOMPARE(recorder.take(), QStringList({"StartBC on", "FreeChannel on", "InitBC off",
                                           "BusA off", "BusB off", "Retry off"}));
    click(window, "pushButton_StartBC");
    QCOMPARE(recorder.take(), QStringList({"StopBC on", "Write on", "StartBC off",
                                           "FreeChannel off"}));
    click(window, "pushButton_StopBC");
    QCOMPARE(recorder.take(), QStringList({"StopBC off", "StartBC on", "FreeChannel on",
                                           "Write off"}));
    click(window, "pushButton_FreeChannel");
    QCOMPARE(recorder.take(), QStringList({"FreeChannel off", "InitBC on", "StartBC off",
                                           "BusA on", "BusB on", "Retry on"}));
    QVERIFY(boxes.boxes().isEmpty());
}

void TestBcControl::startFails_data()
{
    QTest::addColumn<QByteArray>("libraryText");
    QTest::addColumn<QString>("shownText");

    // The window offers the library 250 bytes for the text, as the trace in setupCallFails()
    // shows. These two rows fill that buffer exactly and overrun it; 300 bytes must come out as
    // the first 250.
    const QByteArray exactly250(250, 'x');
    const QByteArray longer(300, 'y');
    QTest::newRow("library text") << QByteArray() << errorText(SK_ERR_NO_FRAME);
    QTest::newRow("250 bytes, no room for a NUL") << exactly250 << QString(exactly250);
    QTest::newRow("longer than the buffer") << longer << QString(longer.left(250));
    QTest::newRow("UTF-8") << QByteArray("Bus \xc3\xa9tat: 1553") << QString::fromUtf8("Bus \xc3\xa9tat: 1553");
}

void TestBcControl::startFails()
{
    QFETCH(QByteArray, libraryText);
    QFETCH(QString, shownText);

    MessageBoxCatcher boxes;
    MainWindow window;
    click(window, "pushButton_InitBC");
    // A null array means the library's own text is kept, which is what the first row expects.
    if (!libraryText.isNull())
        sksimSetStatusText(SK_ERR_NO_FRAME, libraryText.constData());
    sksimFailCall(SKSIM_ORDINAL_skBCStart, SK_ERR_NO_FRAME, 0, 1);
    DebugLog log;
    click(window, "pushButton_StartBC");

    QCOMPARE(boxes.boxes().size(), 1);
    QCOMPARE(boxes.boxes().first().title, QStringLiteral("Start BC"));
    QCOMPARE(boxes.boxes().first().text, "BCStart Failed: " + shownText);
    QCOMPARE(enabledControls(window), kInitialized);
    QVERIFY(log.lines().isEmpty());  // the monitor was not started
    releaseChannel(window);
}

void TestBcControl::stopFailsThenRetries()
{
    MessageBoxCatcher boxes;
    MainWindow window;
    click(window, "pushButton_InitBC");
    click(window, "pushButton_StartBC");
    sksimFailCall(SKSIM_ORDINAL_skBCStop, SK_ERR_RESOURCE, 0, 1);
    click(window, "pushButton_StopBC");

    QCOMPARE(boxes.boxes().size(), 1);
    QCOMPARE(boxes.boxes().first().title, QStringLiteral("Stop BC"));
    QCOMPARE(boxes.boxes().first().text, QStringLiteral("BCStop Failed"));
    // The failed stop leaves the window in Running, with StopBC enabled, so the operator can press
    // it again.
    QCOMPARE(enabledControls(window), kRunning);

    // The monitor has already ended, so the second press goes straight to the library.
    sksimTraceStart(SKSIM_TRACE_SKIP_EMPTY_READS);
    click(window, "pushButton_StopBC");
    QCOMPARE(traceEntries(), QStringList{"skBCStop(0) = 0"});
    QCOMPARE(enabledControls(window), kInitialized);
    releaseChannel(window);
}

void TestBcControl::freeFails()
{
    MessageBoxCatcher boxes;
    MainWindow window;
    window.show();
    click(window, "pushButton_InitBC");
    sksimFailCall(SKSIM_ORDINAL_skFree, SK_ERR_RESOURCE, 0, 1);
    click(window, "pushButton_FreeChannel");

    QCOMPARE(boxes.boxes().size(), 1);
    QCOMPARE(boxes.boxes().first().title, QStringLiteral("Free Channel"));
    QCOMPARE(boxes.boxes().first().text, QStringLiteral("skFree Failed"));
    QCOMPARE(enabledControls(window), kInitialized);
    // A channel that could not be freed still counts as held, so the close is refused and a second
    // box explains it. Once the free succeeds, the same close goes through.
    QVERIFY(!window.close());
    QCOMPARE(boxes.boxes().last().title, QStringLiteral("Close"));

    click(window, "pushButton_FreeChannel");
    QCOMPARE(enabledControls(window), kIdle);
    QVERIFY(window.close());
}

void TestBcControl::closeGuard_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("byButton");
    QTest::newRow("Initialized, Close button") << false << true;
    QTest::newRow("Initialized, close request") << false << false;
    QTest::newRow("Running, Close button") << true << true;
    QTest::newRow("Running, close request") << true << false;
}

void TestBcControl::closeGuard()
{
    QFETCH(bool, running);
    QFETCH(bool, byButton);

    MessageBoxCatcher boxes;
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    click(window, "pushButton_InitBC");
    if (running)
        click(window, "pushButton_StartBC");
    // Taken before the close attempt, so one comparison serves both the Initialized and the
    // Running rows: a refused close must leave the controls as they were.
    const QString state = enabledControls(window);

    if (byButton)
        click(window, "pushButton_Close");
    else
        window.close();
    QVERIFY(window.isVisible());
    QCOMPARE(boxes.boxes().size(), 1);
    QCOMPARE(boxes.boxes().first().title, QStringLiteral("Close"));
    QCOMPARE(enabledControls(window), state);

    releaseChannel(window);
    if (byButton)
        click(window, "pushButton_Close");
    else
        window.close();
    QVERIFY(!window.isVisible());
    // The count is still one: after the channel is released, closing asks nothing more.
    QCOMPARE(boxes.boxes().size(), 1);
}

// The same monitor object runs again after a stop, and the panes keep following the bus.
void TestBcControl::restartRunsMonitorAgain()
{
    MessageBoxCatcher boxes;
    MainWindow window;
    DebugLog log;
    click(window, "pushButton_InitBC");
    // With the manual clock set before Start, the bus moves only when sksimRunFrames() is called,
    // so each run puts exactly one frame on it.
    sksimSetManualClock(0, 1);

    QString previous;
    for (int run = 0; run < 2; ++run) {
        click(window, "pushButton_StartBC");
        // On the second run the pane may be empty or may still show the first run's text. Neither
        // counts as an update, so the wait below rules out both.
        QCOMPARE(sksimRunFrames(0, 1), int16_t(SK_OK));
        // Msg 2 carries the RT's transmit counter, so every pass changes its text.
        QTRY_VERIFY_WITH_TIMEOUT(!pane(window, 1)->toPlainText().isEmpty()
                                     && pane(window, 1)->toPlainText() != previous,
                                 kWaitMs);
        previous = pane(window, 1)->toPlainText();
        click(window, "pushButton_StopBC");
        QCOMPARE(enabledControls(window), kInitialized);
    }
    // Two start and quit pairs in strict alternation show that the first monitor run ended before
    // the second began.
    QCOMPARE(log.lines(), QStringList({monitorStartLine, monitorQuitLine, monitorStartLine,
                                       monitorQuitLine}));
    releaseChannel(window);
    QVERIFY(boxes.boxes().isEmpty());
}

void TestBcControl::write_data()
{
    QTest::addColumn<int>("message");  // comboBox_MsgSelect index
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("written");  // -1: nothing is written
    QTest::addColumn<QString>("boxText");

    // The two messages separate text that is no decimal integer from an integer that does not fit
    // in 16 bits. Size must not blur this: 2147483648 and the 23-digit negative number are still
    // reported as out of range, not as text.
    const QString notANumber = QStringLiteral("Value is not a number!");
    const QString outOfRange = QStringLiteral("Value out of range!");
    QTest::newRow("zero") << 0 << "0" << 0 << "";
    QTest::newRow("largest") << 0 << "65535" << 0xFFFF << "";
    QTest::newRow("Msg3") << 1 << "43981" << 0xABCD << "";
    QTest::newRow("spaces and plus") << 0 << "  +42 " << 42 << "";
    QTest::newRow("leading zeros") << 0 << "000000000000123" << 123 << "";
    QTest::newRow("minus zero") << 0 << "-0" << 0 << "";
    QTest::newRow("one above") << 0 << "65536" << -1 << outOfRange;
    QTest::newRow("minus one") << 0 << "-1" << -1 << outOfRange;
    QTest::newRow("past 32 bits") << 0 << "2147483648" << -1 << outOfRange;
    QTest::newRow("past 64 bits") << 1 << "-99999999999999999999999" << -1 << outOfRange;
    QTest::newRow("empty") << 0 << "" << -1 << notANumber;
    QTest::newRow("letters") << 0 << "abc" << -1 << notANumber;
    QTest::newRow("hexadecimal") << 0 << "0x10" << -1 << notANumber;
    QTest::newRow("exponent") << 1 << "1e3" << -1 << notANumber;
    QTest::newRow("inner space") << 0 << "12 3" << -1 << notANumber;
    QTest::newRow("sign alone") << 0 << "-" << -1 << notANumber;
}

// What the operator types reaches the RT and its pane, or is refused with nothing sent.
void TestBcControl::write()
{
    QFETCH(int, message);
    QFETCH(QString, typed);
    QFETCH(int, written);
    QFETCH(QString, boxText);

    MessageBoxCatcher boxes;
    MainWindow window;
    click(window, "pushButton_InitBC");
    sksimSetManualClock(0, 1);
    click(window, "pushButton_StartBC");
    window.findChild<QComboBox *>("comboBox_MsgSelect")->setCurrentIndex(message);
    window.findChild<QLineEdit *>("lineEdit_DataToWrite")->setText(typed);
    sksimTraceStart(SKSIM_TRACE_SKIP_EMPTY_READS);
    click(window, "pushButton_Write");
    // The trace is read before any frame runs, so it holds only what the Write press itself
    // called.
    const QStringList writeCalls = traceEntries();

    // Index 0 selects the message to RT 1, shown in pane 0, and index 1 the message to RT 3, shown
    // in pane 2. In both, the subaddress equals the RT address, hence received(rtAddr, rtAddr)
    // below.
    const uint16_t rtAddr = message == 0 ? 1 : 3;
    QTextEdit *msgPane = pane(window, message == 0 ? 0 : 2);
    // One frame runs whether or not the write was accepted, so a refused value is checked by what
    // the RT really received. The pane is filled some time after the frame, so its text has to be
    // waited for.
    QCOMPARE(sksimRunFrames(0, 1), int16_t(SK_OK));
    QTRY_VERIFY_WITH_TIMEOUT(!msgPane->toPlainText().isEmpty(), kWaitMs);

    if (written >= 0) {
        QVERIFY(boxes.boxes().isEmpty());
        QCOMPARE(writeCalls.size(), 1);
        QCOMPARE(writeCalls.first(),
                 QStringLiteral("skBCDataBlkWrite(0, %1, %2, 32, 0) = 0")
                     .arg(message == 0 ? 1 : 3)
                     .arg(wordList([written](int) { return written; })));
        QCOMPARE(received(rtAddr, rtAddr), QList<uint16_t>(32, uint16_t(written)));
        QVERIFY(msgPane->toPlainText().contains(wordsInPane(uint16_t(written))));
    } else {
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().first().title, QStringLiteral("Write"));
        QCOMPARE(boxes.boxes().first().text, boxText);
        QVERIFY(writeCalls.isEmpty());
        // After a refusal the RT must get the block's contents from Init: 1, 2, 3, 4 repeated for
        // RT 1, or 0 to 31 for RT 3.
        QList<uint16_t> initial;
        for (uint16_t i = 0; i < 32; ++i)
            initial << (message == 0 ? uint16_t(i % 4 + 1) : i);
        QCOMPARE(received(rtAddr, rtAddr), initial);
        // The refused text stays in the field for the operator to correct.
        QCOMPARE(window.findChild<QLineEdit *>("lineEdit_DataToWrite")->text(), typed);
    }
    QCOMPARE(enabledControls(window), kRunning);
    releaseChannel(window);
}

void TestBcControl::writeFails()
{
    MessageBoxCatcher boxes;
    MainWindow window;
    click(window, "pushButton_InitBC");
    click(window, "pushButton_StartBC");
    sksimFailCall(SKSIM_ORDINAL_skBCDataBlkWrite, SK_ERR_NO_DATA_BLOCK, 0, 1);
    // Nothing is typed first, so the test relies on the field starting with a value the window
    // accepts; otherwise the call would never be reached and a different box would appear.
    click(window, "pushButton_Write");

    QCOMPARE(boxes.boxes().size(), 1);
    QCOMPARE(boxes.boxes().first().title, QStringLiteral("Write"));
    QCOMPARE(boxes.boxes().first().text, QStringLiteral("skBCDataBlkWrite Failed"));
    QCOMPARE(enabledControls(window), kRunning);
    releaseChannel(window);
}

// The whole road in real time: Init, Start, four live panes, a write that reaches RT 1 and
// comes back in pane 1, Stop, Free, Close.
void TestBcControl::endToEnd()
{
    MessageBoxCatcher boxes;
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    click(window, "pushButton_InitBC");
    click(window, "pushButton_StartBC");

    // Each command word packs the RT address, the direction bit, the subaddress and the word
    // count. 0x0C40 is address 1, transmit, subaddress 2 and count 0, which in MIL-STD-1553 means
    // 32 words.
    const QStringList commandLines = {
        "CMD1 0820 --> 01-R-01-00\tBSW 8000 ", "CMD1 0C40 --> 01-T-02-00\tBSW 8000 ",
        "CMD1 1860 --> 03-R-03-00\tBSW 8000 ", "CMD1 1C80 --> 03-T-04-00\tBSW 8000 "};
    for (int msgNum = 0; msgNum < 4; ++msgNum)
        QTRY_VERIFY_WITH_TIMEOUT(pane(window, msgNum)->toPlainText().contains(commandLines[msgNum]),
                                 kWaitMs);
    QVERIFY(pane(window, 0)->toPlainText().contains("DATA 0001  0002  0003  0004  0001  "));
    // The place of the status word follows the direction. When the RT receives, its status comes
    // after the data and ends the pane; when it transmits, its status comes straight after the
    // command, ahead of the data. 0800 and 1800 carry addresses 1 and 3 in the top five bits.
    QVERIFY(pane(window, 0)->toPlainText().endsWith("\n            STA1 0800"));
    QVERIFY(pane(window, 1)->toPlainText().contains("\tBSW 8000 \n            STA1 0800\n"));
    QVERIFY(pane(window, 2)->toPlainText().endsWith("\n            STA1 1800"));
    QVERIFY(pane(window, 3)->toPlainText().contains("\tBSW 8000 \n            STA1 1800\n"));
    for (int msgNum = 0; msgNum < 4; ++msgNum)
        QVERIFY(!pane(window, msgNum)->toPlainText().contains("ERROR"));

    window.findChild<QLineEdit *>("lineEdit_DataToWrite")->setText("43981");
    click(window, "pushButton_Write");
    // Waits for the RT first and the pane second, so a failure tells whether the write missed the
    // bus or only the display.
    QTRY_COMPARE_WITH_TIMEOUT(received(1, 1), QList<uint16_t>(32, 0xABCD), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(pane(window, 0)->toPlainText().contains(wordsInPane(0xABCD)),
                             kWaitMs);

    click(window, "pushButton_StopBC");
    QCOMPARE(enabledControls(window), kInitialized);
    click(window, "pushButton_FreeChannel");
    QCOMPARE(enabledControls(window), kIdle);
    click(window, "pushButton_Close");
    QVERIFY(!window.isVisible());
    QVERIFY(boxes.boxes().isEmpty());
}

// Supplies main() with a QApplication, which the window and MessageBoxCatcher both need. The moc
// include after it is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestBcControl)
#include "tst_bccontrol.moc"
