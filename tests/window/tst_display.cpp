// SPDX-License-Identifier: Apache-2.0
// The display slot: what a read-out pane holds, shows and offers after a transfer arrives.
#include "mainwindow.h"
#include "windowdriver.h"

#include <QTextEdit>
#include <QtTest>

namespace {

// Every signal of a text edit that tells its observers what changed, with its arguments.
class EditSignals
{
public:
    explicit EditSignals(QTextEdit *edit)
        : textChanged(edit, &QTextEdit::textChanged),
          cursorPositionChanged(edit, &QTextEdit::cursorPositionChanged),
          selectionChanged(edit, &QTextEdit::selectionChanged),
          copyAvailable(edit, &QTextEdit::copyAvailable),
          undoAvailable(edit, &QTextEdit::undoAvailable),
          redoAvailable(edit, &QTextEdit::redoAvailable)
    {
    }

    QList<QList<QList<QVariant>>> emitted() const
    {
        return {textChanged, cursorPositionChanged, selectionChanged, copyAvailable,
                undoAvailable, redoAvailable};
    }

private:
    QSignalSpy textChanged;
    QSignalSpy cursorPositionChanged;
    QSignalSpy selectionChanged;
    QSignalSpy copyAvailable;
    QSignalSpy undoAvailable;
    QSignalSpy redoAvailable;
};

// What a text edit holds and offers the operator: its text, cursor and undo history.
struct EditState
{
    QString text;
    int position;
    int anchor;
    bool undoAvailable;
    bool redoAvailable;
    bool modified;

    bool operator==(const EditState &other) const
    {
        return text == other.text && position == other.position && anchor == other.anchor
            && undoAvailable == other.undoAvailable && redoAvailable == other.redoAvailable
            && modified == other.modified;
    }
};

EditState stateOf(const QTextEdit *edit)
{
    const QTextCursor cursor = edit->textCursor();
    const QTextDocument *document = edit->document();
    return {edit->toPlainText(),         cursor.position(),
            cursor.anchor(),             document->isUndoAvailable(),
            document->isRedoAvailable(), document->isModified()};
}

char *toString(const EditState &state)
{
    return QTest::toString(QStringLiteral("text %1 chars, cursor %2, anchor %3, undo %4, "
                                          "redo %5, modified %6")
                               .arg(state.text.size())
                               .arg(state.position)
                               .arg(state.anchor)
                               .arg(state.undoAvailable)
                               .arg(state.redoAvailable)
                               .arg(state.modified));
}

// Hands a transfer to the window's display slot, as the monitor's signal does.
void showTransfer(MainWindow &window, int msgNum, const MSGSTRUCT &msg)
{
    QVERIFY(QMetaObject::invokeMethod(&window, "ProcessNewHbufMsgAvlbl", Qt::DirectConnection,
                                      Q_ARG(int, msgNum), Q_ARG(MSGSTRUCT, msg)));
}

// A plain text edit's way to show a new text: clear, cursor to the end, insert as plain text.
void replaceText(QTextEdit *edit, const QString &text)
{
    edit->clear();
    edit->moveCursor(QTextCursor::End);
    edit->insertPlainText(text);
}

MSGSTRUCT transfer(uint16_t msgType, uint16_t cmdWord1, uint16_t dataWordCount)
{
    MSGSTRUCT msg{};
    msg.msgType = msgType;
    msg.blockStatus = SK_BSW_END_OF_MSG;
    msg.timeTag = 12345;
    msg.cmdWord1 = cmdWord1;
    msg.statusWord1 = cmdWord1 & 0xF800;
    msg.statusWord1Valid = 1;
    msg.dataWordCount = dataWordCount;
    for (int i = 0; i < SK_MSG_MAX_WORDS; ++i)
        msg.dataWords[i] = static_cast<uint16_t>(0x1111 * (i % 16));
    return msg;
}

} // namespace

class TestDisplay : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void paneShowsTransfer_data();
    void paneShowsTransfer();
};

void TestDisplay::init()
{
    failOnLostSlots();
}

void TestDisplay::paneShowsTransfer_data()
{
    QTest::addColumn<int>("msgNum");
    QTest::addColumn<MSGSTRUCT>("msg");

    QTest::newRow("Msg 1, 32 words") << 0 << transfer(SK_TYPE_BC_TO_RT, 0x0820, 32);
    QTest::newRow("Msg 2, 32 words, status first") << 1 << transfer(SK_TYPE_RT_TO_BC, 0x0C40, 32);
    QTest::newRow("Msg 3, one word") << 2 << transfer(SK_TYPE_BC_TO_RT, 0x1860, 1);

    MSGSTRUCT noResponse = transfer(SK_TYPE_RT_TO_BC, 0x1C80, 0);
    noResponse.blockStatus |= SK_BSW_NO_RESPONSE | SK_BSW_ERROR | SK_BSW_BUS_B;
    noResponse.statusWord1Valid = 0;
    QTest::newRow("Msg 4, no response") << 3 << noResponse;

    QTest::newRow("Msg 1, empty record") << 0 << MSGSTRUCT{};
}

// A pane shows the formatter's text of the latest transfer, and to the operator it is the text
// edit it always was: the same cursor, undo history, signals and pixels as a plain text edit
// given the same text.
void TestDisplay::paneShowsTransfer()
{
    QFETCH(int, msgNum);
    QFETCH(MSGSTRUCT, msg);

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTextEdit *msgPane = pane(window, msgNum);
    QTextEdit reference(msgPane->parentWidget());
    reference.setGeometry(msgPane->geometry());
    reference.show();

    // The pane already shows an earlier transfer, which the new one replaces.
    const MSGSTRUCT earlier = transfer(SK_TYPE_BC_TO_RT, 0x0820, 32);
    showTransfer(window, msgNum, earlier);
    replaceText(&reference, MainWindow::formatMessage(earlier));

    EditSignals paneSignals(msgPane);
    EditSignals referenceSignals(&reference);
    showTransfer(window, msgNum, msg);
    replaceText(&reference, MainWindow::formatMessage(msg));

    QCOMPARE(msgPane->toPlainText(), MainWindow::formatMessage(msg));
    QCOMPARE(stateOf(msgPane), stateOf(&reference));
    QCOMPARE(paneSignals.emitted(), referenceSignals.emitted());
    QCOMPARE(msgPane->grab().toImage(), reference.grab().toImage());

    // Ctrl+Z takes the new text away in one step, and redo brings it back.
    msgPane->undo();
    reference.undo();
    QCOMPARE(stateOf(msgPane), stateOf(&reference));
    QVERIFY(msgPane->toPlainText().isEmpty());
    msgPane->redo();
    reference.redo();
    QCOMPARE(stateOf(msgPane), stateOf(&reference));
}

QTEST_MAIN(TestDisplay)
#include "tst_display.moc"
