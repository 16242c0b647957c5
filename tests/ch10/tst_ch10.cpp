// SPDX-License-Identifier: Apache-2.0
// The Chapter 10 writer and reader: the packets the writer lays out, checked field by field
// against the format, what a recording gives back for each kind of attempt, and the reader's
// refusal of files that are not whole recordings; a decoder written apart (ch10decode.py) reads
// and refuses the same files.
#include "attemptbuilder.h"
#include "layout.h"
#include "outsidedecoder.h"
#include "reader.h"
#include "skarnel.h"
#include "skarnel_sim.h"
#include "writer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using sksim::tap::Attempt;
using sksim::tap::WordError;
namespace ch10 = sksim::ch10;

// The data tables carry attempts as columns, and addColumn() and QFETCH need the meta-type system
// to know the type. Declaring the element type also covers the QList<Attempt> column of the
// long-file test.
Q_DECLARE_METATYPE(Attempt)

namespace {

// The writer's clock: tests move it by hand.
ch10::ClockSample fakeNow;
// Hands the writer whatever fakeNow holds at the moment of the call. The variable outlives each
// test, so a test that builds its own writer with this clock sets fakeNow first, or it would start
// at the time the previous test left.
ch10::ClockSample fakeClock()
{
    return fakeNow;
}

// 2024-02-29 13:45:27.129 UTC, a leap day, and a monotonic time with a few odd nanoseconds.
constexpr uint64_t kLeapDayNs = 1709214327129000000ull;
// The odd 7 ns do not fit a 100 ns count, so a round trip loses them: an attempt 1000 us after
// this base is at 5001000007 ns and reads back as 5001000000.
constexpr uint64_t kMonotonicNs = 5000000007ull;

// Program name, data source and number of channels, in the order setupRecord() checks them. Four
// channels allow attempts on channels 0 to 3, the highest of which packetLayout() uses.
const ch10::Setup kSetup {"bcdemo", "bench", 4};

// Builds the bare attempt that the other builders complete: its time is kMonotonicNs plus
// `startUs`, and the words are appended in bus order. Message type and status index stay at their
// defaults, so a caller that needs them sets them afterwards. The words must fit the attempt's
// fixed array, as nothing here checks their number.
Attempt attempt(uint16_t channel, uint64_t startUs, std::initializer_list<uint16_t> words,
                uint16_t errors = 0, uint8_t bus = 0)
{
    Attempt result;
    result.channel = channel;
    result.startNs = kMonotonicNs;
    result.startUs = startUs;
    result.bus = bus;
    result.errors = errors;
    for (uint16_t word : words)
        result.words[result.wordCount++] = word;
    return result;
}

// An attempt of `shape` as the tests record it: on channel 0 at 1000 us, on bus A.
Attempt built(AttemptShape shape)
{
    shape.startUs = 1000;
    Attempt result = buildAttempt(shape);
    result.startNs = kMonotonicNs;
    return result;
}

// Command, `count` data words counting from 0x0100, then the status word `status` when there
// is one.
Attempt bcToRt(uint16_t command, int count, uint16_t status, bool answered = true)
{
    return built({SK_TYPE_BC_TO_RT, command, 0, 0x0100, count, answered, true,
                  uint16_t(status & mil1553::kStatusBitMask), mil1553::statusRt(status)});
}

// Command, the status word `status` and `count` data words counting from 0x0200.
Attempt rtToBc(uint16_t command, int count, uint16_t status, bool answered = true)
{
    return built({SK_TYPE_RT_TO_BC, command, 0, 0x0200, count, answered, true,
                  uint16_t(status & mil1553::kStatusBitMask), mil1553::statusRt(status)});
}

// An RT-to-RT transfer of `count` words from RT 3 subaddress 1 to RT `receiver` subaddress 1,
// both answering after 10 us (a broadcast one has no second status).
Attempt rtToRt(uint16_t receiver, int count)
{
    const uint16_t wc = uint16_t(count & 0x1F);
    const uint16_t type = receiver == mil1553::kBroadcastAddress ? SK_TYPE_BROADCAST_RT_TO_RT
                                                                 : SK_TYPE_RT_TO_RT;
    return built({type, mil1553::commandWord(receiver, false, 1, wc),
                  mil1553::commandWord(3, true, 1, wc), 0x0300, count});
}

// A mode command to RT 1 (31 for broadcast) with its status word (not for broadcast) and data
// word where it has one, in bus order.
Attempt modeCode(uint16_t rt, bool transmit, uint16_t code, uint16_t msgType)
{
    return built({msgType, mil1553::commandWord(rt, transmit, 0, code), 0,
                  uint16_t(transmit ? 0xCAFE : 0xBEEF)});
}

// The answer of the attempt's RT from `index` on came after the BC's timeout.
Attempt late(Attempt result, uint16_t index, uint16_t responseTenthsUs)
{
    result.errors |= SK_BSW_NO_RESPONSE;
    result.lateIndex = index;
    (index == result.secondStatusIndex ? result.secondResponseTenthsUs : result.responseTenthsUs) =
        responseTenthsUs;
    return result;
}

// Marks one word of an otherwise finished attempt as bad. `index` counts from the command word at
// 0, so in a two-word BC to RT transfer the status word is 3. The kind is one that the file may be
// unable to give back, which is why the tables list the expected kind separately.
Attempt withWordError(Attempt result, WordError kind, uint16_t index)
{
    // Added to the bits already there, so an attempt that also reports a message error keeps that
    // bit.
    result.errors |= SK_BSW_FORMAT_ERROR;
    result.wordError = kind;
    result.badWordIndex = index;
    return result;
}

// One packet as the file holds it.
struct RawPacket {
    uint64_t offset = 0;
    uint16_t channelId = 0;
    // Header, body and padding together; this is the distance to the next packet.
    uint32_t packetLength = 0;
    // The body alone, without the header before it or the padding after it.
    uint32_t dataLength = 0;
    uint8_t version = 0;
    uint8_t sequence = 0;
    uint8_t flags = 0;
    uint8_t type = 0;
    uint64_t rtc = 0;
    // Kept as a result instead of ending the walk, so that a test can report a wrong checksum
    // itself.
    bool checksumOk = false;
    QByteArray body;
};

// Walks the packets of a file written by the writer; stops at anything it cannot walk.
QList<RawPacket> packetsOf(const QByteArray &file)
{
    QList<RawPacket> packets;
    const auto *bytes = reinterpret_cast<const uint8_t *>(file.constData());
    uint64_t offset = 0;
    // A whole header must be left before its fields are read; fewer bytes than that end the walk.
    while (offset + ch10::kHeaderBytes <= uint64_t(file.size())) {
        const uint8_t *header = bytes + offset;
        RawPacket packet;
        packet.offset = offset;
        packet.channelId = ch10::get16(header + 2);
        packet.packetLength = ch10::get32(header + 4);
        packet.dataLength = ch10::get32(header + 8);
        packet.version = header[12];
        packet.sequence = header[13];
        packet.flags = header[14];
        packet.type = header[15];
        packet.rtc = ch10::get48(header + 16);
        packet.checksumOk = ch10::get16(header + 22) == ch10::headerChecksum(header);
        // The order matters: a packet length below the header size has to be caught before the
        // header size is subtracted from it, or the unsigned difference would wrap to a huge
        // number. The same test stops a length of zero, which would keep the walk on one packet
        // for ever. Leaving the loop returns the packets found so far without an error, so tests
        // compare the packet count or the end offset.
        if (ch10::get16(header) != ch10::kSync || packet.packetLength < ch10::kHeaderBytes
            || offset + packet.packetLength > uint64_t(file.size())
            || packet.dataLength > packet.packetLength - ch10::kHeaderBytes)
            break;
        packet.body = file.mid(qsizetype(offset + ch10::kHeaderBytes), packet.dataLength);
        packets.append(packet);
        // Steps by the packet length, which takes in the padding; stepping by header and data
        // length would land before the next sync pattern.
        offset += packet.packetLength;
    }
    return packets;
}

// The messages of a 1553 packet body: time stamp and block status word of each.
struct RawMessage {
    uint64_t stamp;
    uint16_t blockStatus;
    // The first response time in the low byte and the second in the high byte, both in tenths of a
    // microsecond: a single answer after 10 us gives 0x0064.
    uint16_t gaps;
    QList<uint16_t> words;
};

// Splits a body laid out as a four-byte word with the message count, then for each message a
// 14-byte header and its words. It is meant for bodies from a well-formed recording: the first
// four bytes must be there, and each message length is taken as it stands.
QList<RawMessage> messagesOf(const QByteArray &body)
{
    QList<RawMessage> messages;
    const auto *bytes = reinterpret_cast<const uint8_t *>(body.constData());
    // The count is in the low 24 bits; the bits above it say how the messages are time-stamped and
    // would spoil the number.
    const uint32_t count = ch10::get32(bytes) & 0xFFFFFF;
    size_t position = 4;
    // Ends early when no full message header is left, so a count that is too high yields fewer
    // messages than it promises.
    for (uint32_t i = 0; i < count && position + 14 <= size_t(body.size()); ++i) {
        const uint8_t *message = bytes + position;
        RawMessage raw {ch10::get48(message), ch10::get16(message + 8), ch10::get16(message + 10),
                        {}};
        const uint16_t length = ch10::get16(message + 12);
        // The length field counts bytes, and a word takes two of them.
        for (uint16_t w = 0; w < length / 2; ++w)
            raw.words.append(ch10::get16(message + 14 + 2 * w));
        messages.append(raw);
        position += 14 + length;
    }
    return messages;
}

// A file that cannot be opened gives an empty array, the same as an empty file. The check on the
// target of a dangling link in targets() makes use of that.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Records `attempts` from a fresh clock; the writer polls before each attempt at its time.
QByteArray record(const QString &path, const QList<Attempt> &attempts,
                  const ch10::Setup &setup = kSetup)
{
    // Each recording starts at the same instant, so the expected time fields and stamps do not
    // depend on when or in which order the tests run.
    fakeNow = {kLeapDayNs, kMonotonicNs};
    ch10::Writer writer(fakeClock);
    if (!writer.open(path.toStdString(), setup))
        qWarning("open: %s", writer.error().c_str());
    for (const Attempt &one : attempts) {
        const uint64_t at = one.startNs + one.startUs * 1000;
        // The clock only moves forward. Both clocks move by the same amount, which keeps the
        // relation between calendar time and monotonic time fixed over the recording. An attempt
        // that starts earlier than the one before it, as on a second channel, leaves the clock
        // where it is.
        if (at > fakeNow.monotonicNs) {
            fakeNow.realtimeNs += at - fakeNow.monotonicNs;
            fakeNow.monotonicNs = at;
        }
        // Polling first lets the writer finish what is due by the attempt's time before the
        // attempt is added. A failure is only printed as a warning: the caller finds out by
        // checking the returned bytes.
        if (!writer.poll() || !writer.add(one))
            qWarning("record: %s", writer.error().c_str());
    }
    // The packets still being filled are written here, so the bytes must be read after the close.
    if (!writer.close())
        qWarning("close: %s", writer.error().c_str());
    return contents(path);
}

struct ReadBack {
    QList<Attempt> attempts;
    QString error;
    ch10::Setup setup;
};

// Runs a recording held in memory through the reader and gathers the attempts, the setup and the
// final error. Attempts handed out before an error are kept, which lets refusals() check how far
// the reader came.
ReadBack readBack(const QByteArray &file, uint16_t statusMask = SKSIM_DEFAULT_STATUS_MASK)
{
    ReadBack result;
    // fmemopen() wants a writable pointer, and taking one from the copy leaves the caller's bytes
    // alone. The copy has to live until the stream is closed.
    QByteArray copy = file;
    // fmemopen takes no empty buffer: an empty file is an empty file.
    std::FILE *stream = copy.isEmpty() ? std::tmpfile()
                                       : fmemopen(copy.data(), size_t(copy.size()), "rb");
    ch10::Reader reader;
    reader.setStatusMask(statusMask);
    std::string error;
    if (reader.open(stream, error)) {
        result.setup = reader.setup();
        Attempt one;
        // next() returns false at the end of the file and on a bad packet alike; an empty error
        // text marks the clean end.
        while (reader.next(one, error))
            result.attempts.append(one);
    }
    result.error = QString::fromStdString(error);
    // The stream given to the reader is closed by its opener, after the last call that reads from
    // it.
    std::fclose(stream);
    return result;
}

// Start time in nanoseconds from the two parts of it, a base and an offset in microseconds.
// Comparing the sum means that it does not matter how the reader divides a time between the two
// fields.
uint64_t timeNs(const Attempt &one)
{
    return one.startNs + one.startUs * 1000;
}

// Stops at the word count, so a word stored beyond it, such as the command the BC meant to send on
// a dead bus, is not part of the result.
QList<uint16_t> wordsOf(const Attempt &one)
{
    return QList<uint16_t>(one.words, one.words + one.wordCount);
}

} // namespace

class Ch10Test : public QObject {
    Q_OBJECT

private slots:
    void init();
    void attemptKinds_data();
    void attemptKinds();
    void retriesAndGaps();
    void deadBusLeavesNoMessage();
    void messageWithoutWordsHasNoResponseTime();
    void packetLayout();
    void packetBodyLimit();
    void timePacket();
    void setupRecord();
    void partialFileIsReadable();
    void longFilesAreReadAsTheyGo_data();
    void longFilesAreReadAsTheyGo();
    void statusMaskOfTheReader();
    void pathsThatAreNoRecording_data();
    void pathsThatAreNoRecording();
    void targets_data();
    void targets();
    void fullDisk_data();
    void fullDisk();
    void stalledFifo();
    void refusals_data();
    void refusals();

private:
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
};

// When this check fails, Qt Test does not run the test function, so no recording is attempted
// without a working directory.
void Ch10Test::init()
{
    QVERIFY(dir.isValid());
}

// One row for each kind of attempt, with what the file can hold of it. The last two columns differ
// from the written attempt where the format has no place for the detail.
void Ch10Test::attemptKinds_data()
{
    QTest::addColumn<Attempt>("written");
    // The block status word expected in the file. It is 0x2000 for bus B without an error, and the
    // rows with a failed transfer share 0x1000, to which no response adds 0x0200, a word count
    // error 0x0020 and a bad word 0x0408 or, for a sync error, 0x0410.
    QTest::addColumn<int>("blockStatus");
    QTest::addColumn<int>("readBadWord");       // what the file can say of the bad word
    QTest::addColumn<int>("readWordError");

    const int none = sksim::tap::kNoWord;
    const int unknownKind = int(WordError::None);
    // Command 0x0C40 is RT 1, transmit, subaddress 2, with count field 0 for 32 words.
    Attempt busB = rtToBc(0x0C40, 32, 0x0800);
    busB.bus = 1;
    QTest::newRow("BC to RT") << bcToRt(0x0820, 32, 0x0800) << 0 << none << unknownKind;
    QTest::newRow("RT to BC on bus B") << busB << 0x2000 << none << unknownKind;
    // Command 0xF822 goes to address 31, subaddress 1, with two words. No RT answers a broadcast,
    // so the status index stays unset and the absence of a status must not read as a missing
    // response.
    Attempt broadcast = attempt(0, 1000, {0xF822, 0x1111, 0x2222});
    broadcast.msgType = SK_TYPE_BROADCAST;
    QTest::newRow("broadcast") << broadcast << 0 << none << unknownKind;
    QTest::newRow("BC to RT, no response") << bcToRt(0x1860, 32, 0, false) << 0x1200 << none
                                           << unknownKind;
    QTest::newRow("RT to BC, no response") << rtToBc(0x1C80, 32, 0, false) << 0x1200 << none
                                           << unknownKind;
    // Word 3 is the status: the command is 0 and the two data words are 1 and 2. This is the one
    // row where the reader must name the bad word.
    QTest::newRow("parity error on the status word")
        << withWordError(bcToRt(0x0822, 2, 0x0800), WordError::Parity, 3) << 0x1408 << 3
        << unknownKind;
    // The file cannot say which data word was bad, nor Manchester from parity.
    Attempt meStatus = rtToBc(0x0C44, 4, 0x0C00);
    // Status 0x0C00 is RT 1 with the message error bit 0x0400. The format error bit joins this one
    // below, and both must come back. The bad word at index 5 is the last of four data words,
    // since the status is at 1 and the data start at 2.
    meStatus.errors = SK_BSW_MSG_ERROR;
    QTest::newRow("Manchester error on a data word, message error status")
        << withWordError(meStatus, WordError::Manchester, 5) << 0x1408 << none << unknownKind;
    // A sync error has a bit of its own in the block status, so its kind survives the round trip
    // although the index of the word does not.
    QTest::newRow("sync error on a data word")
        << withWordError(rtToBc(0x0C44, 4, 0x0800), WordError::Sync, 2) << 0x1410 << none
        << int(WordError::Sync);
    // The command 0x0C44 asks for four words and the RT sends three; the reader has to notice the
    // difference.
    Attempt shortReply = rtToBc(0x0C44, 3, 0x0800);
    shortReply.errors = SK_BSW_WORD_COUNT;
    QTest::newRow("word count error") << shortReply << 0x1020 << none << unknownKind;
    // The file's block status is 0 because a busy RT made no bus error. The reader must still
    // report SK_BSW_STATUS_SET, which it can only take from bit 0x0008 of the status word.
    Attempt busy = bcToRt(0x0822, 2, 0x0808);
    busy.errors = SK_BSW_STATUS_SET;
    QTest::newRow("busy status") << busy << 0 << none << unknownKind;
    Attempt otherRt = bcToRt(0x0822, 2, 0x1C00);     // RT 3, message error bit: not RT 1's
    otherRt.errors = SK_BSW_ADDR_MISMATCH;
    QTest::newRow("address mismatch") << otherRt << 0x1000 << none << unknownKind;
}

// Writes a single attempt and checks it at three levels: the raw bytes of the file, the attempt
// the reader makes of them, and the view of the outside decoder. An error made the same way in
// writer and reader would pass the second check but not the others.
void Ch10Test::attemptKinds()
{
    QFETCH(Attempt, written);
    QFETCH(int, blockStatus);
    QFETCH(int, readBadWord);
    QFETCH(int, readWordError);
    // A channel other than 0 shows that the number really travels through the file instead of
    // being a default.
    written.channel = 2;

    const QByteArray file = record(path("kind.ch10"), {written});
    const QList<RawPacket> packets = packetsOf(file);
    // The setup record, the time packet and one data packet.
    QCOMPARE(packets.size(), 3);
    const QList<RawMessage> raw = messagesOf(packets[2].body);
    QCOMPARE(raw.size(), 1);
    QCOMPARE(raw[0].blockStatus, uint16_t(blockStatus));
    QCOMPARE(raw[0].gaps, uint16_t(written.responseTenthsUs | written.secondResponseTenthsUs << 8));
    QCOMPARE(raw[0].words, wordsOf(written));

    const ReadBack back = readBack(file);
    QCOMPARE(back.error, QString());
    QCOMPARE(back.attempts.size(), 1);
    const Attempt &read = back.attempts[0];
    QCOMPARE(wordsOf(read), wordsOf(written));
    QCOMPARE(read.channel, written.channel);
    QCOMPARE(read.bus, written.bus);
    // A message in the file consists of a stamp, a block status word, the gaps, a length and its
    // words. Type and word indices are not stored, so the reader has to derive them again from the
    // command and the other words.
    QCOMPARE(read.msgType, written.msgType);
    QCOMPARE(read.errors, written.errors);
    QCOMPARE(int(read.wordError), readWordError);
    QCOMPARE(int(read.badWordIndex), readBadWord);
    QCOMPARE(read.statusIndex, written.statusIndex);
    QCOMPARE(read.secondStatusIndex, written.secondStatusIndex);
    QCOMPARE(read.lateIndex, written.lateIndex);
    QCOMPARE(read.responseTenthsUs, written.responseTenthsUs);
    QCOMPARE(read.secondResponseTenthsUs, written.secondResponseTenthsUs);
    // A file cannot tell a command garbled by late words from one the BC sent bad.
    QCOMPARE(read.flags, uint8_t(written.flags & ~sksim::tap::kGarbled));
    // Time stamps are 100 ns counts.
    QCOMPARE(timeNs(read), timeNs(written) / 100 * 100);

    // A decoder written apart from this one splits the message into the same words.
    QString error;
    // Where Python is absent or the decoder fails, `error` is set and the test fails; it is not
    // skipped.
    const QJsonObject outside = decodeOutside(path("kind.ch10"), error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QJsonArray messages = outside["messages"].toArray();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0].toObject()["blockStatus"].toInt(), blockStatus);
    // Both sides are reduced to the same seven fields; a response of 100 tenths, for example,
    // appears as a gap of 10.0 us on both.
    QCOMPARE(comparable(messages[0].toObject()), outsideView(written));
}

// A retry is the next attempt of the same command after a failure, 4 us after it; gaps run to
// the next message of the same channel.
void Ch10Test::retriesAndGaps()
{
    Attempt first = bcToRt(0x1860, 32, 0, false);       // 20 + 640 + 14 us, then 4 us
    Attempt retry = bcToRt(0x1860, 32, 0x1800);
    // The first attempt runs from 1000 to 1674 us, which puts the retry at 1678.
    retry.startUs = first.startUs + 674 + 4;
    retry.bus = 1;
    Attempt next = rtToBc(0x1C80, 32, 0, false);        // no retry: it is answered later
    // The answered retry takes 688 us, from 1678 to 2366, so this one starts at 2376.
    next.startUs = retry.startUs + 688 + 10;
    Attempt again = rtToBc(0x1C80, 32, 0x1800);         // same command, but 100 us later
    // An unanswered RT to BC command takes 20 us for the word and 14 us of waiting: 2376 + 34 +
    // 100 makes 2510.
    again.startUs = next.startUs + 34 + 100;
    // The same command at the very moment of the retry, but on channel 1. A reader that kept one
    // history for both channels would mix it into the transfers of channel 0.
    Attempt otherChannel = first;
    otherChannel.channel = 1;
    otherChannel.startUs = retry.startUs;

    const QList<Attempt> written = {first, retry, otherChannel, next, again};
    const ReadBack back = readBack(record(path("retry.ch10"), written));
    QCOMPARE(back.error, QString());
    // In file order: the packets of channel 0, then that of channel 1, written at the close.
    QCOMPARE(back.attempts.size(), 5);
    const Attempt &readFirst = back.attempts[0];
    const Attempt &readRetry = back.attempts[1];
    QCOMPARE(readFirst.retry, uint8_t(0));
    QCOMPARE(readRetry.retry, uint8_t(1));
    QCOMPARE(readRetry.bus, uint8_t(1));
    // A retry belongs to the transfer of the attempt it repeats, so both carry one number.
    QCOMPARE(readRetry.transfer, readFirst.transfer);
    QCOMPARE(readFirst.endUs - readFirst.startUs, uint64_t(674));
    QCOMPARE(readFirst.gapUs, 4u);
    QCOMPARE(readRetry.endUs - readRetry.startUs, uint64_t(688));
    QCOMPARE(readRetry.gapUs, 10u);
    QCOMPARE(back.attempts[2].retry, uint8_t(0));
    QCOMPARE(back.attempts[2].transfer, readFirst.transfer + 1);
    // The same command after a failure is no retry this time, because 100 us lie between them
    // instead of 4. It counts as a transfer of its own.
    QCOMPARE(back.attempts[2].gapUs, 100u);
    QCOMPARE(back.attempts[3].retry, uint8_t(0));
    QCOMPARE(back.attempts[3].transfer, readFirst.transfer + 2);
    // Nothing follows on channel 0, and a last message has a gap of 0.
    QCOMPARE(back.attempts[3].gapUs, 0u);
    // Each channel counts its own transfers.
    QCOMPARE(back.attempts[4].channel, uint16_t(1));
    QCOMPARE(back.attempts[4].transfer, uint64_t(0));
    // Position in the file to position in `written`: the attempt of channel 1 was recorded third
    // and is read last.
    const int fileOrder[] = {0, 1, 3, 4, 2};
    for (int i = 0; i < 5; ++i)
        QCOMPARE(timeNs(back.attempts[i]), timeNs(written[fileOrder[i]]) / 100 * 100);
}

// A monitor on a dead bus sees nothing of the attempt: the file holds only the retry that the
// other bus carried.
void Ch10Test::deadBusLeavesNoMessage()
{
    // The empty word list leaves the word count at 0: nothing was seen on the bus. Setting
    // words[0] below does not change the count.
    Attempt dead = attempt(0, 1000, {}, SK_BSW_NO_RESPONSE | SK_BSW_LOOPBACK);
    dead.words[0] = 0x1860;                     // the command the BC meant to send
    dead.endUs = dead.startUs + 34;
    Attempt retry = bcToRt(0x1860, 32, 0x1800);
    retry.startUs = dead.endUs + 4;
    retry.bus = 1;
    const QByteArray file = record(path("dead.ch10"), {dead, retry});
    const QList<RawPacket> packets = packetsOf(file);
    QCOMPARE(packets.size(), 3);
    const QList<RawMessage> raw = messagesOf(packets[2].body);
    QCOMPARE(raw.size(), 1);
    // Bus B and no error bit: the one message in the file is the successful retry.
    QCOMPARE(raw[0].blockStatus, uint16_t(0x2000));
    const ReadBack back = readBack(file);
    QCOMPARE(back.attempts.size(), 1);
    QCOMPARE(back.attempts[0].bus, uint8_t(1));
    QCOMPARE(wordsOf(back.attempts[0]), wordsOf(retry));
}

// Only a crafted file holds a message of no words with a response time in its gap field: no
// word means no status word, and so no response time to show.
void Ch10Test::messageWithoutWordsHasNoResponseTime()
{
    QByteArray file = record(path("no-words.ch10"), {rtToBc(0x0C41, 1, 0x0800)});
    const QList<RawPacket> packets = packetsOf(file);
    QCOMPARE(packets.size(), 3);
    // The message header follows the channel-specific word; its gap field at +10, its length
    // at +12.
    uint8_t *message = reinterpret_cast<uint8_t *>(file.data()) + packets[2].offset
                       + ch10::kHeaderBytes + 4;
    ch10::put16(message + ch10::kOffGapTimes, 0xFFFF);
    ch10::put16(message + 12, 0);
    const ReadBack back = readBack(file);
    QCOMPARE(back.error, QString());
    QCOMPARE(back.attempts.size(), 1);
    QCOMPARE(back.attempts[0].wordCount, uint16_t(0));
    QCOMPARE(back.attempts[0].responseTenthsUs, uint16_t(0));
    QCOMPARE(back.attempts[0].secondResponseTenthsUs, uint16_t(0));
}

// 30 s of a schedule like the program's on two channels: the packets, checked against the
// format field by field.
void Ch10Test::packetLayout()
{
    QList<Attempt> attempts;
    const uint16_t commands[] = {0x0820, 0x0C40, 0x1860, 0x1C80};
    // 300 passes 100 ms apart make 30 s. With two channels of four messages each, that is 2400
    // messages.
    for (uint64_t pass = 0; pass < 300; ++pass)
        for (uint16_t channel : {0, 3})
            for (int m = 0; m < 4; ++m) {
                Attempt one = m % 2 ? rtToBc(commands[m], 32, 0x0800)
                                    : bcToRt(commands[m], 32, 0x0800);
                one.channel = channel;
                // Messages start 692 us apart, just over the 688 us that an answered 32-word BC to
                // RT transfer takes. Channel 3 runs 3 us behind channel 0, so the two overlap in
                // time and must still end up in separate packets.
                one.startUs = pass * 100000 + uint64_t(m) * 692 + channel;
                attempts.append(one);
            }
    const QList<RawPacket> packets = packetsOf(record(path("layout.ch10"), attempts));
    QVERIFY(packets.size() > 2);
    QCOMPARE(packets[0].type, uint8_t(0x01));
    QCOMPARE(packets[0].channelId, uint16_t(0));
    QCOMPARE(packets[1].type, uint8_t(0x11));

    // The sequence number expected next on each channel ID. A channel not met before reads as 0,
    // which is where numbering has to begin.
    QMap<uint16_t, int> nextSequence;
    QList<uint64_t> timeRtcs;
    int messages = 0;
    uint64_t fileEnd = 0;
    for (const RawPacket &packet : packets) {
        QVERIFY(packet.checksumOk);
        QCOMPARE(packet.version, uint8_t(0x07));
        QCOMPARE(packet.flags, uint8_t(0));
        QCOMPARE(packet.packetLength % 4, 0u);
        // Padding only fills up to the next multiple of four, so it is at most three bytes.
        QVERIFY(packet.packetLength - 24 - packet.dataLength < 4);
        QCOMPARE(packet.sequence, uint8_t(nextSequence.value(packet.channelId)));
        nextSequence[packet.channelId] = (packet.sequence + 1) % 256;
        // Remembers where the last walked packet ends, for the comparison with the file size after
        // the loop.
        fileEnd = packet.offset + packet.packetLength;
        if (packet.type == 0x11) {
            QCOMPARE(packet.channelId, ch10::kTimeChannelId);
            timeRtcs.append(packet.rtc);
            continue;
        }
        if (packet.type != 0x19)
            continue;
        // Data channel IDs are one above the channel number, as 0 is taken by the setup record:
        // channels 0 and 3 give 1 and 4.
        QVERIFY(packet.channelId == 1 || packet.channelId == 4);
        const uint32_t csdw = ch10::get32(reinterpret_cast<const uint8_t *>(packet.body.data()));
        QCOMPARE(csdw >> 30, 1u);           // time stamps mark the command word's first bit
        const QList<RawMessage> raw = messagesOf(packet.body);
        QCOMPARE(uint32_t(raw.size()), csdw & 0xFFFFFF);
        // The packet's own clock value must be the stamp of its first message.
        QCOMPARE(raw.first().stamp, packet.rtc);
        // Stamps count 100 ns, so 1000000 of them are the 100 ms that one packet may span.
        QVERIFY(raw.last().stamp - raw.first().stamp < 1000000);
        for (int i = 1; i < raw.size(); ++i)
            QVERIFY(raw[i].stamp >= raw[i - 1].stamp);
        messages += raw.size();
    }
    QCOMPARE(messages, attempts.size());
    // packetsOf() stops without a word at a packet it cannot walk. Only the match with the file
    // size shows that the loop above saw the whole file.
    QCOMPARE(fileEnd, uint64_t(contents(path("layout.ch10")).size()));
    // Sequence numbers wrapped on both channels: more than 256 packets each.
    QVERIFY(nextSequence.value(1) < 100 && nextSequence.value(4) < 100);
    // One time packet a second over 30 s. The loop below allows 1.1 s between two of them, because
    // the writer is polled only when an attempt comes and the passes are 100 ms apart.
    QCOMPARE(timeRtcs.size(), 30);
    for (int i = 1; i < timeRtcs.size(); ++i)
        QVERIFY(timeRtcs[i] - timeRtcs[i - 1] <= 10000000 + 1000000);

    // The decoder written apart from this one finds the file sound and every message in it.
    QString error;
    const QJsonObject outside = decodeOutside(path("layout.ch10"), error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(outside["messages"].toArray().size(), attempts.size());
    QCOMPARE(outside["times"].toArray().size(), 30);
    QCOMPARE(outside["setup"].toObject()["dataSource"].toString(), QString("bench"));
}

// A packet never holds more than 512 KiB of messages, however many start within 100 ms.
void Ch10Test::packetBodyLimit()
{
    QList<Attempt> attempts;
    // Starts 1 us apart keep the 8000 attempts within 8 ms, so the time limit of a packet cannot
    // be what splits them. Each message takes 14 bytes of header and 34 words, 82 bytes in total.
    // 6393 of them and the leading four bytes make 524230, and one more would pass 524288; the
    // rest go into a second packet.
    for (uint64_t i = 0; i < 8000; ++i) {
        Attempt one = bcToRt(0x0820, 32, 0x0800);
        one.startUs = i;
        attempts.append(one);
    }
    const QList<RawPacket> packets = packetsOf(record(path("limit.ch10"), attempts));
    int messages = 0;
    int dataPackets = 0;
    for (const RawPacket &packet : packets) {
        if (packet.type != 0x19)
            continue;
        QVERIFY(packet.dataLength <= 512 * 1024);
        messages += messagesOf(packet.body).size();
        ++dataPackets;
    }
    QCOMPARE(messages, 8000);
    QCOMPARE(dataPackets, 2);
}

// Checks the encoding of the time packet that follows the setup record even when nothing is
// recorded.
void Ch10Test::timePacket()
{
    const QList<RawPacket> packets = packetsOf(record(path("time.ch10"), {}));
    QCOMPARE(packets.size(), 2);
    const RawPacket &time = packets[1];
    // Four bytes of channel-specific word and three 16-bit time fields.
    QCOMPARE(time.dataLength, 10u);
    const auto *body = reinterpret_cast<const uint8_t *>(time.body.data());
    QCOMPARE(ch10::get32(body), 0x100u);    // leap year, day-of-year format, internal, IRIG-B
    // 13:45:27.12 on day 60; the RTC is that of .120, 9 ms before the clocks were read.
    QCOMPARE(ch10::get16(body + 4), uint16_t(0x2712));
    // The time fields hold one decimal digit in four bits, so 13:45 reads as hexadecimal 1345.
    QCOMPARE(ch10::get16(body + 6), uint16_t(0x1345));
    // Day of the year: 31 days of January and 29 of February make the leap day number 60.
    QCOMPARE(ch10::get16(body + 8), uint16_t(0x0060));
    // The time field stops at hundredths, so the clock value is moved back to match it: 5000000007
    // less 9000000 ns gives 49910000 counts of 100 ns.
    QCOMPARE(time.rtc, (kMonotonicNs - 9000000) / 100);
}

// Pins the setup text byte for byte and then reads it back. The program name contains a semicolon
// and a line break, which would end its field early; the writer puts an underscore for each.
void Ch10Test::setupRecord()
{
    const QByteArray file = record(path("setup.ch10"), {}, {"bc;demo\n", "bench", 2});
    const QList<RawPacket> packets = packetsOf(file);
    QVERIFY(!packets.isEmpty());
    const QByteArray body = packets[0].body;
    QCOMPARE(ch10::get32(reinterpret_cast<const uint8_t *>(body.data())), 0x07u);
    // Two recorded channels give three entries, because the time channel is listed as well. The
    // TK1 values are the channel IDs of the packets: 1 and 2 for the data channels and 256 for
    // time.
    QCOMPARE(body.mid(4), QByteArray("G\\PN:bc_demo_;\r\n"
                                     "G\\106:07;\r\n"
                                     "G\\DSI\\N:1;\r\n"
                                     "G\\DSI-1:bench;\r\n"
                                     "R-1\\ID:bench;\r\n"
                                     "R-1\\N:3;\r\n"
                                     "R-1\\DSI-1:LDN0;\r\n"
                                     "R-1\\TK1-1:1;\r\n"
                                     "R-1\\CHE-1:T;\r\n"
                                     "R-1\\CDT-1:1553IN;\r\n"
                                     "R-1\\DSI-2:LDN1;\r\n"
                                     "R-1\\TK1-2:2;\r\n"
                                     "R-1\\CHE-2:T;\r\n"
                                     "R-1\\CDT-2:1553IN;\r\n"
                                     "R-1\\DSI-3:TIME;\r\n"
                                     "R-1\\TK1-3:256;\r\n"
                                     "R-1\\CHE-3:T;\r\n"
                                     "R-1\\CDT-3:TIMIN;\r\n"));
    const ReadBack back = readBack(file);
    QCOMPARE(back.error, QString());
    // The reader returns the name as stored, with its underscores, and leaves the time channel out
    // of the count.
    QCOMPARE(back.setup.programName, std::string("bc_demo_"));
    QCOMPARE(back.setup.dataSource, std::string("bench"));
    QCOMPARE(back.setup.channels, 2);
}

// What a killed recorder leaves: every packet written so far, whole.
void Ch10Test::partialFileIsReadable()
{
    const QString file = path("partial.ch10");
    fakeNow = {kLeapDayNs, kMonotonicNs};
    ch10::Writer writer(fakeClock);
    QVERIFY(writer.open(file.toStdString(), kSetup));
    Attempt one = bcToRt(0x0820, 32, 0x0800);
    one.startUs = 0;
    QVERIFY(writer.add(one));
    QVERIFY(writer.poll());
    // The attempt is less than 100 ms old, so the writer still holds it in memory and the file
    // contains no message yet.
    QCOMPARE(readBack(contents(file)).attempts.size(), 0);
    // 100 ms later the packet is due, and poll() alone must write it, without another attempt
    // arriving.
    fakeNow.monotonicNs += 100000000;
    QVERIFY(writer.poll());
    one.startUs = 150000;
    // Added but neither polled nor closed: this attempt must be missing from the file without
    // spoiling it. The writer is still open when the bytes are read, as it would be when a
    // recorder is killed.
    QVERIFY(writer.add(one));
    const ReadBack back = readBack(contents(file));
    QCOMPARE(back.error, QString());
    QCOMPARE(back.attempts.size(), 1);
}

// However long the file and however its channels interleave, the reader hands out attempts
// while it reads, in file order, each with the gap to its channel's next message, also when
// that message lies far on in the file.
void Ch10Test::longFilesAreReadAsTheyGo_data()
{
    QTest::addColumn<QList<Attempt>>("written");

    // 40000 attempts of channel 0 every 700 us, 28 s of them.
    constexpr int kBusy = 40000;
    // Each transfer takes 688 us of its 700, which leaves a gap of 12 us to the next.
    auto busyChannel = [](int i) {
        Attempt one = bcToRt(0x0820, 32, 0x0800);
        one.startUs = uint64_t(i) * 700;
        return one;
    };
    auto quietChannel = [](uint64_t startUs) {
        Attempt one = rtToBc(0x1C80, 2, 0x1800);
        one.channel = 1;
        one.startUs = startUs;
        return one;
    };
    // Channel 1 sends once and never again. A reader that searched for the next message of that
    // channel before going on would have to read the file to its end.
    QList<Attempt> early {quietChannel(0)};
    for (int i = 0; i < kBusy; ++i)
        early.append(busyChannel(i));
    QTest::newRow("one early message on another channel") << early;
    QList<Attempt> sparse;
    for (int i = 0; i < kBusy; ++i) {
        sparse.append(busyChannel(i));
        // Messages at i = 3, 6003 and so on up to 36003, seven in total and 4.2 s apart. The gap
        // of each is known only many packets later.
        if (i % 6000 == 3)
            sparse.append(quietChannel(uint64_t(i) * 700 + 350));
    }
    QTest::newRow("a channel with a message every 4 s") << sparse;
}

// Uses the reader directly instead of readBack(), because its position in the file at the first
// attempt is part of what is tested.
void Ch10Test::longFilesAreReadAsTheyGo()
{
    QFETCH(QList<Attempt>, written);
    // The stream reads from this array's own memory, so the array must stay unchanged and alive
    // until fclose().
    QByteArray file = record(path("long.ch10"), written);
    std::FILE *stream = fmemopen(file.data(), size_t(file.size()), "rb");
    QVERIFY(stream);
    ch10::Reader reader;
    std::string error;
    QVERIFY2(reader.open(stream, error), error.c_str());
    QCOMPARE(reader.size(), uint64_t(file.size()));
    QList<Attempt> read;
    uint64_t readWhenFirstOut = 0;
    for (Attempt one; reader.next(one, error);) {
        // Taken once, right after the first attempt comes out; the bytes read by then show how far
        // the reader looked ahead.
        if (read.isEmpty())
            readWhenFirstOut = reader.position();
        read.append(one);
    }
    std::fclose(stream);
    QCOMPARE(QString::fromStdString(error), QString());
    QCOMPARE(read.size(), written.size());
    QCOMPARE(reader.position(), uint64_t(file.size()));
    // The first attempt came out before most of the file was read.
    QVERIFY2(readWhenFirstOut < uint64_t(file.size()) / 4,
             qPrintable(QString("%1 of %2 bytes").arg(readWhenFirstOut).arg(file.size())));

    // The index in `read` of the latest attempt met on each channel, so that neighbours are
    // compared within a channel while the channels interleave.
    QMap<uint16_t, int> lastOf;
    for (int i = 0; i < read.size(); ++i) {
        const Attempt &one = read[i];
        const auto before = lastOf.constFind(one.channel);
        if (before != lastOf.constEnd()) {
            const Attempt &previous = read[*before];
            QVERIFY(timeNs(one) >= timeNs(previous));
            // From the end of the previous message to the start of this one, cut to whole
            // microseconds: 12 on the busy channel.
            QCOMPARE(previous.gapUs,
                     uint32_t((timeNs(one) - sksim::tap::attemptEndNs(previous)) / 1000));
            // The table holds no retries, so each attempt opens a new transfer.
            QCOMPARE(one.transfer, previous.transfer + 1);
        }
        lastOf[one.channel] = i;
    }
    // The last message of a channel has no successor, and the reader must settle its gap as 0 at
    // the end of the file.
    for (int last : lastOf)
        QCOMPARE(read[last].gapUs, 0u);
}

// The file holds status words, not the mask the bus controller judged them by: the reader
// judges them by the mask it is given.
void Ch10Test::statusMaskOfTheReader()
{
    // Status 0x0808 is RT 1 with bit 0x0008 set. Mask 0x0100 does not touch that bit and reports
    // nothing; mask 0x0008 and the default mask do.
    const Attempt busy = bcToRt(0x0822, 2, 0x0808);
    const QByteArray file = record(path("mask.ch10"), {busy});
    QCOMPARE(readBack(file).attempts.value(0).errors, uint16_t(SK_BSW_STATUS_SET));
    QCOMPARE(readBack(file, 0x0100).attempts.value(0).errors, uint16_t(0));
    QCOMPARE(readBack(file, 0x0008).attempts.value(0).errors, uint16_t(SK_BSW_STATUS_SET));
}

void Ch10Test::pathsThatAreNoRecording_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");

    const QString fifo = path("fifo");
    // Nobody opens this FIFO for writing. A reader that opened it in the plain blocking way would
    // wait there and hang the test.
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QTest::newRow("missing") << path("missing.ch10")
                             << "cannot open: No such file or directory";
    QTest::newRow("directory") << dir.path() << "not a Chapter 10 file: it is a directory";
    QTest::newRow("/dev/zero") << "/dev/zero"
                               << "not a Chapter 10 file: it is a character device";
    QTest::newRow("FIFO, without waiting for a writer")
        << fifo << "not a Chapter 10 file: it is a FIFO";
}

// Opens by path, unlike readBack(), since the kind of file is judged before there is any content
// to read.
void Ch10Test::pathsThatAreNoRecording()
{
    QFETCH(QString, file);
    QFETCH(QString, error);
    ch10::Reader reader;
    std::string said;
    QVERIFY(!reader.open(QFile::encodeName(file).toStdString(), said));
    QCOMPARE(QString::fromStdString(said), error);
}

// Prepares the possible targets in the shared directory once, before the first row runs. A file
// that one row replaces must therefore not be needed unchanged by another.
void Ch10Test::targets_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("anyFile");
    QTest::addColumn<QString>("error");         // of open; empty: it records
    QTest::addColumn<bool>("checkTells");       // checkTarget says the same before opening
    QTest::addColumn<QByteArray>("keptAt");     // what `kept` holds afterwards, if given
    QTest::addColumn<QString>("kept");

    auto make = [this](const char *name, const QByteArray &text) {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    const QByteArray notes("my notes, not a recording\n");
    make("notes.txt", notes);
    // A copy of its own for the row that may overwrite it, as notes.txt must stay intact for two
    // others.
    make("notes-forced.txt", notes);
    make("empty.ch10", {});
    record(path("earlier.ch10"), {bcToRt(0x0820, 32, 0x0800)});
    QVERIFY(QFile::link(path("notes.txt"), path("link.ch10")));
    QVERIFY(QFile::link(path("nowhere.ch10"), path("dangling.ch10")));
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    QCOMPARE(mkfifo(QFile::encodeName(path("unread.fifo")).constData(), 0600), 0);

    const QString notReplaced =
        "holds something other than a Chapter 10 recording, which is not replaced";
    const QString symlink = "is a symbolic link, which a recording does not follow";
    QTest::newRow("new file") << path("new.ch10") << false << "" << true << QByteArray() << "";
    QTest::newRow("no such folder") << path("no-such-folder/x.ch10") << false
                                    << "cannot create: No such file or directory" << true
                                    << QByteArray() << "";
    QTest::newRow("folder") << path("folder") << false << "is a directory" << true
                            << QByteArray() << "";
    // Permission to replace any file does not extend to links: the row passes true and expects the
    // refusal, with the linked notes unchanged.
    QTest::newRow("symbolic link to a file") << path("link.ch10") << true << symlink << true
                                             << QByteArray("notes.txt") << QString(notes);
    // The link's missing target must not come into being with content; reading it gives an empty
    // text, which is what `kept` holds.
    QTest::newRow("dangling symbolic link") << path("dangling.ch10") << false << symlink << true
                                            << QByteArray("nowhere.ch10") << "";
    QTest::newRow("a file that is not a recording") << path("notes.txt") << false << notReplaced
                                                    << true << QByteArray("notes.txt")
                                                    << QString(notes);
    QTest::newRow("the same, asked to replace any file") << path("notes-forced.txt") << true
                                                         << "" << true << QByteArray() << "";
    QTest::newRow("an earlier recording") << path("earlier.ch10") << false << "" << true
                                          << QByteArray() << "";
    QTest::newRow("an empty file") << path("empty.ch10") << false << "" << true << QByteArray()
                                   << "";
    // Opening a FIFO's write end to look would end its reader's input: only open() tells.
    QTest::newRow("FIFO that no process reads") << path("unread.fifo") << false
                                                << "is a FIFO that no process reads" << false
                                                << QByteArray() << "";
    QTest::newRow("/dev/null") << "/dev/null" << false << "" << true << QByteArray() << "";
    // The device accepts being opened and fails at the first write, so checkTarget() has nothing
    // to object to and the error comes from open() writing the setup record.
    QTest::newRow("/dev/full") << "/dev/full" << false
                               << "cannot write: No space left on device" << false
                               << QByteArray() << "";
}

// Where a recording may go: it follows no symbolic link, replaces only recordings unless told
// otherwise, and says why it cannot; checkTarget says so before anything is created.
void Ch10Test::targets()
{
    QFETCH(QString, file);
    QFETCH(bool, anyFile);
    QFETCH(QString, error);
    QFETCH(bool, checkTells);
    QFETCH(QByteArray, keptAt);
    QFETCH(QString, kept);

    const ch10::Replace replace = anyFile ? ch10::Replace::AnyFile : ch10::Replace::Recordings;
    const std::string target = QFile::encodeName(file).toStdString();
    std::string checked;
    const bool checkedOk = ch10::checkTarget(target, replace, checked);
    if (checkTells)
        QCOMPARE(QString::fromStdString(checked), error);
    else
        QVERIFY2(checkedOk, checked.c_str());

    // This writer runs on its default clock, since no time is compared here.
    ch10::Writer writer;
    const bool opened = writer.open(target, kSetup, replace);
    QCOMPARE(QString::fromStdString(writer.error()), error);
    QCOMPARE(opened, error.isEmpty());
    QCOMPARE(writer.isOpen(), opened);
    if (!opened)
        QVERIFY(!writer.add(Attempt()));
    // Closing succeeds for a writer that opened and fails for one that did not.
    QVERIFY(writer.close() == opened);
    // Only files in the test directory are read back. Even without an attempt they must be whole
    // recordings; a device such as /dev/null has nothing to give back.
    if (opened && file.startsWith(dir.path()))
        QCOMPARE(readBack(contents(file)).error, QString());
    // Shows that a refused target was not altered, by content and not just by the error text.
    if (!keptAt.isEmpty())
        QCOMPARE(QString(contents(path(keptAt.constData()))), kept);
}

void Ch10Test::fullDisk_data()
{
    QTest::addColumn<int>("limitBytes");

    QTest::newRow("full before the setup record") << 0;
    QTest::newRow("full in the setup record") << 100;
    QTest::newRow("full after some packets") << 5000;
}

// A disk that fills up (a file size limit stands for it) leaves the packets written before it
// whole and says how much it kept; one full from the start leaves no file at all.
void Ch10Test::fullDisk()
{
    QFETCH(int, limitBytes);
    const QString file = path("full.ch10");
    // The rows share one name. A file left by an earlier row would make the check for its absence
    // meaningless.
    QFile::remove(file);
    int said[2];
    QCOMPARE(pipe(said), 0);
    // The size limit applies to a whole process and cannot be raised again once lowered this way,
    // so a child records under it and reports through the pipe.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        const rlimit limit {rlim_t(limitBytes), rlim_t(limitBytes)};
        // By default this signal ends a process that writes past its limit. Ignored, it lets the
        // write fail with "File too large", the error the writer must report.
        signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limit);
        fakeNow = {kLeapDayNs, kMonotonicNs};
        ch10::Writer writer(fakeClock);
        if (writer.open(file.toStdString(), kSetup)) {
            Attempt one = bcToRt(0x0820, 32, 0x0800);
            // 200 attempts of 82 bytes each come to 16400 bytes, far past the largest limit of
            // 5000. Starting 20 ms apart, they are spread over many packets, so some are complete
            // before the limit is hit.
            for (int i = 0; i < 200 && writer.isOpen(); ++i) {
                one.startUs = uint64_t(i) * 20000;
                fakeNow.monotonicNs = kMonotonicNs + one.startUs * 1000;
                if (!writer.add(one) || !writer.poll())
                    break;
            }
            writer.close();
        }
        const std::string &error = writer.error();
        [[maybe_unused]] const ssize_t written = write(said[1], error.data(), error.size());
        // Leaves without running destructors or exit handlers: the child is a copy of the test
        // process and would otherwise remove the parent's temporary directory.
        _exit(0);
    }
    ::close(said[1]);
    QByteArray error;
    char buffer[512];
    // read() returns 0 only when no write end is open any more. That is why the parent closed its
    // own copy above, and the child's copy goes with its exit.
    for (ssize_t got; (got = read(said[0], buffer, sizeof buffer)) > 0;)
        error.append(buffer, got);
    ::close(said[0]);
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    QVERIFY2(error.startsWith("cannot write: File too large"), error.constData());
    // With limits of 0 and 100 bytes not even the setup record fits, so the writer must remove the
    // file and make no mention of kept packets.
    if (limitBytes < 1000) {
        QVERIFY2(!QFile::exists(file), "a file without its setup record was left");
        QCOMPARE(error, QByteArray("cannot write: File too large"));
        return;
    }
    const QByteArray left = contents(file);
    QVERIFY(left.size() <= limitBytes);
    const ReadBack back = readBack(left);
    QCOMPARE(back.error, QString());
    QVERIFY(back.attempts.size() > 0);
    // The numbers in the message are held against the file itself: its size after the incomplete
    // packet is cut off, and the attempts that the reader finds in it.
    QCOMPARE(QString(error), QString("cannot write: File too large; the file keeps the %1 bytes "
                                     "of whole packets before it, %2 attempts")
                                 .arg(left.size()).arg(back.attempts.size()));
}

// A FIFO whose reader takes nothing makes a write wait only as long as the caller lets it.
void Ch10Test::stalledFifo()
{
    const QByteArray fifo = QFile::encodeName(path("stalled.fifo"));
    QCOMPARE(mkfifo(fifo.constData(), 0600), 0);
    // Without O_NONBLOCK this open would wait for a writer. The descriptor is never read; it only
    // gives the FIFO the reader that the writer insists on.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    fakeNow = {kLeapDayNs, kMonotonicNs};
    ch10::Writer writer(fakeClock);
    uint64_t longestStallMs = 0;
    // Called while a write is held up, with the time it has waited so far; returning true makes
    // the writer give up. fakeNow stands still during a write, so this time has to come from
    // another clock.
    writer.setGiveUp([&](uint64_t stalledMs) {
        longestStallMs = std::max(longestStallMs, stalledMs);
        return stalledMs >= 300;
    });
    QVERIFY2(writer.open(fifo.toStdString(), kSetup), writer.error().c_str());
    // Far more than a pipe holds.
    Attempt one = bcToRt(0x0820, 32, 0x0800);
    // 20000 messages of 82 bytes make about 1.6 MB. The loop ends at the first failure.
    bool failed = false;
    for (int i = 0; i < 20000 && !failed; ++i) {
        one.startUs = uint64_t(i) * 700;
        fakeNow.monotonicNs = kMonotonicNs + one.startUs * 1000;
        failed = !writer.add(one) || !writer.poll();
    }
    // A loop that got through would still leave the final packets to close(). The read end stays
    // open until after this, because without a reader the write would fail as a broken pipe
    // instead of stalling.
    failed = failed || !writer.close();
    ::close(reader);
    QVERIFY(failed);
    QVERIFY(longestStallMs >= 300);
    QVERIFY2(QString::fromStdString(writer.error())
                 .startsWith("cannot write: its reader does not take what is written"),
             writer.error().c_str());
}

// Makes one sound recording and damages it in a different way for each row. The offsets in the
// expected errors come from the packets of that recording, so they follow a change in the length
// of the setup record.
void Ch10Test::refusals_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("attemptsBefore");

    // Two 1553 packets of one message each, 150 ms apart.
    Attempt one = bcToRt(0x0822, 2, 0x0800);
    // Each message has four words: 14 + 8 bytes, with the leading four bytes a body of 26. Header
    // and padding bring the packet to 52 bytes, a figure that the length rows below build on.
    Attempt two = one;
    two.startUs += 150000;
    const QByteArray valid = record(path("valid.ch10"), {one, two});
    const QList<RawPacket> packets = packetsOf(valid);
    QCOMPARE(packets.size(), 4);   // TMATS, time, 1553, 1553 (written at close)
    const qsizetype time = qsizetype(packets[1].offset);
    const qsizetype first = qsizetype(packets[2].offset);
    const qsizetype last = qsizetype(packets[packets.size() - 1].offset);
    const qsizetype size = valid.size();
    const QString lastAt = QString::number(last);

    // Changes header bytes at `offset` and puts the checksum right again.
    auto patched = [&valid](qsizetype header, qsizetype at, QByteArray bytes) {
        // `header` is the file offset of a packet and `at` counts from there, reaching into the
        // body from 24 on. The corrected checksum makes sure that the reader gets past it and
        // fails on the changed field.
        QByteArray file = valid;
        file.replace(header + at, bytes.size(), bytes);
        // Fetched only after the replacement, which may move the bytes to a new buffer.
        auto *h = reinterpret_cast<uint8_t *>(file.data() + header);
        ch10::put16(h + 22, ch10::headerChecksum(h));
        return file;
    };
    auto le32 = [](uint32_t value) {
        QByteArray bytes(4, 0);
        ch10::put32(reinterpret_cast<uint8_t *>(bytes.data()), value);
        return bytes;
    };

    QTest::newRow("empty") << QByteArray() << "not a Chapter 10 file: it is empty" << 0;
    QTest::newRow("text") << QByteArray("hello, this is not a recording\n")
                          << "not a Chapter 10 file: no packet sync pattern at offset 0" << 0;
    // The damage is in the second packet. The setup record before it was good, so the error does
    // not claim that this is no Chapter 10 file, as it does for plain text.
    QByteArray badSync = valid;
    badSync[time] = 0;
    QTest::newRow("bad sync") << badSync
                              << "no packet sync pattern at offset " + QString::number(time) << 0;
    QByteArray badChecksum = valid;
    // Flips one bit of the clock value and leaves the checksum as it was; no other check could
    // notice this change.
    badChecksum[first + 16] = char(badChecksum[first + 16] ^ 1);
    QTest::newRow("bad checksum") << badChecksum
                                  << "bad header checksum at offset " + QString::number(first)
                                  << 0;
    // The packet before the cut is whole, so its attempt comes out before the error.
    QTest::newRow("cut in a header")
        << valid.left(last + 10)
        << "cut short at offset " + lastAt + ": a packet header needs 24 bytes, 10 left" << 1;
    // The last packet says 52 bytes and 48 are left. Only padding and the tail of the message are
    // gone, yet the packet is refused as a whole.
    QTest::newRow("cut in a packet")
        << valid.left(size - 4)
        << QString("cut short at offset %1: the packet there is %2 bytes, the file has %3 left")
               .arg(last).arg(size - last).arg(size - last - 4)
        << 1;
    // The value is a multiple of four, so that check lets it pass and the comparison with the rest
    // of the file has to catch it.
    QTest::newRow("length past the end")
        << patched(first, 4, le32(0x7FFFFFF0))
        << QString("cut short at offset %1: the packet there is 2147483632 bytes, the file has "
                   "%2 left").arg(first).arg(size - first)
        << 0;
    QTest::newRow("length not a multiple of 4")
        << patched(first, 4, le32(30)) << "bad packet length 30 at offset " + QString::number(first)
        << 0;
    // A data length of 52 equals the packet length, but the header takes 24 of those bytes and
    // leaves room for 28.
    QTest::newRow("data past its packet")
        << patched(first, 8, le32(packets[2].packetLength))
        << QString("data length %1 does not fit packet length %1 at offset %2")
               .arg(packets[2].packetLength).arg(first)
        << 0;
    // A bare header that says a secondary header and 4 bytes of data follow it.
    QByteArray bare(24, 0);
    auto *h = reinterpret_cast<uint8_t *>(bare.data());
    ch10::put16(h, ch10::kSync);
    ch10::put16(h + 2, 1);
    ch10::put32(h + 4, 24);
    ch10::put32(h + 8, 4);
    // The flag for the secondary header. The four data bytes would not fit either, so the expected
    // text also fixes which of the two is reported.
    h[14] = 0x80;
    h[15] = 0x19;
    ch10::put16(h + 22, ch10::headerChecksum(h));
    QTest::newRow("secondary header past its packet")
        << QByteArray(valid).insert(time, bare)
        << "packet of 24 bytes at offset " + QString::number(time)
               + " has no room for its secondary header"
        << 0;
    // The rest of the file is sound from its first packet on; what is wrong is that a time packet
    // stands where the setup record belongs.
    QTest::newRow("no TMATS first")
        << valid.mid(time) << "no TMATS setup record at offset 0, where a recording begins" << 0;
    // The 1553 body: channel-specific word at +24, the first message header at +28, its
    // length at +40.
    QTest::newRow("more messages than the packet holds")
        << patched(first, 24, le32((1u << 30) | 3))
        << QString("1553 packet at offset %1 ends before its message 2 of 3").arg(first + 24)
        << 1;
    // 0x56 is 86 bytes, 43 words and so one more than allowed. The reader must name the size
    // itself, although such a message would not fit this packet either.
    QTest::newRow("message of 43 words")
        << patched(first, 40, QByteArray("\x56\x00", 2))
        << QString("1553 message of 86 bytes at offset %1 (0 to 42 words)").arg(first + 28) << 0;
    // 0x0A is 10 bytes where 8 are left in the data. The two bytes of padding would make up the
    // difference exactly, so the end has to be judged by the data length and not by the packet
    // length.
    QTest::newRow("message past its packet")
        << patched(first, 40, QByteArray("\x0A\x00", 2))
        << QString("1553 message at offset %1 runs past the end of its packet").arg(first + 28)
        << 0;
}

// Gives each damaged file to both decoders. The reader must produce the exact text and the exact
// number of attempts before it; the outside decoder only has to refuse.
void Ch10Test::refusals()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, error);
    QFETCH(int, attemptsBefore);

    const ReadBack back = readBack(file);
    QCOMPARE(back.error, error);
    QCOMPARE(back.attempts.size(), attemptsBefore);

    // The decoder written apart from this one refuses the file too.
    QFile copy(path("refused.ch10"));
    QVERIFY(copy.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(copy.write(file), file.size());
    // Closing writes out what QFile still buffers, so the decoder process sees the complete file.
    copy.close();
    QString outsideError;
    // An empty object stands for failure, whatever the reason. The prefix checked next shows that
    // the decoder itself refused the file, and not that Python was missing or the script broke
    // off.
    QVERIFY(decodeOutside(copy.fileName(), outsideError).isEmpty());
    QVERIFY2(outsideError.startsWith("ch10decode: "), qPrintable(outsideError));
}

// Runs on a core application, which is enough for the QProcess behind decodeOutside() and needs no
// display.
QTEST_GUILESS_MAIN(Ch10Test)
#include "tst_ch10.moc"
