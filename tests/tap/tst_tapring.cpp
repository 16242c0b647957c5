// SPDX-License-Identifier: Apache-2.0
// The tap's ring and its readers, without a card: attaching, waiting (a waiting reader reads the
// card from its first attempt) and the writer's end, when the writer wakes its readers,
// overwritten attempts counted exactly, a
// reader that cannot change the writer and refuses a ring it cannot trust, peers of another
// user refused, and a card that outlasts tools that misbehave: descriptors passed, idle
// connections, too many tools, no descriptors left.
#include "otheruser.h"
#include "tapfixture.h"
#include "tapreader.h"
#include "tapsocket.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using sksim::tap::Attempt;

namespace {

// Bounds how long a misbehaving peer of a test goes on.
constexpr qint64 kConnectorMs = 20000;

Attempt numbered(uint64_t transfer)
{
    Attempt attempt;
    attempt.transfer = transfer;
    attempt.channel = uint16_t(transfer % 4);
    attempt.wordCount = 2;
    attempt.words[0] = uint16_t(transfer);
    attempt.words[1] = uint16_t(transfer >> 16);
    return attempt;
}

} // namespace

class TestTapRing : public QObject {
    Q_OBJECT

private slots:
    void attachWaitsForTheCardAndSeesItEnd();
    void waitingReaderReadsACardThatEndedFirst();
    void readersAreWokenByTheSlowerClock();
    void overwrittenAttemptsAreCountedExactly_data();
    void overwrittenAttemptsAreCountedExactly();
    void readerKeepsOrderBesideARunningWriter();
    void readerCannotChangeTheRing();
    void readerRefusesARingItCannotTrust_data();
    void readerRefusesARingItCannotTrust();
    void peerOfAnotherUserIsRefused();
    void tapOfAnotherUserIsNotTrusted();
    void waitingNameOfAnotherUserGetsNothing();
    void secondProcessCannotServeTheSameCard();
    void cardOutlastsMisbehavingTools();
    void passedDescriptorsAreAllClosed_data();
    void passedDescriptorsAreAllClosed();
    void idleToolsAreHungUpOnAndRefusedOnesToldWhy();
    void silentConnectorCannotHoldOffAWaitingReader();
    void readersThatStopReadingGiveWay();
    void readerOfAnOlderCardReadsOn();
    void cardRestsWhenOutOfDescriptors();
};

void TestTapRing::attachWaitsForTheCardAndSeesItEnd()
{
    sksim::tap::Reader reader;
    std::string error;
    QVERIFY(!reader.attach(testCard(), error));
    QVERIFY(reader.mayRetry());
    QVERIFY2(error.find("no process") != std::string::npos, error.c_str());
    QVERIFY(!reader.attached());

    auto ring = std::make_unique<ServedRing>();
    QVERIFY2(ring->ok(), ring->error.c_str());
    ring->writer.publish(numbered(1));
    ring->writer.publish(numbered(2));
    // The reader that waited reads the card from its first attempt; one that joins it now
    // reads from now on, and knows what it could not read.
    QVERIFY2(reader.attach(testCard(), error), error.c_str());
    QVERIFY(reader.writerAlive());
    QCOMPARE(reader.capacity(), uint64_t(64));
    QCOMPARE(reader.beforeAttach(), uint64_t(0));
    Attempt out[4];
    uint64_t missed = 0;
    QCOMPARE(reader.read(out, 4, missed), size_t(2));
    QCOMPARE(out[0].transfer, uint64_t(1));
    QCOMPARE(out[1].transfer, uint64_t(2));
    sksim::tap::Reader joining;
    QVERIFY2(joining.attach(testCard(), error), error.c_str());
    QCOMPARE(joining.beforeAttach(), uint64_t(2));
    QCOMPARE(joining.read(out, 4, missed), size_t(0));
    QVERIFY(!reader.waitForData(20));

    // A waiting reader wakes when the bus goes quiet after an attempt.
    std::thread publisher([&] {
        Attempt attempt = numbered(3);
        attempt.gapUs = 100000;
        ring->writer.publish(attempt);
    });
    QVERIFY(reader.waitForData(10000));
    publisher.join();
    QCOMPARE(reader.read(out, 4, missed), size_t(1));
    QCOMPARE(out[0].transfer, uint64_t(3));
    QCOMPARE(missed, uint64_t(0));

    // The card's end wakes its readers at once and says it ended.
    ring.reset();
    QVERIFY(!reader.waitForData(10000));
    QVERIFY(!reader.writerAlive());
    QCOMPARE(reader.read(out, 4, missed), size_t(0));
}

void TestTapRing::waitingReaderReadsACardThatEndedFirst()
{
    // The card starts, publishes and ends before the waiting reader looks again: it handed the
    // reader its ring as it started, and the reader reads all of it.
    sksim::tap::Reader reader;
    std::string error;
    QVERIFY(!reader.attach(testCard(), error));
    QVERIFY(reader.mayRetry());
    QVERIFY(!reader.waitForCard(0));
    {
        ServedRing ring;
        QVERIFY2(ring.ok(), ring.error.c_str());
        for (uint64_t i = 0; i < 3; ++i)
            ring.writer.publish(numbered(i));
    }
    QVERIFY(reader.waitForCard(0));
    QVERIFY2(reader.attach(testCard(), error), error.c_str());
    QVERIFY(!reader.writerAlive());
    Attempt out[4];
    uint64_t missed = 0;
    QCOMPARE(reader.read(out, 4, missed), size_t(3));
    QCOMPARE(missed, uint64_t(0));
    for (uint64_t i = 0; i < 3; ++i)
        QCOMPARE(out[i].transfer, i);
}

void TestTapRing::readersAreWokenByTheSlowerClock()
{
    sksim::tap::Writer writer;
    std::string error;
    QVERIFY2(writer.create(error, 64), error.c_str());
    int fd = -1;
    {
        sksim::MutexLock lock(sksim::tap::descriptorLock());
        fd = writer.openReadOnly();
    }
    QVERIFY(fd >= 0);
    const size_t bytes = sksim::tap::ringBytes(64);
    void *mapping = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    QVERIFY(mapping != MAP_FAILED);
    const auto &wakeWord = static_cast<const sksim::tap::RingHeader *>(mapping)->wake;
    const auto wakes = [&] { return wakeWord.load(std::memory_order_acquire); };
    const auto wallNs = [] {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
    };
    constexpr uint32_t kQuietGapUs = 100000;
    constexpr uint64_t kWakeIntervalNs = 10000000;

    // With no reader attached, nobody is woken.
    Attempt attempt = numbered(0);
    attempt.gapUs = kQuietGapUs;
    writer.publish(attempt);
    QCOMPARE(wakes(), 0u);

    // In real time an attempt is published once it has ended: each that the bus goes quiet
    // after wakes the readers at once.
    writer.setReaders(1);
    constexpr uint32_t kAttempts = 1000;
    attempt.startNs = wallNs() - kAttempts * 1000000ull;
    for (uint32_t i = 0; i < kAttempts; ++i) {
        attempt.endUs = i * 1000;
        writer.publish(attempt);
    }
    QCOMPARE(wakes(), kAttempts);

    // On the manual clock the bus runs far ahead of the wall clock, and its quiet gaps take no
    // wall time: readers are woken at most every 10 ms of wall time.
    const uint32_t beforeManual = wakes();
    const uint64_t beganNs = wallNs();
    attempt.startNs = beganNs + 3600 * 1000000000ull;
    for (uint32_t i = 0; i < kAttempts; ++i) {
        attempt.endUs = i * 1000;
        writer.publish(attempt);
    }
    const uint64_t tookNs = wallNs() - beganNs;
    QVERIFY2(wakes() - beforeManual <= 1 + tookNs / kWakeIntervalNs,
             qPrintable(QString("%1 wakes in %2 ns").arg(wakes() - beforeManual).arg(tookNs)));

    // When the run ends, attempts that woke nobody wake the readers, once.
    writer.setReaders(0);
    writer.publish(attempt);
    writer.setReaders(1);
    const uint32_t beforeEnd = wakes();
    writer.wakeAfterRun();
    QCOMPARE(wakes(), beforeEnd + 1);
    writer.wakeAfterRun();
    QCOMPARE(wakes(), beforeEnd + 1);

    munmap(mapping, bytes);
    close(fd);
}

void TestTapRing::overwrittenAttemptsAreCountedExactly_data()
{
    QTest::addColumn<int>("published");
    QTest::addColumn<int>("readBatch");
    QTest::addColumn<int>("expectedMissed");

    QTest::newRow("fewer than the ring holds") << 40 << 1000 << 0;
    QTest::newRow("exactly what the ring holds") << 64 << 1000 << 0;
    QTest::newRow("one more") << 65 << 1000 << 1;
    QTest::newRow("three laps, read in small batches") << 200 << 7 << 136;
}

void TestTapRing::overwrittenAttemptsAreCountedExactly()
{
    QFETCH(int, published);
    QFETCH(int, readBatch);
    QFETCH(int, expectedMissed);

    ServedRing ring(64);
    QVERIFY2(ring.ok(), ring.error.c_str());
    sksim::tap::Reader reader;
    std::string error;
    QVERIFY2(reader.attach(testCard(), error), error.c_str());
    for (int i = 0; i < published; ++i)
        ring.writer.publish(numbered(uint64_t(i)));

    std::vector<Attempt> out(static_cast<size_t>(readBatch));
    std::vector<uint64_t> seen;
    uint64_t missed = 0;
    while (size_t count = reader.read(out.data(), out.size(), missed))
        for (size_t i = 0; i < count; ++i)
            seen.push_back(out[i].transfer);
    QCOMPARE(missed, uint64_t(expectedMissed));
    QCOMPARE(seen.size(), size_t(published - expectedMissed));
    for (size_t i = 0; i < seen.size(); ++i)
        QCOMPARE(seen[i], uint64_t(expectedMissed) + i);
}

void TestTapRing::readerKeepsOrderBesideARunningWriter()
{
    // Seen or missed, every attempt once and in order, while the writer laps the small ring.
    ServedRing ring(64);
    QVERIFY2(ring.ok(), ring.error.c_str());
    sksim::tap::Reader reader;
    std::string error;
    QVERIFY2(reader.attach(testCard(), error), error.c_str());
    constexpr uint64_t kTotal = 200000;
    std::atomic<bool> written {false};
    std::thread writer([&] {
        for (uint64_t i = 0; i < kTotal; ++i)
            ring.writer.publish(numbered(i));
        written.store(true, std::memory_order_release);
    });
    uint64_t missed = 0, seen = 0, gaps = 0;
    int64_t last = -1;
    Attempt out[16];
    bool ordered = true, intact = true;
    // Reads until the writer has finished and the ring holds nothing more, so that a miscount
    // fails below instead of keeping this loop going.
    for (bool drained = false; !drained;) {
        const bool finished = written.load(std::memory_order_acquire);
        const size_t count = reader.read(out, 16, missed);
        drained = finished && count == 0;
        for (size_t i = 0; i < count; ++i) {
            const int64_t transfer = int64_t(out[i].transfer);
            ordered = ordered && transfer > last;
            gaps += uint64_t(transfer - last - 1);
            last = transfer;
            intact = intact && out[i].words[0] == uint16_t(out[i].transfer)
                     && out[i].words[1] == uint16_t(out[i].transfer >> 16);
        }
        seen += count;
    }
    writer.join();
    QVERIFY(ordered);
    QVERIFY(intact);
    QCOMPARE(seen + missed, kTotal);
    // Every attempt not seen is counted missed, and no other.
    QCOMPARE(gaps + (kTotal - 1 - uint64_t(last)), missed);
}

void TestTapRing::readerCannotChangeTheRing()
{
    ServedRing ring;
    QVERIFY2(ring.ok(), ring.error.c_str());
    ring.writer.publish(numbered(7));
    std::string error, answer;
    const int connection = sksim::tap::connectToCard(testCard(), error);
    QVERIFY2(connection >= 0, error.c_str());
    int fd = -1;
    QVERIFY(sksim::tap::sendMessage(connection, sksim::tap::kRequestTap));
    QVERIFY(sksim::tap::receiveMessage(connection, answer, &fd));
    QCOMPARE(answer, std::string(sksim::tap::kAnswerOk));
    QVERIFY(fd >= 0);

    const size_t bytes = sksim::tap::ringBytes(64);
    QCOMPARE(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
    void *mapping = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    QVERIFY(mapping != MAP_FAILED);
    QCOMPARE(mprotect(mapping, bytes, PROT_READ | PROT_WRITE), -1);
    const char byte = 1;
    QCOMPARE(write(fd, &byte, 1), ssize_t(-1));
    QCOMPARE(pwrite(fd, &byte, 1, 0), ssize_t(-1));
    QCOMPARE(ftruncate(fd, 0), -1);
    QCOMPARE(fcntl(fd, F_SETFL, O_RDWR) == 0 && fcntl(fd, F_GETFL) & O_ACCMODE, 0);
    // Opened anew for writing: refused by its mode, and where the mode does not hold (root),
    // by its seals.
    struct stat mode;
    QCOMPARE(fstat(fd, &mode), 0);
    QCOMPARE(mode.st_mode & 0222, 0u);
    const int reopened = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR);
    if (reopened >= 0) {
        QCOMPARE(write(reopened, &byte, 1), ssize_t(-1));
        QCOMPARE(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, reopened, 0),
                 MAP_FAILED);
        QCOMPARE(ftruncate(reopened, 0), -1);
        close(reopened);
    }
    // A write through the mapping faults (in a child, so that the fault ends only it).
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGSEGV, SIG_DFL);  // not the test framework's crash report
        static_cast<volatile char *>(mapping)[64] = 1;
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGSEGV);

    QCOMPARE(ring.writer.published(), uint64_t(1));
    munmap(mapping, bytes);
    close(fd);
    close(connection);
}

void TestTapRing::readerRefusesARingItCannotTrust_data()
{
    QTest::addColumn<unsigned>("seals");
    QTest::addColumn<bool>("validHeader");
    QTest::addColumn<QString>("error");

    // Its owner could shrink it under the reader, which would fault at its next read.
    QTest::newRow("not sealed") << 0u << true << "not sealed";
    QTest::newRow("sealed against growing only") << unsigned(F_SEAL_GROW) << true << "not sealed";
    QTest::newRow("sealed, another layout") << unsigned(F_SEAL_SHRINK | F_SEAL_GROW) << false
                                            << "another layout";
}

void TestTapRing::readerRefusesARingItCannotTrust()
{
    QFETCH(unsigned, seals);
    QFETCH(bool, validHeader);
    QFETCH(QString, error);

    // A process of this user serves the tap name and hands out a memory object of its own.
    const size_t bytes = sksim::tap::ringBytes(64);
    const int ringFd = memfd_create("squatter", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    QVERIFY(ringFd >= 0);
    QCOMPARE(ftruncate(ringFd, off_t(bytes)), 0);
    if (validHeader) {
        sksim::tap::RingHeader header {};
        header.magic = sksim::tap::kRingMagic;
        header.version = sksim::tap::kRingVersion;
        header.slotBytes = sizeof(sksim::tap::RingSlot);
        header.slotCount = 64;
        QCOMPARE(pwrite(ringFd, &header, sizeof header, 0), ssize_t(sizeof header));
    }
    if (seals)
        QCOMPARE(fcntl(ringFd, F_ADD_SEALS, seals), 0);
    std::string failure;
    const int listener = sksim::tap::listenForCard(testCard(), failure);
    QVERIFY2(listener >= 0, failure.c_str());
    std::thread squatter([listener, ringFd] {
        pollfd watch {listener, POLLIN, 0};
        if (poll(&watch, 1, 10000) != 1)
            return;
        const int fd = accept(listener, nullptr, nullptr);
        std::string request;
        if (sksim::tap::receiveMessage(fd, request))
            sksim::tap::sendMessage(fd, sksim::tap::kAnswerOk, ringFd);
        // Shrunk under the reader, had it mapped it.
        ftruncate(ringFd, 0);
        close(fd);
    });
    sksim::tap::Reader reader;
    const bool attached = reader.attach(testCard(), failure);
    squatter.join();
    close(listener);
    close(ringFd);
    QVERIFY(!attached);
    QVERIFY(!reader.mayRetry());
    QVERIFY2(QString::fromStdString(failure).contains(error), failure.c_str());
}

void TestTapRing::peerOfAnotherUserIsRefused()
{
    if (getuid() != 0)
        QSKIP("needs root to run a process as another user");
    ServedRing ring;
    QVERIFY2(ring.ok(), ring.error.c_str());
    // Abstract names carry no permissions: another user's process reaches this user's tap
    // (by its documented name) but gets nothing from it, neither the ring nor a change.
    const std::string name = tapName(testCard());
    const int result = runAsNobody([&name] {
        std::string answer;
        int received = -1;
        for (const char *request : {sksim::tap::kRequestTap, sksim::tap::kRequestClear}) {
            const int fd = connectAbstract(name);
            if (fd < 0)
                return 2;
            sksim::tap::sendMessage(fd, request);
            if (sksim::tap::receiveMessage(fd, answer, &received)
                && (received >= 0 || answer.rfind("refused", 0) != 0))
                return 3;
            close(fd);
        }
        return 0;
    });
    QCOMPARE(result, 0);
}

void TestTapRing::tapOfAnotherUserIsNotTrusted()
{
    if (getuid() != 0)
        QSKIP("needs root to run a process as another user");
    // Another user takes this user's tap name first: a reader refuses it rather than read
    // what that process hands out.
    NobodyListening squatter(tapName(testCard()));
    QVERIFY(squatter.listening);
    sksim::tap::Reader reader;
    std::string error;
    const bool attached = reader.attach(testCard(), error);
    const bool retry = reader.mayRetry();
    QCOMPARE(squatter.release(), 0);
    QVERIFY(!attached);
    QVERIFY(!retry);
    QVERIFY2(error.find("another user") != std::string::npos, error.c_str());
}

void TestTapRing::waitingNameOfAnotherUserGetsNothing()
{
    if (getuid() != 0)
        QSKIP("needs root to run a process as another user");
    // Another user listens on the first waiting name of this user's card: the card, as it
    // starts, hands its ring to this user's waiting reader only.
    NobodyListening squatter(tapName(testCard()) + ".waiting.0");
    QVERIFY(squatter.listening);
    sksim::tap::Reader reader;
    std::string error;
    QVERIFY(!reader.attach(testCard(), error));
    {
        ServedRing ring;
        QVERIFY2(ring.ok(), ring.error.c_str());
        ring.writer.publish(numbered(9));
    }
    QCOMPARE(squatter.release(), 0);
    QVERIFY2(reader.attach(testCard(), error), error.c_str());
    Attempt out;
    uint64_t missed = 0;
    QCOMPARE(reader.read(&out, 1, missed), size_t(1));
    QCOMPARE(out.transfer, uint64_t(9));
}

void TestTapRing::secondProcessCannotServeTheSameCard()
{
    ServedRing first;
    QVERIFY2(first.ok(), first.error.c_str());
    ServedRing second;
    QVERIFY(!second.ok());
    QVERIFY2(second.error.find("another process") != std::string::npos, second.error.c_str());
}

namespace {

size_t openDescriptors()
{
    return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                std::filesystem::directory_iterator()));
}

// The card's answer to `request` on a connection of its own; "" when it hung up instead.
std::string ask(const std::string &request)
{
    std::string error, answer;
    const int fd = sksim::tap::connectToCard(testCard(), error);
    if (fd < 0)
        return error;
    if (!sksim::tap::sendMessage(fd, request) || !sksim::tap::receiveMessage(fd, answer))
        answer.clear();
    close(fd);
    return answer;
}

} // namespace

void TestTapRing::cardOutlastsMisbehavingTools()
{
    ServedRing ring;
    QVERIFY2(ring.ok(), ring.error.c_str());
    const size_t descriptors = openDescriptors();

    // Nonsense and an oversized request: answered or hung up on, and nothing kept.
    QCOMPARE(ask("bogus"), std::string("unknown request"));
    QCOMPARE(ask(std::string(sksim::tap::kMaxMessageBytes + 1, 's')), std::string());
    QCOMPARE(openDescriptors(), descriptors);

    sksim::tap::Reader reader;
    std::string error;
    QVERIFY2(reader.attach(testCard(), error), error.c_str());
    ring.writer.publish(numbered(5));
    Attempt out;
    uint64_t missed = 0;
    QCOMPARE(reader.read(&out, 1, missed), size_t(1));
    QCOMPARE(out.transfer, uint64_t(5));
}

void TestTapRing::passedDescriptorsAreAllClosed_data()
{
    QTest::addColumn<int>("passed");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer");

    QTest::newRow("one, unasked") << 1 << "clear" << "ok";
    QTest::newRow("two") << 2 << "clear" << "ok";
    QTest::newRow("more than a message has room for: hung up on") << 40 << "clear" << "";
    QTest::newRow("two, with a request for the ring") << 2 << "tap" << "ok";
    QTest::newRow("two, with an oversized request")
        << 2 << QString(int(sksim::tap::kMaxMessageBytes) + 1, 's') << "";
}

void TestTapRing::passedDescriptorsAreAllClosed()
{
    QFETCH(int, passed);
    QFETCH(QString, request);
    QFETCH(QString, answer);

    ServedRing ring;
    QVERIFY2(ring.ok(), ring.error.c_str());
    const size_t descriptors = openDescriptors();
    for (int round = 0; round < 20; ++round) {
        std::string error, answered;
        const int fd = sksim::tap::connectToCard(testCard(), error);
        QVERIFY2(fd >= 0, error.c_str());
        // One message with `passed` copies of standard input attached.
        const QByteArray text = request.toUtf8();
        iovec part {const_cast<char *>(text.constData()), size_t(text.size())};
        std::vector<char> control(CMSG_SPACE(size_t(passed) * sizeof(int)));
        msghdr message {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(size_t(passed) * sizeof(int));
        const std::vector<int> copies(size_t(passed), STDIN_FILENO);
        std::memcpy(CMSG_DATA(header), copies.data(), copies.size() * sizeof(int));
        QCOMPARE(sendmsg(fd, &message, 0), ssize_t(text.size()));
        int ringFd = -1;
        if (!sksim::tap::receiveMessage(fd, answered, &ringFd))
            answered.clear();
        if (ringFd >= 0)
            close(ringFd);
        close(fd);
        QCOMPARE(QString::fromStdString(answered), answer);
    }
    // The card closes each connection as it sees it end.
    QTRY_COMPARE_WITH_TIMEOUT(openDescriptors(), descriptors, 10000);
}

void TestTapRing::idleToolsAreHungUpOnAndRefusedOnesToldWhy()
{
    constexpr int kIdleMs = 300;
    ServedRing ring(64, [](const std::string &) { return std::string("ok"); }, kIdleMs);
    QVERIFY2(ring.ok(), ring.error.c_str());
    sksim::tap::Reader reader;
    std::string error;
    QVERIFY2(reader.attach(testCard(), error), error.c_str());
    // Tools that connect and say nothing, as many as the card holds beside the reader.
    std::vector<int> idle;
    for (size_t i = 1; i < sksim::tap::Server::kMaxConnections; ++i)
        idle.push_back(sksim::tap::connectToCard(testCard(), error));
    QVERIFY(std::all_of(idle.begin(), idle.end(), [](int fd) { return fd >= 0; }));

    // Every tool turned away meanwhile reads why, whether its request went out before the
    // card hung up or not. The reader, reading, keeps its place.
    const std::string tooMany = "refused: too many tools attached to the card";
    for (int i = 0; i < 20; ++i) {
        QVERIFY(reader.writerAlive());
        std::string answer;
        QVERIFY2(sksim::tap::requestCard(testCard(), "clear", answer, error), error.c_str());
        QCOMPARE(answer, tooMany);
    }
    sksim::tap::Reader refused;
    QVERIFY(!refused.attach(testCard(), error));
    QVERIFY(!refused.mayRetry());
    QCOMPARE(error, tooMany);

    // The idle ones are hung up on, the reader is not, and tools are served again.
    QTRY_COMPARE_WITH_TIMEOUT(ask("clear"), std::string("ok"), 10000);
    for (int fd : idle) {
        pollfd watch {fd, POLLIN, 0};
        QCOMPARE(poll(&watch, 1, 10000), 1);
        QCOMPARE(read(fd, &watch, sizeof watch), ssize_t(0));
        close(fd);
    }
    QVERIFY(reader.writerAlive());
    ring.writer.publish(numbered(1));
    Attempt out;
    uint64_t missed = 0;
    QCOMPARE(reader.read(&out, 1, missed), size_t(1));
}

void TestTapRing::silentConnectorCannotHoldOffAWaitingReader()
{
    // A process of this user keeps connecting to every waiting name of the card and says
    // nothing: it fills the waiting reader's queue, so that the card cannot hand over its ring
    // there, and stands in the reader's way at every look.
    sksim::tap::Reader reader;
    std::string error;
    QVERIFY(!reader.attach(testCard(), error));
    std::atomic<bool> stop {false}, connecting {true};
    std::atomic<int> connections {0};
    std::thread connector([&] {
        std::vector<int> held;
        QElapsedTimer timer;
        timer.start();
        while (!stop.load() && timer.elapsed() < kConnectorMs) {
            for (int slot = 0; slot < sksim::tap::kWaitingSlots; ++slot) {
                const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                sockaddr_un address;
                const socklen_t size = abstractAddress(
                    tapName(testCard()) + ".waiting." + std::to_string(slot), address);
                if (::connect(fd, reinterpret_cast<sockaddr *>(&address), size) == 0) {
                    held.push_back(fd);
                    ++connections;
                } else
                    close(fd);
            }
            while (held.size() > 64) {
                close(held.front());
                held.erase(held.begin());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        connecting.store(false);
        for (int fd : held)
            close(fd);
    });
    // The waiting reader's queue is full before the card starts.
    QTRY_VERIFY_WITH_TIMEOUT(connections.load() >= 4, 10000);
    ServedRing ring;
    QVERIFY2(ring.ok(), ring.error.c_str());
    ring.writer.publish(numbered(7));
    // The reader drops each silent connection after a short bound and finds the card by its
    // name, while the connector still goes on.
    bool attached = false;
    while (!attached && connecting.load()) {
        reader.waitForCard(100);
        attached = reader.attach(testCard(), error);
    }
    const bool whileConnecting = connecting.load();
    stop.store(true);
    connector.join();
    QVERIFY2(attached, error.c_str());
    QVERIFY(whileConnecting);
    Attempt out;
    uint64_t missed = 0;
    QCOMPARE(reader.read(&out, 1, missed), size_t(1));
    QCOMPARE(out.transfer, uint64_t(7));
}

void TestTapRing::readersThatStopReadingGiveWay()
{
    ServedRing ring;
    QVERIFY2(ring.ok(), ring.error.c_str());
    constexpr size_t kMaxReaders = sksim::tap::Server::kMaxReaders;
    // A reader that reads, and one that stops at once, as a stopped process does.
    sksim::tap::Reader reading, stopped;
    std::string error;
    QVERIFY2(reading.attach(testCard(), error), error.c_str());
    QVERIFY2(stopped.attach(testCard(), error), error.c_str());
    // Tools that take the ring and never read it, as many as there are connections: the
    // readers' limit turns the last ones away.
    std::vector<int> takers;
    int tookRing = 0;
    std::string refusal;
    for (size_t i = 2; i < sksim::tap::Server::kMaxConnections; ++i) {
        QVERIFY(reading.writerAlive());
        const int fd = sksim::tap::connectToCard(testCard(), error);
        QVERIFY2(fd >= 0, error.c_str());
        std::string answer;
        int ringFd = -1;
        QVERIFY(sksim::tap::sendMessage(fd, sksim::tap::kRequestTap));
        QVERIFY(sksim::tap::receiveMessage(fd, answer, &ringFd));
        if (ringFd >= 0) {
            close(ringFd);
            ++tookRing;
            takers.push_back(fd);
        } else {
            refusal = answer;
            close(fd);
        }
    }
    QCOMPARE(tookRing, int(kMaxReaders) - 2);
    QCOMPARE(refusal, std::string("refused: too many readers of the card, all of them reading"));
    // Control gets in at once.
    QCOMPARE(ask("clear"), std::string("ok"));

    // Once the others are idle, a new reader gets in: the one idle longest gives way and,
    // looking again, learns why; the reader that reads keeps its place.
    sksim::tap::Reader late;
    QTRY_VERIFY_WITH_TIMEOUT(reading.writerAlive() && late.attach(testCard(), error), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!stopped.writerAlive(), 10000);
    QCOMPARE(stopped.whyEnded(), std::string("the card let this reader go for another tool: it "
                                             "had not read the ring for 3 s"));
    for (int fd : takers) {
        pollfd watch {fd, POLLIN, 0};
        QCOMPARE(poll(&watch, 1, 0), 0);    // kept: they are newer
        close(fd);
    }
    QVERIFY(reading.writerAlive());
    ring.writer.publish(numbered(3));
    Attempt out;
    uint64_t missed = 0;
    QCOMPARE(reading.read(&out, 1, missed), size_t(1));
    QCOMPARE(late.read(&out, 1, missed), size_t(1));
}

void TestTapRing::readerOfAnOlderCardReadsOn()
{
    // A card of version 1.0, which answers every request but its own with "unknown request",
    // "reading" among them.
    sksim::tap::Writer writer;
    std::string error;
    QVERIFY2(writer.create(error, 64), error.c_str());
    const int listener = sksim::tap::listenForCard(testCard(), error);
    QVERIFY2(listener >= 0, error.c_str());
    std::atomic<bool> stop {false};
    std::atomic<int> unknown {0};
    std::thread card([&] {
        int tool = -1;
        while (!stop.load()) {
            pollfd watch {tool >= 0 ? tool : listener, POLLIN, 0};
            if (poll(&watch, 1, 50) != 1)
                continue;
            if (tool < 0) {
                tool = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                continue;
            }
            std::string request;
            if (!sksim::tap::receiveMessage(tool, request))
                break;
            if (request == sksim::tap::kRequestTap) {
                sksim::MutexLock lock(sksim::tap::descriptorLock());
                const int ringFd = writer.openReadOnly();
                sksim::tap::sendMessage(tool, sksim::tap::kAnswerOk, ringFd);
                close(ringFd);
            } else {
                sksim::tap::sendMessage(tool, "unknown request");
                ++unknown;
            }
        }
        close(tool);
    });
    sksim::tap::Reader reader;
    const bool attached = reader.attach(testCard(), error);
    // The reader says it reads, hears the card does not know that, and reads on.
    QElapsedTimer timer;
    timer.start();
    bool alive = attached;
    while (alive && unknown.load() == 0 && timer.elapsed() < 10000) {
        alive = reader.writerAlive();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    alive = alive && reader.writerAlive();
    writer.publish(numbered(4));
    Attempt out;
    uint64_t missed = 0;
    const size_t read = reader.read(&out, 1, missed);
    stop.store(true);
    card.join();
    close(listener);
    QVERIFY2(attached, error.c_str());
    QCOMPARE(unknown.load(), 1);
    QVERIFY(alive);
    QCOMPARE(read, size_t(1));
    QCOMPARE(out.transfer, uint64_t(4));
    // Its end is the card's end, not a refusal.
    QTRY_VERIFY_WITH_TIMEOUT(!reader.writerAlive(), 10000);
    QCOMPARE(reader.whyEnded(), std::string());
}

void TestTapRing::cardRestsWhenOutOfDescriptors()
{
    ServedRing ring;
    QVERIFY2(ring.ok(), ring.error.c_str());
    const int tool = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    QVERIFY(tool >= 0);
    // Every descriptor below the limit in use: the card cannot accept the tool.
    rlimit limits {};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &limits), 0);
    const int lowestFree = dup(STDIN_FILENO);
    QVERIFY(lowestFree >= 0);
    close(lowestFree);
    rlimit lowered = limits;
    lowered.rlim_cur = rlim_t(lowestFree);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    sockaddr_un address;
    const socklen_t size = abstractAddress(tapName(testCard()), address);
    const bool connected = ::connect(tool, reinterpret_cast<sockaddr *>(&address), size) == 0;
    rusage before {}, after {};
    getrusage(RUSAGE_SELF, &before);
    QTest::qSleep(1000);
    getrusage(RUSAGE_SELF, &after);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &limits), 0);
    QVERIFY(connected);
    // A card that spun on the failing accept would have used most of that second.
    const auto microseconds = [](const timeval &time) {
        return int64_t(time.tv_sec) * 1000000 + time.tv_usec;
    };
    const int64_t busyUs = microseconds(after.ru_utime) + microseconds(after.ru_stime)
                           - microseconds(before.ru_utime) - microseconds(before.ru_stime);
    QVERIFY2(busyUs < 300000, qPrintable(QString("%1 us of CPU in 1 s").arg(busyUs)));
    // Once descriptors are free again, the waiting tool is served.
    std::string answer;
    QVERIFY(sksim::tap::sendMessage(tool, "clear"));
    QVERIFY(sksim::tap::receiveMessage(tool, answer));
    QCOMPARE(answer, std::string("ok"));
    close(tool);
}

QTEST_GUILESS_MAIN(TestTapRing)
#include "tst_tapring.moc"
