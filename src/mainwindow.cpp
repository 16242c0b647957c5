// SPDX-License-Identifier: Apache-2.0
// mainwindow.cpp - the bus controller window: its button handlers, which build, run, stop and
// free the schedule and write data blocks, the close guard and the message formatter.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <utility>

namespace {

constexpr uint32_t kMajorFrame = 100;
constexpr uint32_t kMajorFrameTime = 1000;  // 100 us units: one pass every 100 ms
constexpr uint32_t kHostBufferWords = 32768;
constexpr int kBlockWords = SK_MSG_MAX_WORDS;

// Sets the enabled flag of each control in the order given: each state change of the window
// touches a fixed list of controls in a fixed order.
void setControlsEnabled(std::initializer_list<std::pair<QWidget *, bool>> controls)
{
    for (const auto &[control, enabled] : controls)
        control->setEnabled(enabled);
}

// A text handed out by the library: NUL-terminated UTF-8, or null for none.
QString libraryText(const char *text)
{
    return QString::fromUtf8(text);
}

// The library's error text for `status`, read into a 250-byte buffer: up to its first NUL, or
// all 250 bytes when the library wrote no NUL.
QString errorText(int16_t status)
{
    char text[250] = {};
    skGetErrorText(status, text, sizeof text);
    return QString::fromUtf8(text, static_cast<qsizetype>(qstrnlen(text, sizeof text)));
}

// Appends a word as four upper-case hex digits. The formatter runs for every transfer, so it
// appends in place rather than building a string per word.
void appendHex4(QString &text, uint16_t word)
{
    static const char digits[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4)
        text += QLatin1Char(digits[(word >> shift) & 0xF]);
}

// Appends "CMD1 0820 --> 01-R-01-00" for a command word as the library splits it; *trBit
// gets the T/R bit.
void appendCommandWord(QString &text, QLatin1String name, uint16_t cmdWord, uint16_t *trBit)
{
    uint16_t rtAddr = 0;
    uint16_t subAddr = 0;
    uint16_t wordCount = 0;
    *trBit = 0;
    skCmdWordParse(cmdWord, &rtAddr, trBit, &subAddr, &wordCount);
    char split[100];
    std::snprintf(split, sizeof split, "%02d-%c-%02d-%02d", rtAddr, *trBit == 0 ? 'R' : 'T',
                  subAddr, wordCount);
    text += name;
    appendHex4(text, cmdWord);
    text += QLatin1String(" --> ");
    text += QLatin1String(split);
}

enum class WordParse { Ok, NotANumber, OutOfRange };

// Reads a decimal 16-bit word as typed by the operator: surrounding spaces and a sign are
// allowed, any other text is not a number, and any integer outside 0-65535 is out of range
// however many digits it has.
WordParse parseWord(const QString &typed, uint16_t *word)
{
    static const QRegularExpression decimal(QStringLiteral("^([+-]?)0*([0-9]+)$"));
    const QRegularExpressionMatch match = decimal.match(typed.trimmed());
    if (!match.hasMatch())
        return WordParse::NotANumber;
    const QString digits = match.captured(2);
    const bool negative = match.captured(1) == QLatin1String("-");
    if (digits.size() > 5 || (negative && digits != QLatin1String("0")))
        return WordParse::OutOfRange;
    const uint value = digits.toUInt();
    if (value > 0xFFFF)
        return WordParse::OutOfRange;
    *word = static_cast<uint16_t>(value);
    return WordParse::Ok;
}

} // namespace

// The first schedule set-up call that failed: the library operation and its status.
struct MainWindow::FailedCall
{
    const char *operation = nullptr;
    int16_t status = SK_OK;

    // Records a failing status; returns whether the call succeeded.
    bool succeeded(const char *name, int16_t result)
    {
        if (result == SK_OK)
            return true;
        operation = name;
        status = result;
        return false;
    }
};

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent),
      msgDefs{{1, 0, 1, 0}, {1, 1, 2, 0}, {3, 0, 3, 0}, {3, 1, 4, 0}},
      ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    connect(&msgThread, SIGNAL(NewHbufMsgAvlbl(int,MSGSTRUCT)),
            this, SLOT(ProcessNewHbufMsgAvlbl(int,MSGSTRUCT)));

    setControlsEnabled({{ui->pushButton_FreeChannel, false},
                        {ui->pushButton_InitBC, true},
                        {ui->pushButton_StopBC, false},
                        {ui->pushButton_StartBC, false},
                        {ui->pushButton_Write, false},
                        {ui->radioButton_BusA, true},
                        {ui->radioButton_BusB, true},
                        {ui->checkBox_Retry, true}});
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::on_pushButton_InitBC_clicked()
{
    devNum = ui->comboBox_LDN->currentIndex();
    const int16_t dev = static_cast<int16_t>(devNum);

    if (skInitialize(dev, 0, SK_MODE_BC, 0, 0, 0) != SK_OK) {
        showFailure(QStringLiteral("Init BC"), QStringLiteral("skInitialize Failed"));
        return;
    }

    // A schedule that is only partly built must not be reported as ready: give the channel back
    // and stay Idle, so the operator can correct the cause and initialise again.
    FailedCall failure;
    if (!buildSchedule(failure)) {
        const QString reason = errorText(failure.status);
        skFree(dev);
        showFailure(QStringLiteral("Init BC"),
                    QString::fromLatin1(failure.operation) + QStringLiteral(" Failed: ") + reason);
        return;
    }

    setControlsEnabled({{ui->pushButton_StartBC, true},
                        {ui->pushButton_FreeChannel, true},
                        {ui->pushButton_InitBC, false},
                        {ui->pushButton_StopBC, false},
                        {ui->pushButton_Write, false},
                        {ui->radioButton_BusA, false},
                        {ui->radioButton_BusB, false},
                        {ui->checkBox_Retry, false}});
}

// Builds the fixed schedule on the initialised channel: data blocks 1-4, the four messages each
// with the opcode that executes it, opcodes 100 and 101 calling minor frames 1 and 2, the minor
// frames, major frame 100 and the host buffer. Stops at the first failing call.
bool MainWindow::buildSchedule(FailedCall &failure)
{
    const int16_t dev = static_cast<int16_t>(devNum);

    // Blocks 1 and 2 start as 1, 2, 3, 4 repeated; blocks 3 and 4 as 0 to 31.
    uint16_t data[kBlockWords];
    for (uint32_t block = 1; block <= 4; ++block) {
        for (int i = 0; i < kBlockWords; ++i)
            data[i] = static_cast<uint16_t>(block <= 2 ? i % 4 + 1 : i);
        if (!failure.succeeded("skBCDataBlkCreate",
                               skBCDataBlkCreate(dev, block, kBlockWords, data, kBlockWords)))
            return false;
    }

    uint32_t options = ui->radioButton_BusA->isChecked() ? SK_MSG_BUS_A : 0;
    if (ui->checkBox_Retry->isChecked()) {
        if (!failure.succeeded("skBCConfigRetry", skBCConfigRetry(dev, 1, 1, 1, 0)))
            return false;
        options |= SK_MSG_RETRY;
    }

    for (uint32_t msgNum = 0; msgNum < 4; ++msgNum) {
        const MsgDef &def = msgDefs[msgNum];
        const uint32_t id = msgNum + 1;  // message, its data block and its opcode share the id
        const bool ok = def.trBit == 0
            ? failure.succeeded("skBCMsgCreateBCtoRT",
                                skBCMsgCreateBCtoRT(dev, id, id, def.rtAddr, def.subAddr,
                                                    def.wordCount, 0, options))
            : failure.succeeded("skBCMsgCreateRTtoBC",
                                skBCMsgCreateRTtoBC(dev, id, id, def.rtAddr, def.subAddr,
                                                    def.wordCount, 0, options));
        if (!ok
            || !failure.succeeded("skBCOpCodeCreate",
                                  skBCOpCodeCreate(dev, id, SK_OPCODE_MESSAGE,
                                                   SK_CONDITION_ALWAYS, id, 0, 0)))
            return false;
    }

    // Opcodes 100 and 101 name minor frames 1 and 2 before those exist.
    for (uint32_t frame = 1; frame <= 2; ++frame)
        if (!failure.succeeded("skBCOpCodeCreate",
                               skBCOpCodeCreate(dev, 99 + frame, SK_OPCODE_CALL_FRAME,
                                                SK_CONDITION_ALWAYS, frame, 0, 0)))
            return false;

    const uint16_t minorFrame1[2] = {1, 2};
    const uint16_t minorFrame2[2] = {3, 4};
    const uint16_t majorFrame[2] = {100, 101};
    return failure.succeeded("skBCFrameCreate",
                             skBCFrameCreate(dev, 1, SK_FRAME_MINOR, minorFrame1, 2, 0, 0))
        && failure.succeeded("skBCFrameCreate",
                             skBCFrameCreate(dev, 2, SK_FRAME_MINOR, minorFrame2, 2, 0, 0))
        && failure.succeeded("skBCFrameCreate",
                             skBCFrameCreate(dev, kMajorFrame, SK_FRAME_MAJOR, majorFrame, 2,
                                             kMajorFrameTime, 0))
        && failure.succeeded("skBCInstallHBuf", skBCInstallHBuf(dev, kHostBufferWords));
}

void MainWindow::ProcessNewHbufMsgAvlbl(int msgNum, MSGSTRUCT strMsg)
{
    QTextEdit *const panes[] = {ui->textEdit_Msg1, ui->textEdit_Msg2, ui->textEdit_Msg3,
                                ui->textEdit_Msg4};
    if (msgNum < 0 || msgNum >= 4)
        return;
    QTextEdit *pane = panes[msgNum];
    // The document lays the new text out once, when the edit block ends. A block layout drops
    // the glyphs it shaped unless its cache is on, and the repaint that follows would then shape
    // the same text again: a fifth of the cost of an update, four times every 100 ms.
    QTextCursor edit(pane->document());
    edit.beginEditBlock();
    pane->clear();
    const QString text = formatMessage(strMsg);
    pane->moveCursor(QTextCursor::End);
    pane->insertPlainText(text);
    for (QTextBlock block = pane->document()->begin(); block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
    edit.endEditBlock();
}

void MainWindow::on_pushButton_StartBC_clicked()
{
    const int16_t status = skBCStart(static_cast<int16_t>(devNum), kMajorFrame, -1);
    if (status != SK_OK) {
        showFailure(QStringLiteral("Start BC"),
                    QStringLiteral("BCStart Failed: ") + errorText(status));
        return;
    }

    setControlsEnabled({{ui->pushButton_StopBC, true},
                        {ui->pushButton_Write, true},
                        {ui->pushButton_StartBC, false},
                        {ui->pushButton_FreeChannel, false}});
    msgThread.setMainWindow(this);
    msgThread.stopRequested.store(false, std::memory_order_release);
    msgThread.start(QThread::InheritPriority);
}

void MainWindow::on_pushButton_StopBC_clicked()
{
    msgThread.stopRequested.store(true, std::memory_order_release);
    // The monitor checks the request once per pass: one read and at most a 1 ms sleep. The spin
    // yields, so that a monitor woken on this thread's CPU runs at once rather than after the
    // rest of its time slice (which made the last pass 2-4 ms instead of 1).
    while (!msgThread.isStopped())
        QThread::yieldCurrentThread();
    // Let run() return too, so that the next Start always starts a fresh monitor.
    msgThread.wait();

    if (skBCStop(static_cast<int16_t>(devNum)) != SK_OK) {
        showFailure(QStringLiteral("Stop BC"), QStringLiteral("BCStop Failed"));
        return;
    }
    setControlsEnabled({{ui->pushButton_StopBC, false},
                        {ui->pushButton_StartBC, true},
                        {ui->pushButton_FreeChannel, true},
                        {ui->pushButton_Write, false}});
}

void MainWindow::on_pushButton_FreeChannel_clicked()
{
    if (skFree(static_cast<int16_t>(devNum)) != SK_OK) {
        showFailure(QStringLiteral("Free Channel"), QStringLiteral("skFree Failed"));
        return;
    }
    setControlsEnabled({{ui->pushButton_FreeChannel, false},
                        {ui->pushButton_InitBC, true},
                        {ui->pushButton_StopBC, false},
                        {ui->pushButton_StartBC, false},
                        {ui->radioButton_BusA, true},
                        {ui->radioButton_BusB, true},
                        {ui->checkBox_Retry, true}});
}

void MainWindow::on_pushButton_Write_clicked()
{
    const int16_t block = ui->comboBox_MsgSelect->currentIndex() == 0 ? 1 : 3;

    uint16_t value = 0;
    switch (parseWord(ui->lineEdit_DataToWrite->text(), &value)) {
    case WordParse::NotANumber:
        showFailure(QStringLiteral("Write"), QStringLiteral("Value is not a number!"));
        return;
    case WordParse::OutOfRange:
        showFailure(QStringLiteral("Write"), QStringLiteral("Value out of range!"));
        return;
    case WordParse::Ok:
        break;
    }

    uint16_t data[kBlockWords];
    std::fill(std::begin(data), std::end(data), value);
    if (skBCDataBlkWrite(static_cast<int16_t>(devNum), block, data, kBlockWords, 0) != SK_OK)
        showFailure(QStringLiteral("Write"), QStringLiteral("skBCDataBlkWrite Failed"));
}

QString MainWindow::formatMessage(const MSGSTRUCT &msg)
{
    const QLatin1String lineStart("\n            ");  // 12 spaces
    const QLatin1String dataContinuation("\n                 ");  // 17 spaces

    QString text;
    text.reserve(512);  // a 32-word transfer with its error text fits without growing
    text += QLatin1String("TIME = ");
    text += QString::number(uint32_t(msg.timeTag) * 2).rightJustified(8, QLatin1Char('0'));
    text += QLatin1String("us    BUS ");
    text += QLatin1Char((msg.blockStatus & SK_BSW_BUS_B) ? 'B' : 'A');
    text += QLatin1String("   TYPE");
    text += QString::number(msg.msgType);
    text += QLatin1String(": ");
    text += libraryText(skGetMsgTypeText(msg.msgType));
    text += QLatin1Char(' ');

    uint16_t trBit1 = 0;
    text += lineStart;
    appendCommandWord(text, QLatin1String("CMD1 "), msg.cmdWord1, &trBit1);
    text += QLatin1String("\tBSW ");
    appendHex4(text, msg.blockStatus);
    text += QLatin1Char(' ');

    if (msg.cmdWord2Valid != 0) {
        uint16_t trBit2 = 0;
        text += lineStart;
        appendCommandWord(text, QLatin1String("CMD2 "), msg.cmdWord2, &trBit2);
    }

    // The RT's status word goes before the data when the RT transmits or the BC control word
    // asks for it, after the data otherwise.
    const bool statusBeforeData = trBit1 == 1 || (msg.bcControlWord & 0x0001) != 0;
    const auto appendStatusWord1 = [&] {
        if (msg.statusWord1Valid != 0) {
            text += lineStart;
            text += QLatin1String("STA1 ");
            appendHex4(text, msg.statusWord1);
        }
    };
    if (statusBeforeData)
        appendStatusWord1();

    // The record holds at most 32 data words, whatever its count says.
    const int dataWords = std::min<int>(msg.dataWordCount, SK_MSG_MAX_WORDS);
    for (int i = 0; i < dataWords; ++i) {
        if (i == 0) {
            text += lineStart;
            text += QLatin1String("DATA ");
        }
        appendHex4(text, msg.dataWords[i]);
        text += QLatin1String("  ");
        if (i % 8 == 7)
            text += dataContinuation;
    }

    if (!statusBeforeData)
        appendStatusWord1();
    if (msg.statusWord2Valid != 0) {
        text += lineStart;
        text += QLatin1String("STA2 ");
        appendHex4(text, msg.statusWord2);
    }
    if ((msg.blockStatus & SK_BSW_ERROR_MASK) != 0) {
        text += QLatin1String("\n ERROR: ");
        text += libraryText(skGetBlkStatusText(SK_MODE_BC, msg.blockStatus));
    }
    return text;
}

// The channel is held from a successful Init until a successful Free; "Initialize BC" is
// disabled exactly then.
bool MainWindow::channelInUse() const
{
    return !ui->pushButton_InitBC->isEnabled();
}

// Every failure is reported the same way: a modal critical box with one OK button and, unlike
// QMessageBox::critical(), no default button.
void MainWindow::showFailure(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, this);
    box.exec();
}

void MainWindow::showCloseRefusal()
{
    showFailure(QStringLiteral("Close"),
                QStringLiteral("Cannot close application while channel is in use. "
                               "Free the channel and retry."));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (channelInUse()) {
        showCloseRefusal();
        event->ignore();
    }
}

void MainWindow::on_pushButton_Close_clicked()
{
    if (channelInUse())
        showCloseRefusal();
    else
        close();
}
