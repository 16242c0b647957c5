// SPDX-License-Identifier: Apache-2.0
// The card's tap from another process, on the manual clock: skbus set and clear change the
// host-buffer records from the next transfer on, also while an RT model's callback is stuck, a
// wrong set or one from another user changes nothing, skbus watch shows the demonstration schedule attempt by attempt, and a child forked
// while tools use the tap holds none of its descriptors.
#include "demoschedule.h"
#include "otheruser.h"
#include "skbustool.h"
#include "tapreader.h"
#include "tapsocket.h"

#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int16_t kDev = 0;

// The card of this test program, from its SKARNEL_SIM.
QString cardName()
{
    const QRegularExpression card("(?:^|;)\\s*card\\s*=\\s*([^;\\s]+)");
    return card.match(qEnvironmentVariable("SKARNEL_SIM")).captured(1);
}

Tool skbus(const QStringList &arguments)
{
    return Tool(arguments + QStringList{"--card", cardName()});
}

// Runs one pass of the demonstration schedule; the block status of each transfer.
QStringList pass()
{
    if (sksimRunFrames(kDev, 1) != SK_OK)
        return {"pass failed"};
    QStringList statuses;
    for (const MSGSTRUCT &record : readAll(kDev))
        statuses << QString::asprintf("%04X", record.blockStatus);
    return statuses;
}

const QStringList kClean {"8000", "8000", "8000", "8000"};

} // namespace

class TestLiveCard : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void setWhileRunning_data();
    void setWhileRunning();
    void setFromAnotherUserChangesNothing();
    void setWhileAModelIsStuck();
    void watchShowsTheRetryOnBusB();
    void readerSeesTheCardsProcessDie();
    void forkedChildrenHoldNoTapDescriptor();
};

void TestLiveCard::init()
{
    QVERIFY(!cardName().isEmpty());
    QCOMPARE(setUpManualDemo(kDev, SK_MSG_BUS_A | SK_MSG_RETRY), SK_OK);
    QCOMPARE(skBCConfigRetry(kDev, 1, SK_RETRY_ALT_BUS, SK_RETRY_ALT_BUS, 0), SK_OK);
    QCOMPARE(skBCStart(kDev, 100, -1), SK_OK);
    QCOMPARE(pass(), kClean);
}

void TestLiveCard::cleanup()
{
    sksimReset();
}

void TestLiveCard::setWhileRunning_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("statuses");

    // Retried on bus B, where RT 3 answers: end of message, retried, bus B.
    const QStringList rt3Retried {"8000", "8000", "A800", "A800"};
    QTest::newRow("RT 3 silent on bus A") << QStringList{"silentA=3"} << 0 << "" << rt3Retried;
    QTest::newRow("RT 3 silent on both buses")
        << QStringList{"silentA=3;silentB=3"} << 0 << "" << QStringList{"8000", "8000", "B801", "B801"};
    QTest::newRow("RT 1 busy") << QStringList{"status=1:0x0008"} << 0 << ""
                               << QStringList{"9200", "9200", "8000", "8000"};
    QTest::newRow("RT 3 busy, not retried") << QStringList{"busy=3"} << 0 << ""
                                            << QStringList{"8000", "8000", "9200", "9200"};
    QTest::newRow("bus A dead, every retry on bus B") << QStringList{"busdead=A"} << 0 << ""
        << QStringList{"A800", "A800", "A800", "A800"};
    QTest::newRow("late RT 3 in a longer timeout") << QStringList{"response=3:15", "timeout=20"}
                                                   << 0 << "" << kClean;
    QTest::newRow("service request masked out")
        << QStringList{"status=1:0x0100;statusmask=0x0008"} << 0 << "" << kClean;
    QTest::newRow("a call fault") << QStringList{"fail=412:-28"} << 0 << "" << kClean;
    QTest::newRow("malformed") << QStringList{"silentA=31"} << 1
                               << "skbus: setting \"silentA=31\" is malformed\n" << kClean;
    QTest::newRow("unknown key") << QStringList{"bogus=2"} << 1
        << "skbus: setting \"bogus=2\" has an unknown key; the keys are card, channels, record, "
           "rts, silentA, silentB, status, worderror, busy, illegal, response, wordcount, "
           "wrongaddress, busdead, bcworderror, bcwordcount, vector, bitword, fail, timeout, "
           "statusmask\n"
        << kClean;
    QTest::newRow("one wrong among good ones: none applies")
        << QStringList{"silentA=3", "status=1:0x0008", "silentB=99"} << 1
        << "skbus: setting \"silentB=99\" is malformed\n" << kClean;
    QTest::newRow("channels only at start")
        << QStringList{"channels=2"} << 1
        << "skbus: setting \"channels=2\" can only be given when the card starts, in "
           "SKARNEL_SIM\n"
        << kClean;
    QTest::newRow("card only at start") << QStringList{"silentA=3", "card=other"} << 1
        << "skbus: setting \"card=other\" can only be given when the card starts, in "
           "SKARNEL_SIM\n"
        << kClean;
}

void TestLiveCard::setWhileRunning()
{
    QFETCH(QStringList, settings);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    QFETCH(QStringList, statuses);

    Tool set = skbus(QStringList{"set"} + settings);
    QVERIFY(set.finish());
    QCOMPARE(set.err, error);
    QCOMPARE(set.process.exitCode(), exitCode);
    QCOMPARE(pass(), statuses);
    QCOMPARE(pass(), statuses);

    Tool clear = skbus({"clear"});
    QVERIFY(clear.finish());
    QCOMPARE(clear.process.exitCode(), 0);
    QCOMPARE(pass(), kClean);
    uint16_t words[32] = {};
    // The call fault is cleared too.
    QCOMPARE(skBCDataBlkWrite(kDev, 1, words, 32, 0), SK_OK);
}

void TestLiveCard::setFromAnotherUserChangesNothing()
{
    if (getuid() != 0)
        QSKIP("needs root to run a process as another user");
    // Nobody reaches this user's tap by its name, as anyone can, and asks for RT 3 silent.
    const std::string name = tapName(cardName().toStdString());
    const int result = runAsNobody([&name] {
        const int fd = connectAbstract(name);
        if (fd < 0)
            return 2;
        // The card refuses and hangs up, which may come before the request or cut its answer.
        sksim::tap::sendMessage(fd, "set silentA=3;silentB=3");
        std::string answer;
        return sksim::tap::receiveMessage(fd, answer) && answer.rfind("refused", 0) != 0 ? 1 : 0;
    });
    QCOMPARE(result, 0);
    QCOMPARE(pass(), kClean);
}

void TestLiveCard::setWhileAModelIsStuck()
{
    // An RT model's callback that does not return keeps no bus tool out: the card's tap
    // carries out a set while the callback is stuck in a manual run on another thread.
    struct StuckModel {
        std::atomic<bool> entered {false};
        std::atomic<bool> open {false};
        static void call(void *user, const SKSIM_RT_COMMAND *, SKSIM_RT_REPLY *)
        {
            StuckModel &model = *static_cast<StuckModel *>(user);
            model.entered = true;
            waitFor([&model] { return model.open.load(); }, 3 * kTimeoutMs);
        }
    } model;
    QCOMPARE(sksimSetRtModel(kDev, 3, &StuckModel::call, &model), SK_OK);
    {
        ManualRunner runner(kDev);
        QVERIFY(waitFor([&model] { return model.entered.load(); }));
        Tool set = skbus({"set", "silentA=1"});
        const bool finished = set.finish();
        model.open = true;
        QVERIFY2(finished, "skbus set waited for the stuck callback");
        QCOMPARE(set.err, QString());
        QCOMPARE(set.process.exitCode(), 0);
    }
    QCOMPARE(sksimSetRtModel(kDev, 3, nullptr, nullptr), SK_OK);
    readAll(kDev);
    QCOMPARE(skBCStart(kDev, 100, -1), SK_OK);
    // RT 1 is silent on bus A now: Msg 1 and Msg 2 are retried on bus B.
    QCOMPARE(pass(), QStringList({"A800", "A800", "8000", "8000"}));
}

void TestLiveCard::watchShowsTheRetryOnBusB()
{
    Tool watch = skbus({"watch", "--channel", "0"});
    QVERIFY(watch.waitFor(watch.out, "errors\n"));
    Tool set = skbus({"set", "silentA=3"});
    QVERIFY(set.finish());
    QCOMPARE(set.process.exitCode(), 0);
    uint64_t startNs = 0;
    QCOMPARE(sksimGetStartTime(kDev, &startNs), SK_OK);
    QCOMPARE(pass(), QStringList({"8000", "8000", "A800", "A800"}));

    // The second pass, 100 ms after the first: RT 3 misses on bus A and answers the retry on B.
    // Gaps in the standard's measure: 4 us of silence is 6.0; after a no-response timeout the
    // gap runs from the BC's last word (14 + 4 + 2); the last runs to the next pass.
    struct Line {
        uint64_t startUs;
        const char *rest;
    };
    const Line lines[] = {
        {100000, "   A    0  0820 01-R-01-00  0800    32 +\\d+\\.\\d      6\\.0"},
        {100692, "   A    0  0C40 01-T-02-00  0800    32 +\\d+\\.\\d      6\\.0"},
        {101384, "   A    0  1860 03-R-03-00  ----    32      -     20\\.0  no-response"},
        {102062, "   B    0  1860 03-R-03-00  1800    32 +\\d+\\.\\d      6\\.0  retry 1"},
        {102754, "   A    0  1C80 03-T-04-00  ----     0      -     20\\.0  no-response"},
        {102792, "   B    0  1C80 03-T-04-00  1800    32 +\\d+\\.\\d  96522\\.0  retry 1"},
    };
    QString expected = "^.*errors\\n";
    for (const Line &line : lines) {
        const uint64_t ns = startNs + line.startUs * 1000;
        expected += QRegularExpression::escape(
                        QString::asprintf("%7llu.%06llu", (unsigned long long)(ns / 1000000000u),
                                          (unsigned long long)(ns % 1000000000u / 1000u)))
                    + line.rest + "\\n";
    }
    // The last attempt of the pass: Msg 4 retried on bus B.
    QVERIFY(watch.waitFor(watch.out, "B    0  1C80"));
    QCOMPARE(kill(pid_t(watch.process.processId()), SIGINT), 0);
    QVERIFY(watch.finish());
    QCOMPARE(watch.process.exitCode(), 0);
    QVERIFY2(QRegularExpression(expected + "$").match(watch.out).hasMatch(),
             qPrintable(watch.out));
}

void TestLiveCard::readerSeesTheCardsProcessDie()
{
    // A card of its own in another process, killed outright: nothing of it stays behind.
    const QString card = cardName() + "-probe";
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("SKARNEL_SIM", "card=" + card);
    probe.setProcessEnvironment(environment);
    probe.start(CHANNEL_PROBE, {"hold", "1"});
    QVERIFY(probe.waitForReadyRead(kTimeoutMs));
    QCOMPARE(probe.readLine().trimmed(), QByteArray("0"));

    sksim::tap::Reader reader;
    std::string error;
    QVERIFY2(reader.attach(card.toStdString(), error), error.c_str());
    QVERIFY(reader.writerAlive());
    probe.kill();
    QVERIFY(probe.waitForFinished(kTimeoutMs));
    QVERIFY(!reader.waitForData(kTimeoutMs));
    QVERIFY(!reader.writerAlive());
    QVERIFY(!reader.attach(card.toStdString(), error));
    QVERIFY(reader.mayRetry());
}

namespace {

// True when descriptor `fd` is one of the card's tap: its ring, or a socket under one of its
// names (the listener and the connections it accepted share the listener's name).
bool isTapDescriptor(int fd)
{
    char target[256] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (readlink(link.c_str(), target, sizeof target - 1) < 0)
        return false;
    if (std::strstr(target, "memfd:skarnel-sim-tap"))
        return true;
    sockaddr_un address {};
    socklen_t size = sizeof address;
    if (std::strncmp(target, "socket:", 7) != 0
        || getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0
        || address.sun_family != AF_UNIX || size <= offsetof(sockaddr_un, sun_path) + 1)
        return false;
    const std::string name(address.sun_path + 1, size - offsetof(sockaddr_un, sun_path) - 1);
    return name.find(".tap") != std::string::npos;
}

// In a forked child: exits 1 when the child holds a tap descriptor, else 0.
[[noreturn]] void exitWithTapDescriptors()
{
    DIR *folder = opendir("/proc/self/fd");
    bool found = false;
    while (dirent *entry = folder ? readdir(folder) : nullptr)
        if (entry->d_name[0] != '.' && int(std::atoi(entry->d_name)) != dirfd(folder))
            found = found || isTapDescriptor(std::atoi(entry->d_name));
    _exit(found ? 1 : 0);
}

} // namespace

void TestLiveCard::forkedChildrenHoldNoTapDescriptor()
{
    // Another process keeps the card's tap busy (connections accepted, rings handed out, set
    // requests answered) while this one forks: whatever the tap's thread was doing at that
    // moment, no child holds a descriptor of the tap.
    const std::string card = cardName().toStdString();
    const pid_t tool = fork();
    if (tool == 0) {
        for (;;) {
            for (const char *request : {sksim::tap::kRequestTap, "set statusmask=0"}) {
                std::string error, answer;
                const int fd = sksim::tap::connectToCard(card, error);
                int ringFd = -1;
                if (fd >= 0 && sksim::tap::sendMessage(fd, request))
                    sksim::tap::receiveMessage(fd, answer, &ringFd);
                if (ringFd >= 0)
                    close(ringFd);
                if (fd >= 0)
                    close(fd);
            }
        }
    }
    QVERIFY(tool > 0);
    int holding = 0;
    constexpr int kChildren = 400;
    for (int i = 0; i < kChildren; ++i) {
        const pid_t child = fork();
        if (child == 0)
            exitWithTapDescriptors();
        int status = 0;
        waitpid(child, &status, 0);
        holding += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    kill(tool, SIGKILL);
    waitpid(tool, nullptr, 0);
    QCOMPARE(holding, 0);
    QCOMPARE(pass(), kClean);
}

QTEST_GUILESS_MAIN(TestLiveCard)
#include "tst_livecard.moc"
