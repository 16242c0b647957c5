// The tap's ring and its readers, without a card: attaching, waiting and the writer's end,
// overwritten attempts counted exactly, a reader that cannot change the writer, and peers of
// another user refused.
#include "otheruser.h"
#include "tapfixture.h"
#include "tapreader.h"
#include "tapsocket.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

using sksim::tap::Attempt;

namespace {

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
    void overwrittenAttemptsAreCountedExactly_data();
    void overwrittenAttemptsAreCountedExactly();
    void readerKeepsOrderBesideARunningWriter();
    void readerCannotChangeTheRing();
    void peerOfAnotherUserIsRefused();
    void tapOfAnotherUserIsNotTrusted();
    void secondProcessCannotServeTheSameCard();
    void cardOutlastsMisbehavingTools();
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
    ring->writer.publish(numbered(1));      // before the reader came: not its business
    QVERIFY2(reader.attach(testCard(), error), error.c_str());
    QVERIFY(reader.writerAlive());
    QCOMPARE(reader.capacity(), uint64_t(64));
    QVERIFY(!reader.waitForData(20));

    // A waiting reader wakes when the bus goes quiet after an attempt.
    std::thread publisher([&] {
        Attempt attempt = numbered(2);
        attempt.gapUs = 100000;
        ring->writer.publish(attempt);
    });
    QVERIFY(reader.waitForData(10000));
    publisher.join();
    Attempt out[4];
    uint64_t missed = 0;
    QCOMPARE(reader.read(out, 4, missed), size_t(1));
    QCOMPARE(out[0].transfer, uint64_t(2));
    QCOMPARE(missed, uint64_t(0));

    // The card's end wakes its readers at once and says it ended.
    ring.reset();
    QVERIFY(!reader.waitForData(10000));
    QVERIFY(!reader.writerAlive());
    QCOMPARE(reader.read(out, 4, missed), size_t(0));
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
    const std::string name = tapName(testCard());
    int ready[2], done[2];
    QCOMPARE(pipe(ready), 0);
    QCOMPARE(pipe(done), 0);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address;
        const socklen_t size = abstractAddress(name, address);
        if (bind(fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || listen(fd, 4) != 0)
            _exit(101);
        char byte = 1;
        if (write(ready[1], &byte, 1) != 1 || read(done[0], &byte, 1) < 0)
            _exit(102);
        _exit(0);
    }
    char byte = 0;
    QCOMPARE(read(ready[0], &byte, 1), ssize_t(1));
    sksim::tap::Reader reader;
    std::string error;
    const bool attached = reader.attach(testCard(), error);
    const bool retry = reader.mayRetry();
    QCOMPARE(write(done[1], &byte, 1), ssize_t(1));
    int status = 0;
    waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        close(fd);
    QVERIFY(!attached);
    QVERIFY(!retry);
    QVERIFY2(error.find("another user") != std::string::npos, error.c_str());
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
std::string ask(const std::string &request, int passFd = -1)
{
    std::string error, answer;
    const int fd = sksim::tap::connectToCard(testCard(), error);
    if (fd < 0)
        return error;
    if (!sksim::tap::sendMessage(fd, request, passFd) || !sksim::tap::receiveMessage(fd, answer))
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

    // Nonsense, an oversized request and a descriptor nobody asked for: answered or hung up
    // on, and nothing kept.
    QCOMPARE(ask("bogus"), std::string("unknown request"));
    QCOMPARE(ask(std::string(sksim::tap::kMaxMessageBytes + 1, 's')), std::string());
    QCOMPARE(ask("clear", STDIN_FILENO), std::string("ok"));
    // More tools than the card holds open: the one too many is turned away, and once the
    // others have gone, tools are served again.
    std::vector<int> held;
    std::string error;
    for (size_t i = 0; i < sksim::tap::Server::kMaxConnections; ++i)
        held.push_back(sksim::tap::connectToCard(testCard(), error));
    QVERIFY(std::all_of(held.begin(), held.end(), [](int fd) { return fd >= 0; }));
    // Its refusal may be lost as the card hangs up on a request it did not read.
    const std::string turnedAway = ask("clear");
    QVERIFY2(turnedAway.empty() || turnedAway.rfind("refused: too many", 0) == 0,
             turnedAway.c_str());
    for (int fd : held)
        close(fd);
    QTRY_COMPARE_WITH_TIMEOUT(ask("clear"), std::string("ok"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(openDescriptors(), descriptors, 10000);

    sksim::tap::Reader reader;
    QVERIFY2(reader.attach(testCard(), error), error.c_str());
    ring.writer.publish(numbered(5));
    Attempt out;
    uint64_t missed = 0;
    QCOMPARE(reader.read(&out, 1, missed), size_t(1));
    QCOMPARE(out.transfer, uint64_t(5));
}

QTEST_GUILESS_MAIN(TestTapRing)
#include "tst_tapring.moc"
