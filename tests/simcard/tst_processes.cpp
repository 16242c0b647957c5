// SPDX-License-Identifier: Apache-2.0
// What another process sees: a held channel is refused, a dead holder frees it, and the
// SKARNEL_SIM settings apply from the moment the library loads.
#include "skarnel_sim.h"

#include <QProcess>
#include <QtTest>

namespace {

// What one run of the probe left behind. `lines` holds standard output without empty lines, so the
// newline at the end adds no element; `errors` keeps standard error untouched, because the tests
// count its newlines and check its exact start and end.
struct ProbeResult {
    QStringList lines;
    QString errors;
};

// Runs the probe to its end in `mode` on channel `dev` and collects both output streams. Nothing
// here reports a failed start or a timeout: the output is then short or empty, and it is the
// caller's comparison with the expected lines that fails.
ProbeResult runProbe(const QString &mode, int dev, const QString &simSettings = QString())
{
    QProcess probe;
    // A copy of this process's environment, so the extra settings reach the probe alone and the
    // test's own variables stay as they are.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The probe uses the card of this test and then the settings under test.
    environment.insert(QStringLiteral("SKARNEL_SIM"),
                       qEnvironmentVariable("SKARNEL_SIM") + ';' + simSettings);
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(CHANNEL_PROBE), {mode, QString::number(dev)});
    // False after 30 s and also when the probe could not start. Killing a hung probe keeps it from
    // stalling the whole test run; what it had printed until then is still returned.
    if (!probe.waitForFinished(30000))
        probe.kill();
    return {QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
            QString::fromUtf8(probe.readAllStandardError())};
}

} // namespace

class TestProcesses : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after every test function and after every data row, also when a check
    // failed halfway.
    void cleanup();
    void heldChannelIsRefusedToAnotherProcess();
    void deadHolderReleasesTheChannel();
    void exitWhileOtherThreadsCall();
    void environmentSettings_data();
    void environmentSettings();
};

// Resets the card inside this process, so that no test starts with what an earlier one left.
// deadHolderReleasesTheChannel() depends on it: it ends with channel 1 initialised and never calls
// skFree().
void TestProcesses::cleanup()
{
    sksimReset();
}

// This process holds channel 2 while probes try channels 2 and 3. The refusal on 2 beside the
// success on 3 shows that a hold covers one channel and not the card; the last probe shows that
// skFree() ends the hold while this process lives on.
void TestProcesses::heldChannelIsRefusedToAnotherProcess()
{
    QCOMPARE(skInitialize(2, 0, SK_MODE_BC, 0, 0, 0), SK_OK);
    QCOMPARE(runProbe("init", 2).lines, QStringList({QString::number(SK_ERR_HELD_ELSEWHERE)}));
    QCOMPARE(runProbe("init", 3).lines, QStringList({"0"}));
    QCOMPARE(skFree(2), SK_OK);
    QCOMPARE(runProbe("init", 2).lines, QStringList({"0"}));
}

// The roles are reversed here: the probe holds channel 1 and this process asks for it, before and
// after the probe's death.
void TestProcesses::deadHolderReleasesTheChannel()
{
    QProcess holder;
    holder.start(QStringLiteral(CHANNEL_PROBE), {"hold", "1"});
    // Waits for a complete line, since one read may deliver only part of it. The loop also ends on
    // a timeout or when the probe exits, and the comparison below then fails. The line must arrive
    // before skInitialize() is called here, or this process could win the channel first.
    while (!holder.canReadLine() && holder.waitForReadyRead(30000)) {
    }
    QCOMPARE(holder.readLine().trimmed(), QByteArray("0"));
    QCOMPARE(skInitialize(1, 0, SK_MODE_BC, 0, 0, 0), SK_ERR_HELD_ELSEWHERE);

    // A kill gives the holder no chance to call skFree(), so the channel can only come free
    // through the end of the process. The kill is only a request: without the wait, the next
    // skInitialize() could still meet a living holder.
    holder.kill();
    QVERIFY(holder.waitForFinished(30000));
    QCOMPARE(skInitialize(1, 0, SK_MODE_BC, 0, 0, 0), SK_OK);
}

// The end of a process is safe whatever its other threads are doing in the library: the card
// is never torn down, its threads and holds end with the process.
void TestProcesses::exitWhileOtherThreadsCall()
{
    // The probe leaves the threads of running engines unjoined, by design; ThreadSanitizer
    // would call them leaked. Every other report stays on.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Appended to the inherited value, so options set for the whole test run stay in force.
    environment.insert(QStringLiteral("TSAN_OPTIONS"),
                       qEnvironmentVariable("TSAN_OPTIONS") + ":report_thread_leaks=0");
    // Whether exit meets another thread inside the library depends on timing, so one good run
    // would prove little; the probe is run ten times.
    for (int run = 0; run < 10; ++run) {
        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(CHANNEL_PROBE), {"exit", "0"});
        QVERIFY(probe.waitForFinished(60000));
        // A crash is ruled out first, then any text on standard error, and the exit code comes
        // last. In this order a failure shows the printed report rather than a bare number.
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(QString::fromUtf8(probe.readAllStandardError()), QString());
        QCOMPARE(probe.exitCode(), 0);
    }
    // After ten such exits a fresh process can still initialise channel 0, so none of them left a
    // hold behind.
    QCOMPARE(runProbe("init", 0).lines, QStringList({"0"}));
}

// Each row gives the settings, the probe's mode and channel, and the exact lines expected. In mode
// "pass" the first line is a status and the second holds four block statuses in hexadecimal: the
// first two follow the settings for RT 1, the last two those for RT 3.
void TestProcesses::environmentSettings_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("dev");
    QTest::addColumn<QStringList>("output");
    // How the malformed setting is shown on standard error; empty when every setting is valid.
    QTest::addColumn<QString>("shown");

    const QString ok = QStringLiteral("0");
    const QString config = QString::number(SK_ERR_CONFIG);
    const QString notInitialised = QString::number(SK_ERR_NOT_INITIALIZED);
    // The space at the end belongs to the expected line, because runProbe() does not trim; every
    // "pass" row needs it.
    const QString allAnswer = QStringLiteral("8000 8000 8000 8000 ");
    QTest::newRow("defaults") << "" << "pass" << 0 << QStringList({ok, allAnswer}) << "";
    // With two channels the valid numbers are 0 and 1, so 2 is the first one refused. The next row
    // takes 7, the last of eight.
    QTest::newRow("two channels")
        << "channels=2" << "free" << 2
        << QStringList({QString::number(SK_ERR_NO_CHANNEL), QString::number(SK_ERR_NO_CHANNEL)})
        << "";
    QTest::newRow("eight channels") << "channels=8" << "init" << 7 << QStringList({ok}) << "";
    QTest::newRow("RT 3 silent on bus A")
        << "silentA=3" << "pass" << 0 << QStringList({ok, "8000 8000 9001 9001 "}) << "";
    QTest::newRow("only RT 3, spaces and empty settings")
        << " rts = 3 ; ; " << "pass" << 0 << QStringList({ok, "9001 9001 8000 8000 "}) << "";
    // The last number in "worderror=1:1" is a count: the first message of RT 1 fails with 9002 and
    // the second is good again. The status bits carry no count and mark both messages of RT 3.
    QTest::newRow("status bits and word errors")
        << "status=3:0x0400;worderror=1:1" << "pass" << 0
        << QStringList({ok, "9002 8000 9100 9100 "}) << "";
    QTest::newRow("RT 3 busy") << "busy=3" << "pass" << 0
                               << QStringList({ok, "8000 8000 9200 9200 "}) << "";
    QTest::newRow("RT 3 busy once") << "busy=3:1" << "pass" << 0
                                    << QStringList({ok, "8000 8000 9200 8000 "}) << "";
    // Only the second message changes, the one in which RT 1 transmits; the direction letter
    // leaves its receive message alone.
    QTest::newRow("illegal transmit subaddress") << "illegal=1:2T" << "pass" << 0
                                                 << QStringList({ok, "8000 9100 8000 8000 "}) << "";
    QTest::newRow("every command of RT 3 illegal, once") << "illegal=3:*:1" << "pass" << 0
        << QStringList({ok, "8000 8000 9100 8000 "}) << "";
    QTest::newRow("late response") << "response=3:15" << "pass" << 0
                                   << QStringList({ok, "8000 8000 9001 9401 "}) << "";
    // The same 15 us response as in the row above, which fails there under the default timeout and
    // is accepted once the timeout is 16.
    QTest::newRow("late response in a longer timeout") << "response=3:15;timeout=16" << "pass"
                                                       << 0 << QStringList({ok, allAnswer}) << "";
    // The two extra words show only in the second message, where RT 1 is the one sending data. The
    // wrong address is in the status word, so both messages of RT 3 fail.
    QTest::newRow("word count and address errors") << "wordcount=1:+2;wrongaddress=3:5" << "pass"
        << 0 << QStringList({ok, "8000 9008 9004 9004 "}) << "";
    QTest::newRow("sync error in data word 3")
        << "worderror=1:A:sync:data3" << "pass" << 0 << QStringList({ok, "8000 9002 8000 8000 "})
        << "";
    QTest::newRow("bus A dead for two attempts") << "busdead=A:2" << "pass" << 0
        << QStringList({ok, "9401 9401 8000 8000 "}) << "";
    // Faults in data sent by the BC touch only the messages in which an RT receives, the first and
    // the third; the transmit messages between them stay at 8000.
    QTest::newRow("BC word faults") << "bcworderror=1:data5;bcwordcount=3:-1"
        << "pass" << 0 << QStringList({ok, "9401 8000 9001 8000 "}) << "";
    QTest::newRow("BC's command to RT 3 bad once") << "bcworderror=3:manchester:command:1"
        << "pass" << 0 << QStringList({ok, "8000 8000 9401 8000 "}) << "";
    // No message result changes here; the row checks that both settings are accepted without a
    // complaint.
    QTest::newRow("vector and built-in-test words") << "vector=1:0xBEEF;bitword=3:7" << "pass"
        << 0 << QStringList({ok, allAnswer}) << "";
    QTest::newRow("BC word error for RT 32") << "bcworderror=32" << "init" << 0
        << QStringList({config}) << "\"bcworderror=32\"";
    QTest::newRow("BC word count 0") << "bcwordcount=3:0" << "init" << 0
        << QStringList({config}) << "\"bcwordcount=3:0\"";
    QTest::newRow("BC word error in the status word") << "bcworderror=1:status" << "init" << 0
        << QStringList({config}) << "\"bcworderror=1:status\"";
    QTest::newRow("vector word past 16 bits") << "vector=1:0x10000" << "init" << 0
        << QStringList({config}) << "\"vector=1:0x10000\"";
    // Only status bits in the mask mark a message. RT 3 sets 0x0200, which is in the mask, and
    // gets 9200; RT 1 sets 0x0100, which is not, and stays at 8000. The comma gives two RTs their
    // bits in one setting.
    QTest::newRow("status mask") << "status=3:0x0200,1:0x0100;statusmask=0x0200" << "pass" << 0
                                 << QStringList({ok, "8000 8000 9200 9200 "}) << "";
    // The injected status comes back from initialisation itself, and standard error stays empty
    // because the setting is well formed.
    QTest::newRow("injected init failure")
        << "fail=10:-6" << "init" << 0 << QStringList({QString::number(SK_ERR_HELD_ELSEWHERE)})
        << "";
    QTest::newRow("no channels") << "channels=0" << "init" << 0 << QStringList({config})
                                 << "\"channels=0\"";
    // Only the malformed setting is quoted in the message, not the valid "rts=1" before it.
    QTest::newRow("RT 31") << "rts=1;silentA=31" << "init" << 0 << QStringList({config})
                           << "\"silentA=31\"";
    // Refused although its value would equal 0: the sign itself is not accepted.
    QTest::newRow("RT -0") << "rts=-0" << "init" << 0 << QStringList({config}) << "\"rts=-0\"";
    QTest::newRow("unknown key") << "rts=1;colour=red" << "init" << 0 << QStringList({config})
                                 << "\"colour=red\"";
    QTest::newRow("status without bits") << "status=3" << "init" << 0 << QStringList({config})
                                         << "\"status=3\"";
    QTest::newRow("fault with status 0") << "fail=419:0" << "init" << 0
                                         << QStringList({config}) << "\"fail=419:0\"";
    QTest::newRow("fault with a positive status") << "fail=10:5" << "init" << 0
                                                  << QStringList({config}) << "\"fail=10:5\"";
    QTest::newRow("fault with a status not in the list")
        << "fail=419:-32768" << "init" << 0 << QStringList({config}) << "\"fail=419:-32768\"";
    QTest::newRow("fault of an unknown ordinal") << "fail=999:-1" << "init" << 0
                                                 << QStringList({config}) << "\"fail=999:-1\"";
    QTest::newRow("word error with three parts") << "worderror=1:2:3" << "init" << 0
                                                 << QStringList({config})
                                                 << "\"worderror=1:2:3\"";
    QTest::newRow("busy count 0") << "busy=1:0" << "init" << 0 << QStringList({config})
        << "\"busy=1:0\"";
    QTest::newRow("busy with two counts") << "busy=1:2:3" << "init" << 0 << QStringList({config})
        << "\"busy=1:2:3\"";
    QTest::newRow("illegal subaddress 31") << "illegal=1:31T" << "init" << 0 << QStringList({config})
        << "\"illegal=1:31T\"";
    QTest::newRow("illegal direction X") << "illegal=1:4X" << "init" << 0 << QStringList({config})
        << "\"illegal=1:4X\"";
    QTest::newRow("response time 1 us") << "response=1:1" << "init" << 0 << QStringList({config})
        << "\"response=1:1\"";
    QTest::newRow("response without time") << "response=1" << "init" << 0 << QStringList({config})
        << "\"response=1\"";
    QTest::newRow("timeout below the standard") << "timeout=13" << "init" << 0 << QStringList({config})
        << "\"timeout=13\"";
    QTest::newRow("word count error 0") << "wordcount=1:0" << "init" << 0 << QStringList({config})
        << "\"wordcount=1:0\"";
    QTest::newRow("word count error 7") << "wordcount=1:+7" << "init" << 0 << QStringList({config})
        << "\"wordcount=1:+7\"";
    // A message has at most 32 data words, so 33 fewer is out of range for any message.
    QTest::newRow("word count error -33") << "wordcount=1:-33" << "init" << 0 << QStringList({config})
        << "\"wordcount=1:-33\"";
    QTest::newRow("word count error +-2") << "wordcount=1:+-2" << "init" << 0 << QStringList({config})
        << "\"wordcount=1:+-2\"";
    // Answering with its own address would be no error at all, so RT 1 may not be given address 1
    // here.
    QTest::newRow("status of its own address") << "wrongaddress=1:1" << "init" << 0 << QStringList({config})
        << "\"wrongaddress=1:1\"";
    QTest::newRow("unknown word error") << "worderror=1:noise" << "init" << 0 << QStringList({config})
        << "\"worderror=1:noise\"";
    // Data words count from 0, so 31 is the last of 32 and "data32" is the first one past the end.
    QTest::newRow("word error in data word 32") << "worderror=1:data32" << "init" << 0 << QStringList({config})
        << "\"worderror=1:data32\"";
    QTest::newRow("bus C") << "busdead=C" << "init" << 0 << QStringList({config})
        << "\"busdead=C\"";
    QTest::newRow("message error in the mask") << "statusmask=0x0400" << "init" << 0 << QStringList({config})
        << "\"statusmask=0x0400\"";
    QTest::newRow("card name with a slash") << "card=a/b" << "init" << 0
                                            << QStringList({config}) << "\"card=a/b\"";
    QTest::newRow("number with junk") << "channels=4x" << "init" << 0 << QStringList({config})
                                      << "\"channels=4x\"";
    QTest::newRow("recording into a folder that does not exist")
        << "record=/no/such/folder/run.ch10" << "init" << 0 << QStringList({config})
        << "\"record=/no/such/folder/run.ch10\"";
    QTest::newRow("recording to no file") << "record=" << "init" << 0 << QStringList({config})
                                          << "\"record=\"";

    // All or nothing: the settings before a malformed one do not apply either.
    QTest::newRow("fault before a malformed setting")
        << "fail=10:-5;foo=1" << "init" << 0 << QStringList({config}) << "\"foo=1\"";
    // Had "channels=2" applied, channel 3 would give SK_ERR_NO_CHANNEL. The configuration error,
    // followed by "not initialised", shows that it did not.
    QTest::newRow("channel count before a malformed setting")
        << "channels=2;foo=1" << "free" << 3 << QStringList({config, notInitialised})
        << "\"foo=1\"";

    // A malformed value is shown quoted, escaped and cut to a readable length.
    QTest::newRow("control characters")
        << "colour=a\x01\x1b[31m\"\\\tz" << "init" << 0 << QStringList({config})
        << "\"colour=a\\001\\033[31m\\\"\\\\\\tz\"";
    // The quoted text is cut at 64 characters: "rts=" takes 4, which leaves room for 60 of the
    // 100000 digits. The dots stand outside the closing quote.
    QTest::newRow("long value") << "rts=" + QString(100000, '7') << "init" << 0
                                << QStringList({config})
                                << QStringLiteral("\"rts=") + QString(60, '7') + "\"...";
    // "colour=" and 56 letters make 63 characters. The next character needs a four-character
    // escape, which would pass 64, so it is dropped whole rather than split.
    QTest::newRow("long value cut before an escape")
        << "colour=" + QString(56, 'x') + "\x7f\x7f" << "init" << 0 << QStringList({config})
        << QStringLiteral("\"colour=") + QString(56, 'x') + "\"...";
}

// Runs once for each row. The probe is a new process each time, which is what lets every row have
// its settings read afresh when the library loads.
void TestProcesses::environmentSettings()
{
    QFETCH(QString, settings);
    QFETCH(QString, mode);
    QFETCH(int, dev);
    QFETCH(QStringList, output);
    QFETCH(QString, shown);

    const ProbeResult result = runProbe(mode, dev, settings);
    QCOMPARE(result.lines, output);
    // Valid settings must leave standard error completely empty, so a stray warning fails the row
    // even when the output lines match.
    if (shown.isEmpty()) {
        QCOMPARE(result.errors, QString());
    } else {
        // One line, naming the setting as shown and why it is refused.
        const QString prefix = QStringLiteral("skarnel: SKARNEL_SIM setting %1 ").arg(shown);
        // One newline means one message: a setting reported twice fails here, and so does a raw
        // line break inside the shown value. The reason between the prefix and the ending is left
        // unchecked.
        QCOMPARE(result.errors.count('\n'), 1);
        QVERIFY2(result.errors.startsWith(prefix), qPrintable(result.errors));
        QVERIFY2(result.errors.endsWith("; channels will not initialise\n"),
                 qPrintable(result.errors));
    }
}

QTEST_GUILESS_MAIN(TestProcesses)
#include "tst_processes.moc"
