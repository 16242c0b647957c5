// SPDX-License-Identifier: Apache-2.0
// skbus as people use it: watch beside a running card (waiting for it, ending with it or on
// Ctrl-C and SIGTERM), set and clear reaching the card, and the usage errors.
#include "attempttext.h"
#include "skbustool.h"
#include "tapfixture.h"

#include "attemptbuilder.h"
#include "formats.h"
#include "skarnel.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

using sksim::tap::Attempt;

namespace {

// Appends the fixture's card to the arguments, so that the tool looks for the card this program
// serves and not for another one on the machine. The verb has to come first in the list; usage()
// goes without this helper because its rows name their own card or none.
QStringList toolArguments(const QStringList &arguments)
{
    return arguments + QStringList{"--card", QString::fromStdString(testCard())};
}

// A transfer of `command`'s one data word, 0x1234, marked with `errors`.
Attempt attempt(uint16_t channel, uint16_t command, uint16_t errors, uint64_t startUs)
{
    AttemptShape shape;
    // The format follows from the command word alone: 0x0821 is RT 1, receive, subaddress 1, one
    // word; 0x0C41 is RT 1, transmit, subaddress 2; 0x1861 is RT 3, receive, subaddress 3.
    shape.type = mil1553::formatOfCommand(command, false);
    shape.command = command;
    shape.firstDataWord = 0x1234;
    shape.responseTenthsUs = 80;
    shape.startUs = startUs;
    Attempt a = buildAttempt(shape);
    // These three are set on the finished attempt. The errors never enter the shape, so they mark
    // the attempt without changing what buildAttempt() makes of it. startNs is the same 1000 s in
    // each attempt; startUs alone tells them apart in time.
    a.channel = channel;
    a.startNs = 1000000000000ull;
    a.errors = errors;
    return a;
}

// A few attempts of two channels; the last one passes every filter of the tests, so that its
// line shows that the tool has seen all of them.
std::vector<Attempt> traffic()
{
    // The rows of watchShowsEveryAttempt_data() refer to these by index, so the order matters: 0
    // and 1 are on channel 0, 2 to 4 on channel 1, and 2 and 4 are both the ones of RT 3 and the
    // ones with errors. A new attempt belongs before the last, with the indexes adjusted.
    std::vector<Attempt> attempts = {
        attempt(0, 0x0821, 0, 0),
        attempt(0, 0x0C41, 0, 700),
        attempt(1, 0x1861, SK_BSW_MSG_ERROR, 1400),
        attempt(1, 0x0821, 0, 2100),
        attempt(1, 0x1861, SK_BSW_NO_RESPONSE, 2800),
    };
    attempts.back().gapUs = 100000;
    return attempts;
}

} // namespace

// Runs the real skbus as a child process. Where a test needs a card, a ServedRing in this process
// plays it: the test publishes attempts or answers requests, then compares the tool's output and
// exit code. The other tests rely on no card of that name being served, so a ServedRing must not
// outlive its test.
class TestSkbus : public QObject {
    Q_OBJECT

private slots:
    void watchShowsEveryAttempt_data();
    void watchShowsEveryAttempt();
    void watchWaitsForTheCardAndEndsWithIt();
    void setAndClearReachTheCard_data();
    void setAndClearReachTheCard();
    void waitForTheCardIsBounded_data();
    void waitForTheCardIsBounded();
    void usage_data();
    void usage();

private:
    // One folder serves the whole run and is removed with the test object. Creating it can fail,
    // so the tests check isValid() before they rely on it.
    QTemporaryDir files;
};

// `shown` holds indexes into traffic(). Each row has to include 4, because the test waits for that
// attempt's line before it stops the tool.
void TestSkbus::watchShowsEveryAttempt_data()
{
    QTest::addColumn<QStringList>("filter");
    QTest::addColumn<QList<int>>("shown");
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<int>("stopSignal");
    QTest::addColumn<int>("before");    // attempts published before the tool starts

    QTest::newRow("all, Ctrl-C") << QStringList() << QList<int>{0, 1, 2, 3, 4} << false << SIGINT
                                 << 0;
    QTest::newRow("one channel, SIGTERM") << QStringList{"--channel", "1"} << QList<int>{2, 3, 4}
                                          << false << SIGTERM << 0;
    // Only command 0x1861 has RT 3 and subaddress 3, which leaves 2 and 4; attempt 3 shares their
    // channel but is addressed to RT 1.
    QTest::newRow("RT and subaddress") << QStringList{"--rt", "3", "--sa", "3"}
                                       << QList<int>{2, 4} << false << SIGINT << 0;
    QTest::newRow("errors, verbose") << QStringList{"--errors", "-v"} << QList<int>{2, 4} << true
                                     << SIGINT << 0;
    // Attempts 0 to 2 are published before the tool starts, so it shows 3 and 4 and reports the
    // first 3 as unread.
    QTest::newRow("joining a running card") << QStringList() << QList<int>{3, 4} << false
                                            << SIGINT << 3;
}

void TestSkbus::watchShowsEveryAttempt()
{
    QFETCH(QStringList, filter);
    QFETCH(QList<int>, shown);
    QFETCH(bool, verbose);
    QFETCH(int, stopSignal);
    QFETCH(int, before);

    ServedRing ring;
    QVERIFY2(ring.ok(), ring.error.c_str());
    const std::vector<Attempt> attempts = traffic();
    for (int i = 0; i < before; ++i)
        ring.writer.publish(attempts[size_t(i)]);
    Tool tool(toolArguments(QStringList{"watch"} + filter));
    const QString header = QString::fromStdString(analyzer::attemptHeader());
    // The header is taken as the sign that the tool has joined. Published earlier, the remaining
    // attempts could count among those it missed, and both the output and the closing message
    // would differ.
    QVERIFY(tool.waitFor(tool.out, header));
    for (size_t i = size_t(before); i < attempts.size(); ++i)
        ring.writer.publish(attempts[i]);
    // The expected lines come from the same analyzer functions for each row, so this test pins
    // which attempts appear and in what order, not the layout of a line.
    QString expected = header + '\n';
    for (int i : shown)
        expected += QString::fromStdString(analyzer::attemptLine(attempts[size_t(i)], verbose))
                    + '\n';
    // The signal may go out only after the last line has arrived; sent sooner, it could end the
    // tool with attempts still unshown.
    QVERIFY(tool.waitFor(tool.out,
                         QString::fromStdString(analyzer::attemptLine(attempts.back(), verbose))));
    QCOMPARE(kill(pid_t(tool.process.processId()), stopSignal), 0);
    QVERIFY(tool.finish());
    // QProcess reports a process killed by a signal as CrashExit, so NormalExit proves that the
    // tool caught SIGINT or SIGTERM and left by itself.
    QCOMPARE(tool.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.process.exitCode(), 0);
    QCOMPARE(tool.out, expected);
    // A tool that joins a running card says at the end what it could not read.
    QCOMPARE(tool.err, before ? QString("skbus: joined the card after its first %1 attempts, "
                                        "which it could not read\n").arg(before)
                              : QString());
}

void TestSkbus::watchWaitsForTheCardAndEndsWithIt()
{
    // A card that starts, runs and ends between two looks of the waiting tool: the tool shows
    // all of it, from its first attempt.
    Tool tool(toolArguments({"watch"}));
    // The ring may be created only after this message. Otherwise the tool could find the card at
    // its first look, and the waiting would go untested.
    QVERIFY(tool.waitFor(tool.err, "waiting for card"));
    QString expected = QString::fromStdString(analyzer::attemptHeader()) + '\n';
    {
        // The inner block is the card's whole life: the ring's destructor at its end is what makes
        // the card go away, and no signal is sent to the tool.
        ServedRing ring;
        QVERIFY2(ring.ok(), ring.error.c_str());
        for (const Attempt &a : traffic()) {
            ring.writer.publish(a);
            expected += QString::fromStdString(analyzer::attemptLine(a, false)) + '\n';
        }
    }
    QVERIFY(tool.finish());
    QCOMPARE(tool.process.exitCode(), 0);
    QCOMPARE(tool.out, expected);
    // Only the tail is compared, since the waiting message has two wordings, with and without "at
    // most 30 s", which both end this way.
    QVERIFY2(tool.err.endsWith("(Ctrl-C to give up)\nskbus: the card's process ended\n"),
             qPrintable(tool.err));
}

// No card runs during these rows, so each one shows how long the tool is willing to wait: a limit
// from --seconds or --wait, no wait at all with 0, 30 s by default from a script, and no limit at
// a terminal.
void TestSkbus::waitForTheCardIsBounded_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("atTerminal");   // standard input a terminal, as for a person
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("exitCode");      // -1: still waiting; Ctrl-C ends it with 0

    const QString card = "card " + QString::fromStdString(testCard());
    QTest::newRow("stat, its seconds") << QStringList{"stat", "--seconds", "1"} << true
                                       << card + " did not start within 1 s\n" << 1;
    // With both options given, --wait decides: the message has to say 1 s, where a wait taken from
    // --seconds would say 60 s.
    QTest::newRow("record, its wait shorter than its seconds")
        << QStringList{"record", files.filePath("bounded.ch10"), "--wait", "1", "--seconds", "60"}
        << true << card + " did not start within 1 s\n" << 1;
    QTest::newRow("watch, no wait") << QStringList{"watch", "--wait", "0"} << false
                                    << "skbus: no process of this user runs " + card + "\n" << 1;
    QTest::newRow("watch from a script") << QStringList{"watch"} << false
                                         << "waiting for " + card
                                                + " to start, at most 30 s (Ctrl-C to give up)\n"
                                         << -1;
    QTest::newRow("watch at a terminal")
        << QStringList{"watch"} << true
        << "waiting for " + card + " to start (Ctrl-C to give up)\n" << -1;
}

void TestSkbus::waitForTheCardIsBounded()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, atTerminal);
    QFETCH(QString, said);
    QFETCH(int, exitCode);

    QVERIFY(files.isValid());
    // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal.
    // grantpt() and unlockpt() have to succeed before the other side can be opened by name.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(terminal >= 0 && grantpt(terminal) == 0 && unlockpt(terminal) == 0);
    // ptsname() returns a static buffer, so the name is copied here, in the parent. The child then
    // needs just open() and dup2() between fork and exec, where little else may be called.
    const QByteArray terminalName = ptsname(terminal);
    Tool tool;
    if (atTerminal)
        tool.process.setChildProcessModifier([&terminalName] {
            const int fd = open(terminalName.constData(), O_RDWR | O_NOCTTY);
            // QProcess has already set up the standard descriptors when the modifier runs, so this
            // replaces its standard input with the terminal.
            dup2(fd, STDIN_FILENO);
        });
    // The tool is started separately from its construction because the modifier has to be in place
    // before start().
    tool.start(toolArguments(arguments));
    // A row with -1 expects the tool to be waiting still, so Ctrl-C ends it once the message is
    // there. Setting exitCode to 0 lets these rows share the checks below.
    if (exitCode < 0) {
        QVERIFY(tool.waitFor(tool.err, said));
        QCOMPARE(kill(pid_t(tool.process.processId()), SIGINT), 0);
        exitCode = 0;
    }
    QVERIFY(tool.finish());
    // The terminal's master side stays open until the tool has ended; closing it earlier would
    // hang up the tool's standard input while it waits.
    close(terminal);
    QCOMPARE(tool.process.exitCode(), exitCode);
    QVERIFY2(tool.err.endsWith(said), qPrintable(tool.err));
    // Nothing may reach standard output without a card, not even the header of watch.
    QCOMPARE(tool.out, QString());
}

// `answer` is what the card replies and `request` the exact text it must receive. The reply "ok"
// gives a silent exit 0; the refusal is printed after "skbus: " with exit 1.
void TestSkbus::setAndClearReachTheCard_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("errors");

    // Several settings travel as one request, joined by ';', so the card gets them together and
    // not one by one.
    QTest::newRow("set several") << QStringList{"set", "silentA=3", "status=1:0x0008"} << "ok"
                                 << "set silentA=3;status=1:0x0008" << 0 << "";
    QTest::newRow("set refused") << QStringList{"set", "silentA=31"}
                                 << "setting \"silentA=31\" is malformed" << "set silentA=31" << 1
                                 << "skbus: setting \"silentA=31\" is malformed\n";
    QTest::newRow("clear") << QStringList{"clear"} << "ok" << "clear" << 0 << "";
}

void TestSkbus::setAndClearReachTheCard()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, answer);
    QFETCH(QString, request);
    QFETCH(int, exitCode);
    QFETCH(QString, errors);

    // The ring's handler writes `received` and the test reads it, so both take this mutex. Both
    // variables are declared before the ring, since the handler refers to them and they must
    // outlive it.
    std::mutex mutex;
    std::string received;
    ServedRing ring(64, [&](const std::string &text) {
        std::lock_guard<std::mutex> lock(mutex);
        received = text;
        return answer.toStdString();
    });
    QVERIFY2(ring.ok(), ring.error.c_str());
    Tool tool(toolArguments(arguments));
    QVERIFY(tool.finish());
    QCOMPARE(tool.process.exitCode(), exitCode);
    QCOMPARE(tool.err, errors);
    // Declared after the ring, this lock is released before the ring is destroyed, so a handler
    // still running then could not block on it.
    std::lock_guard<std::mutex> lock(mutex);
    QCOMPARE(QString::fromStdString(received), request);
}

// `output` is only a part of the expected text. The exit codes follow one rule: 2 for a wrong
// command line, 1 for a command that is well formed but cannot be carried out, 0 for help and
// version.
void TestSkbus::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");

    QTest::newRow("no verb") << QStringList() << 2 << "usage: skbus VERB";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "skbus " PROJECT_VERSION "\n";
    QTest::newRow("list of verbs") << QStringList{"--help"} << 0 << "  watch   show every attempt";
    QTest::newRow("unknown verb") << QStringList{"frob"} << 2 << "skbus: unknown verb \"frob\"";
    QTest::newRow("help of a verb") << QStringList{"watch", "--help"} << 0
                                    << "usage: skbus watch [--card NAME]";
    QTest::newRow("every verb has help") << QStringList{"clear", "-h"} << 0
                                         << "usage: skbus clear";
    QTest::newRow("set lists the keys it takes") << QStringList{"set", "--help"} << 0
                                                 << "\n  statusmask=BITS\n";
    QTest::newRow("set names the keys it refuses")
        << QStringList{"set", "--help"} << 0
        << "Refused, as they shape the card as it starts: card, channels, record.\n";
    QTest::newRow("unknown option") << QStringList{"watch", "--bogus"} << 2
                                    << "skbus: watch: unknown option --bogus";
    QTest::newRow("number out of range") << QStringList{"watch", "--rt", "32"} << 2
                                         << "option --rt needs a number from 0 to 31";
    QTest::newRow("missing value") << QStringList{"stat", "--seconds"} << 2
                                   << "option --seconds needs a value";
    QTest::newRow("set without settings") << QStringList{"set"} << 2
                                          << "set needs at least one KEY=VALUE";
    QTest::newRow("wait out of range") << QStringList{"watch", "--wait", "-1"} << 2
                                       << "option --wait needs a number from 0 to 86400";
    // Names that no card can have, refused before anything waits for them.
    QTest::newRow("card name with a dot")
        << QStringList{"watch", "--card", "a.tap"} << 2
        << "skbus: watch: card name \"a.tap\" is not allowed: a card name is 1 to 32 letters, "
           "digits, '_' and '-'\n";
    QTest::newRow("card name of 120 characters")
        << QStringList{"set", "--card", QString(120, 'c'), "silentA=3"} << 2
        << "skbus: set: card name \"" + QString(120, 'c') + "\" is not allowed";
    // What skbus record refuses, before it waits for a card; what read refuses.
    QVERIFY(files.isValid());
    // The data function runs once, before the rows of usage(), so the file and the link made here
    // exist for all of them.
    const QString notes = files.filePath(QStringLiteral("notes.txt"));
    QFile text(notes);
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a recording\n");
    text.close();
    const QString link = files.filePath(QStringLiteral("link.ch10"));
    QVERIFY(QFile::link(notes, link));
    // The card does not exist, so the refusal of the path must come before the search for a card;
    // the other way round, the tool would wait instead.
    QTest::newRow("record into a folder")
        << QStringList{"record", files.path(), "--card", "no-such-card"} << 1
        << "skbus: " + files.path() + ": is a directory\n";
    QTest::newRow("record over a file that is not a recording")
        << QStringList{"record", notes, "--card", "no-such-card"} << 1
        << "holds something other than a Chapter 10 recording, which is not replaced (--force "
           "replaces it)\n";
    // --force is given here to show that it replaces a foreign file but does not lift the refusal
    // of a link.
    QTest::newRow("record through a symbolic link")
        << QStringList{"record", link, "--card", "no-such-card", "--force"} << 1
        << "is a symbolic link, which a recording does not follow\n";
    QTest::newRow("read a folder") << QStringList{"read", files.path()} << 1
                                   << "not a Chapter 10 file: it is a directory";
    // 0x10000 is 65536, one above the largest 16-bit mask. Exit 2 and not 1 shows that the option
    // is judged before the file, which is no recording either.
    QTest::newRow("status mask out of range")
        << QStringList{"read", notes, "--status-mask", "0x10000"} << 2
        << "option --status-mask needs a number from 0 to 65535, not \"0x10000\"";
    QTest::newRow("clear without a card")
        << QStringList{"clear", "--card", "no-such-card"} << 1
        << "skbus: no process of this user runs card no-such-card";
}

// The arguments go to the tool unchanged. Both streams are searched together, so a row does not
// fix whether its text appears on standard output or standard error.
void TestSkbus::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);

    Tool tool(arguments);
    QVERIFY(tool.finish());
    QCOMPARE(tool.process.exitCode(), exitCode);
    QVERIFY2((tool.out + tool.err).contains(output), qPrintable(tool.out + tool.err));
}

QTEST_GUILESS_MAIN(TestSkbus)
#include "tst_skbus.moc"
