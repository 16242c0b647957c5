// SPDX-License-Identifier: Apache-2.0
// The text of a read-out pane for one decoded transfer, compared letter for letter.
#include "mainwindow.h"

#include <QtTest>

namespace {

// Read from the top bit, a command word holds five bits of address, the transmit bit, five bits of
// subaddress and five of word count: 0x1860 is 00011 0 00011 00000. The count field is 0 in both
// constants, so the number of printed data words must come from dataWordCount.
constexpr uint16_t kRt3ReceiveSa3 = 0x1860;   // 03-R-03-00
constexpr uint16_t kRt1TransmitSa2 = 0x0C40;  // 01-T-02-00

const QString line = QStringLiteral("\n            ");        // 12 spaces
// Twelve spaces plus the five characters of "DATA " make 17, so continued data words line up under
// the first one.
const QString more = QStringLiteral("\n                 ");    // 17 spaces

// Whatever is not set here stays zero: the block status prints as BSW 0000 on bus A, and no status
// or second command word is printed until a test sets its valid flag.
MSGSTRUCT record(uint16_t cmdWord1, uint16_t dataWordCount)
{
    MSGSTRUCT msg{};
    msg.msgType = SK_TYPE_BC_TO_RT;
    msg.timeTag = 500;
    msg.cmdWord1 = cmdWord1;
    msg.dataWordCount = dataWordCount;
    for (int i = 0; i < SK_MSG_MAX_WORDS; ++i)
        msg.dataWords[i] = static_cast<uint16_t>(i);
    return msg;
}

// Works on its own copy and sets the valid flag together with the word, since the word alone is
// not printed.
MSGSTRUCT withStatus1(MSGSTRUCT msg, uint16_t word)
{
    msg.statusWord1 = word;
    msg.statusWord1Valid = 1;
    return msg;
}

// "DATA" followed by words first..last of the 0, 1, 2 ... pattern, eight to a line.
QString dataLines(int count)
{
    QString text;
    for (int i = 0; i < count; ++i) {
        if (i == 0)
            text += line + "DATA ";
        text += QString::asprintf("%04X  ", i);
        // The break follows every eighth word, even when it is the last: a count of 8 ends in an
        // empty continuation line, 9 puts 0008 on it, and 0 yields no text at all.
        if (i % 8 == 7)
            text += more;
    }
    return text;
}

// One time tag step prints as two microseconds, so the 500 set by record() becomes 1000.
const QString head1000 = QStringLiteral("TIME = 00001000us    BUS A   TYPE1: BC to RT ");
// Must stay below the definition of line, because constants in one source file are initialised in
// order and this one copies its text.
const QString receiveCmd = line + "CMD1 1860 --> 03-R-03-00\tBSW 0000 ";

} // namespace

class TestFormatMessage : public QObject
{
    Q_OBJECT

private slots:
    void format_data();
    void format();
};

void TestFormatMessage::format_data()
{
    QTest::addColumn<MSGSTRUCT>("msg");
    QTest::addColumn<QString>("expected");

    // Type 0 has no name, which leaves two adjacent spaces after the colon.
    QTest::newRow("empty record")
        << MSGSTRUCT{}
        << QString("TIME = 00000000us    BUS A   TYPE0:  " + line
                   + "CMD1 0000 --> 00-R-00-00\tBSW 0000 ");

    // Spelled out without dataLines(), so the breaks after 0007, 000F, 0017 and 001F are checked
    // independently of that helper.
    QTest::newRow("32 words, status after data")
        << withStatus1(record(kRt3ReceiveSa3, 32), 0x1800)
        << QString(head1000 + receiveCmd + line + "DATA 0000  0001  0002  0003  0004  0005  "
                   "0006  0007  " + more + "0008  0009  000A  000B  000C  000D  000E  000F  "
                   + more + "0010  0011  0012  0013  0014  0015  0016  0017  " + more
                   + "0018  0019  001A  001B  001C  001D  001E  001F  " + more + line
                   + "STA1 1800");

    QTest::newRow("no data words")
        << withStatus1(record(kRt3ReceiveSa3, 0), 0x1800)
        << QString(head1000 + receiveCmd + line + "STA1 1800");

    QTest::newRow("9 data words")
        << withStatus1(record(kRt3ReceiveSa3, 9), 0x1800)
        << QString(head1000 + receiveCmd + dataLines(9) + line + "STA1 1800");

    QTest::newRow("8 data words end with a blank line")
        << record(kRt3ReceiveSa3, 8)
        << QString(head1000 + receiveCmd + line + "DATA 0000  0001  0002  0003  0004  0005  "
                   "0006  0007  " + more);

    // The record holds 32 words, so a count of 65535 must not carry the formatter past the array.
    QTest::newRow("count above 32 prints the 32 held")
        << record(kRt3ReceiveSa3, 0xFFFF)
        << QString(head1000 + receiveCmd + dataLines(32));

    MSGSTRUCT transmit = withStatus1(record(kRt1TransmitSa2, 2), 0x0800);
    transmit.msgType = SK_TYPE_RT_TO_BC;
    QTest::newRow("transmit puts status before data")
        << transmit
        << QString("TIME = 00001000us    BUS A   TYPE2: RT to BC " + line
                   + "CMD1 0C40 --> 01-T-02-00\tBSW 0000 " + line + "STA1 0800" + line
                   + "DATA 0000  0001  ");

    // Type and command still say receive; only the control word moves the status line ahead of the
    // data.
    MSGSTRUCT controlBit = withStatus1(record(kRt3ReceiveSa3, 1), 0x1800);
    controlBit.bcControlWord = 0x0081;
    QTest::newRow("control word bit 0 puts status before data")
        << controlBit << QString(head1000 + receiveCmd + line + "STA1 1800" + line + "DATA 0000  ");

    // The word is nonzero but its valid flag stays 0, so the flag alone must decide.
    MSGSTRUCT noStatus = record(kRt1TransmitSa2, 1);
    noStatus.msgType = SK_TYPE_RT_TO_BC;
    noStatus.statusWord1 = 0x0800;
    QTest::newRow("invalid status word is not printed")
        << noStatus
        << QString("TIME = 00001000us    BUS A   TYPE2: RT to BC " + line
                   + "CMD1 0C40 --> 01-T-02-00\tBSW 0000 " + line + "DATA 0000  ");

    // The type stays BC to RT, so the second command and status lines depend on their own valid
    // flags. Only the first command line carries the block status.
    MSGSTRUCT rtToRt = withStatus1(record(kRt3ReceiveSa3, 1), 0x1800);
    rtToRt.cmdWord2 = kRt1TransmitSa2;
    rtToRt.cmdWord2Valid = 1;
    rtToRt.statusWord2 = 0x0800;
    rtToRt.statusWord2Valid = 1;
    QTest::newRow("second command and status word")
        << rtToRt
        << QString(head1000 + receiveCmd + line + "CMD2 0C40 --> 01-T-02-00" + line
                   + "DATA 0000  " + line + "STA1 1800" + line + "STA2 0800");

    MSGSTRUCT busB = record(kRt3ReceiveSa3, 0);
    busB.blockStatus = SK_BSW_BUS_B;
    QTest::newRow("bus B is no error")
        << busB
        << QString("TIME = 00001000us    BUS B   TYPE1: BC to RT " + line
                   + "CMD1 1860 --> 03-R-03-00\tBSW 2000 ");

    // The error line comes last and is indented by one space, not by the twelve of the other
    // lines.
    MSGSTRUCT noResponse = record(kRt3ReceiveSa3, 0);
    noResponse.blockStatus = SK_BSW_NO_RESPONSE;
    QTest::newRow("error text")
        << noResponse
        << QString(head1000 + line + "CMD1 1860 --> 03-R-03-00\tBSW 0001 "
                   + "\n ERROR: No response from RT");

    // 65535 doubled is 131070, which no longer fits in 16 bits, so the formatter has to compute
    // the time in a wider type.
    MSGSTRUCT lateTime = record(kRt3ReceiveSa3, 0);
    lateTime.timeTag = 65535;
    QTest::newRow("largest time tag")
        << lateTime
        << QString("TIME = 00131070us    BUS A   TYPE1: BC to RT " + receiveCmd);
}

void TestFormatMessage::format()
{
    QFETCH(MSGSTRUCT, msg);
    QFETCH(QString, expected);
    QCOMPARE(MainWindow::formatMessage(msg), expected);
}

// formatMessage() is called without a window, so no application object is needed.
QTEST_APPLESS_MAIN(TestFormatMessage)
#include "tst_formatmessage.moc"
