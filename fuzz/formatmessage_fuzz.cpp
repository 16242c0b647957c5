// SPDX-License-Identifier: Apache-2.0
// Formats arbitrary records as the window's panes show them, with the simulated
// library's texts, and reads the text back: every line is one piece the record asks for, in
// the pane's order, showing the record's values; the data words are the record's own, at most
// the 32 it has room for, eight to a line. The sanitizers watch every read of the record.
#include "mainwindow.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void fail(const char *what, const QString &text)
{
    std::fprintf(stderr, "formatMessage: %s in\n%s\n", what, qPrintable(text));
    std::abort();
}

QString hex4(uint16_t word)
{
    return QString::asprintf("%04X", word);
}

// "XXXX --> RT-T/R-SA-WC" of a command word, split at its fixed bit positions.
QString commandWordText(uint16_t word)
{
    return QString::asprintf("%04X --> %02d-%c-%02d-%02d", word, word >> 11,
                             (word & 0x0400) ? 'T' : 'R', word >> 5 & 0x1F, word & 0x1F);
}

// The lines after the head line, each split into its piece ("CMD1", "DATA", "ERROR", or ""
// for a data continuation line) and the rest of the line.
struct Piece {
    QString name;
    QString rest;
};

QList<Piece> pieces(const QStringList &lines, const QString &text)
{
    static const QRegularExpression piece(QStringLiteral(
        "^(?:            (CMD1|CMD2|STA1|STA2|DATA) |                 | ERROR: )(.*)$"));
    QList<Piece> result;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = piece.match(lines[i]);
        if (!match.hasMatch())
            fail("line of no known piece", text);
        const bool error = lines[i].startsWith(QLatin1String(" ERROR: "));
        result.append({error ? QStringLiteral("ERROR") : match.captured(1), match.captured(2)});
    }
    return result;
}

// The data words of the DATA line and its continuation lines, from `at` on; moves `at` past
// them. Every line but the last holds eight words.
QStringList dataWords(const QList<Piece> &list, qsizetype &at, const QString &text)
{
    QStringList words;
    if (at == list.size() || list[at].name != QLatin1String("DATA"))
        return words;
    do {
        if (words.size() % 8 != 0)
            fail("data line of fewer than eight words before another", text);
        const QString &rest = list[at].rest;
        if (rest.size() % 6 != 0)
            fail("data words not four digits and two spaces each", text);
        for (qsizetype i = 0; i < rest.size(); i += 6) {
            if (rest.mid(i + 4, 2) != QLatin1String("  "))
                fail("data words not four digits and two spaces each", text);
            words.append(rest.mid(i, 4));
        }
        if (rest.size() > 8 * 6)
            fail("data line of more than eight words", text);
        ++at;
    } while (at < list.size() && list[at].name.isEmpty());
    return words;
}

void checkText(const MSGSTRUCT &msg, const QString &text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    const QString head = QString::asprintf("TIME = %08uus    BUS %c   TYPE%u: ",
                                           uint32_t(msg.timeTag) * 2,
                                           (msg.blockStatus & SK_BSW_BUS_B) ? 'B' : 'A',
                                           msg.msgType)
        + QString::fromUtf8(skGetMsgTypeText(msg.msgType)) + QLatin1Char(' ');
    if (lines[0] != head)
        fail("head line does not show time, bus and type", text);

    const QList<Piece> list = pieces(lines, text);
    qsizetype at = 0;
    const auto take = [&](const char *name, const QString &rest) {
        if (at == list.size() || list[at].name != QLatin1String(name) || list[at].rest != rest)
            fail(name, text);
        ++at;
    };
    take("CMD1", commandWordText(msg.cmdWord1) + QStringLiteral("\tBSW ") + hex4(msg.blockStatus)
                     + QLatin1Char(' '));
    if (msg.cmdWord2Valid)
        take("CMD2", commandWordText(msg.cmdWord2));

    // The RT's status word comes first when it transmits or the control word asks for it.
    const bool statusFirst = (msg.cmdWord1 & 0x0400) || (msg.bcControlWord & 0x0001);
    if (msg.statusWord1Valid && statusFirst)
        take("STA1", hex4(msg.statusWord1));
    const QStringList words = dataWords(list, at, text);
    const qsizetype expectedWords = std::min<qsizetype>(msg.dataWordCount, SK_MSG_MAX_WORDS);
    if (words.size() != expectedWords)
        fail("data word count", text);
    for (qsizetype i = 0; i < expectedWords; ++i)
        if (words[i] != hex4(msg.dataWords[i]))
            fail("data word value", text);
    if (msg.statusWord1Valid && !statusFirst)
        take("STA1", hex4(msg.statusWord1));
    if (msg.statusWord2Valid)
        take("STA2", hex4(msg.statusWord2));
    if (msg.blockStatus & SK_BSW_ERROR_MASK) {
        const char *error = skGetBlkStatusText(SK_MODE_BC, msg.blockStatus);
        if (!error)
            fail("library has no text for an error bit", text);
        take("ERROR", QString::fromUtf8(error));
    }
    if (at != list.size())
        fail("piece the record does not ask for", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The input is the record's first bytes; the rest stay zero (run with -max_len=100).
    MSGSTRUCT record {};
    std::memcpy(&record, data, std::min(size, sizeof record));
    checkText(record, MainWindow::formatMessage(record));
    return 0;
}
