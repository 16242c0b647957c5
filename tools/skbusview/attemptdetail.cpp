// SPDX-License-Identifier: Apache-2.0
// attemptdetail.cpp - one attempt as the text of the detail pane.
#include "attemptdetail.h"

#include "attempttablemodel.h"

#include "formats.h"
#include "words.h"
#include "attempttext.h"

using namespace analyzer;
using namespace sksim::tap;

namespace {

// "CMD  1860" / "DATA 0001 0002 ..." lines: a new line at every change of kind and after
// eight data words; a bad word marked "*", a late one "+".
QString wordLines(const Attempt &a)
{
    QString text;
    QString kind;
    int onLine = 0;
    // The second bound keeps the index inside words even if wordCount claims more than the array
    // holds.
    for (int i = 0; i < a.wordCount && i < kMaxAttemptWords; ++i) {
        const WordRole role = wordRole(a, unsigned(i));
        const QString wordKind = role == WordRole::Command  ? "CMD"
                                 : role == WordRole::Status ? "STA"
                                                            : "DATA";
        // kind starts empty, so the first word opens a line without a special case. A command
        // followed by nine data words gives a CMD line, a DATA line of eight and a line with the
        // ninth.
        if (wordKind != kind || onLine == 8) {
            if (!text.isEmpty())
                text += '\n';
            // The six spaces match the width of a label, two spaces and four padded characters, so
            // continued data stays in its columns.
            text += (wordKind == kind ? QString(6, ' ') : QString("  %1").arg(wordKind, -4));
            kind = wordKind;
            onLine = 0;
        }
        // A word that is both bad and late shows as bad. The mark takes one character even when
        // blank, which keeps the columns aligned.
        const char mark = i == a.badWordIndex ? '*' : isLateWord(a, unsigned(i)) ? '+' : ' ';
        text += QString::asprintf(" %04X%c", a.words[i], mark);
        ++onLine;
    }
    return text;
}

// "Command 1C89  03-T-04-09   RT 3 transmit, subaddress 4, 9 data words"
QString commandLine(const QString &title, uint16_t command)
{
    // For a mode command this field is the mode code. Otherwise the standard lets a field of 0
    // stand for 32 words, so the text takes its number from commandDataWords and not from here.
    const uint16_t count = commandWordCount(command);
    const QString what = isModeCommand(command)
                             ? QString("mode code %1: %2").arg(count).arg(modeCodeName(count))
                             : QString("subaddress %1, %2 data words")
                                   .arg(commandSubaddress(command))
                                   .arg(mil1553::commandDataWords(command));
    return QString("%1 %2  %3   RT %4 %5, %6")
        .arg(title, hexWord(command), QString::fromStdString(commandText(command)))
        .arg(commandRt(command))
        .arg(commandTransmits(command) ? "transmit" : "receive")
        .arg(what);
}

// The status word at `index` bit by bit, under a title naming its RT.
QStringList statusLines(const Attempt &a, uint16_t index, const QString &whose)
{
    // The caller must have checked that index is below wordCount, as statusSection does.
    const uint16_t status = a.words[index];
    const QStringList set = statusBitNames(status);
    QStringList lines;
    // The empty string sets the block off with a blank line. commandRt works on a status word
    // because the RT address sits in the same top five bits as in a command word.
    lines << QString() << QString("Status word %1   RT %2%3%4   set: %5")
                              .arg(hexWord(status))
                              .arg(commandRt(status))
                              .arg(whose.isEmpty() ? QString() : " (" + whose + ")")
                              .arg(isLateWord(a, index) ? QString(", late") : QString())
                              .arg(set.isEmpty() ? QString("none") : set.join(", "));
    // Every titled bit gets a line, set or not, so the block keeps its shape from one attempt to
    // the next. The width of -32 pads the titles on the right and lines up the 0s and 1s.
    for (const mil1553::StatusBit &bit : mil1553::kStatusBitTitles)
        lines << QString("  %1 %2").arg(QString::fromLatin1(bit.title), -32).arg(status & bit.mask ? 1 : 0);
    return lines;
}

// What the attempt is: when and where it ran, its format and its command words.
void identityLines(const Attempt &a, QStringList &lines)
{
    // Time comes from attemptStartNs. Bus time comes from startUs, which is multiplied by 1000
    // because secondsText takes nanoseconds: 1500000 becomes "1.500000".
    lines << QString("Time %1 s   Channel %2   Bus %3   Transfer %4")
                 .arg(secondsText(attemptStartNs(a)))
                 .arg(a.channel)
                 .arg(QString::fromStdString(busName(a.bus)))
                 .arg(a.transfer)
          << QString("Bus time %1 s   Pass %2 +%3 \u00B5s")
                 .arg(secondsText(a.startUs * 1000))
                 .arg(a.pass)
                 .arg(a.startUs - a.passStartUs);
    // A length of 0 means there is no minor frame to tell of. With a pass start of 1000, a frame
    // start of 21000 and an attempt start of 21350, the line says +20000 and 350 into it.
    if (a.minorFrameUs > 0)
        lines << QString("Minor frame at pass +%1 \u00B5s, %2 \u00B5s long; this attempt %3 \u00B5s into it")
                     .arg(a.minorFrameStartUs - a.passStartUs)
                     .arg(a.minorFrameUs)
                     .arg(a.startUs - a.minorFrameStartUs);
    for (const ScheduleMark &mark : kScheduleMarks)
        if (mark.applies(a))
            lines << QString::fromLatin1(mark.title);
    if (a.retry > 0)
        lines << QString("Retry %1 of transfer %2").arg(a.retry).arg(a.transfer);
    // formatText gives null for a type it does not know, and the line is then left out.
    if (const char *format = mil1553::formatText(a.msgType))
        lines << QString("Format   %1").arg(QString::fromLatin1(format));
    if (a.wordCount > 0)
        lines << commandLine("Command", a.words[0]);
    // kNoWord says that there is no separate transmit command; otherwise the value is that
    // command's index in words.
    if (const uint16_t transmitCommand = transmitCommandIndex(a); transmitCommand != kNoWord)
        lines << commandLine("Transmit command", a.words[transmitCommand]);
}

// Response times and gap in the standard's measure, as the table shows them.
void timingLine(const Attempt &a, QStringList &lines)
{
    QStringList timing;
    // Worked out once, since either form of the response text below can end with it.
    const QString outside =
        responseOutsideStandard(a)
            ? QString(" (outside the standard's %1)")
                  .arg(QString::fromStdString(standardResponseRange()))
            : QString();
    // A time of 0 counts as not measured, so the two-value form needs both times to be nonzero.
    if (a.responseTenthsUs && a.secondResponseTenthsUs)
        timing << QString("Response %1 \u00B5s (transmitter), %2 \u00B5s (receiver)%3")
                      .arg(QString::fromStdString(tenthsText(a.responseTenthsUs)),
                           QString::fromStdString(tenthsText(a.secondResponseTenthsUs)), outside);
    else if (a.responseTenthsUs)
        timing << QString("Response %1 \u00B5s%2").arg(responseText(a), outside);
    timing << QString("Duration %1 \u00B5s").arg(a.endUs - a.startUs);
    if (const QString gap = gapText(a); !gap.isEmpty())
        timing << QString("Gap %1 \u00B5s").arg(gap);
    lines << timing.join("   ");
}

// What the bus saw beside the errors, by the attempt's flags.
constexpr struct {
    // Each note is tested on its own, so an attempt with both flags gets both lines.
    uint8_t flag;
    const char *text;
} kFlagNotes[] = {
    {kBcWordCount, "The BC sent a wrong number of data words: the RT took none"},
    {kGarbled, "The command went on the bus while late words of an earlier attempt were there"},
};

// The errors by name, then which words went bad or came late.
void errorLines(const Attempt &a, QStringList &lines)
{
    const QString errors = QString::fromStdString(errorNames(a));
    lines << QString("Errors   %1").arg(errors.isEmpty() ? QString("none") : errors);
    // An index at or past wordCount means that no word was bad. The flag then tells whether the BC
    // sent the word bad or it was received so.
    if (a.badWordIndex < a.wordCount)
        lines << QString(a.flags & kBcWordBad ? "Word %1 sent bad by the BC (marked *)"
                                              : "Word %1 received bad (marked *)")
                     .arg(a.badWordIndex);
    for (const auto &note : kFlagNotes)
        if (a.flags & note.flag)
            lines << QString(note.text);
    // Late words run from lateIndex to the end: with 12 words and a lateIndex of 10 the line says
    // 10 to 11. The comparison in the last argument shows 0 instead of a difference below zero.
    if (a.lateIndex < a.wordCount)
        lines << QString("Words %1 to %2 came after the BC's no-response timeout, until +%3 \u00B5s "
                         "(marked +)")
                     .arg(a.lateIndex)
                     .arg(a.wordCount - 1)
                     .arg(a.lateEndUs > a.startUs ? a.lateEndUs - a.startUs : 0);
}

void wordSection(const Attempt &a, QStringList &lines)
{
    lines << QString() << QString("Words in bus order (%1):").arg(a.wordCount) << wordLines(a);
}

// Each status word bit by bit, or which RT sent none where one was due.
void statusSection(const Attempt &a, QStringList &lines)
{
    const bool rtToRt = isRtToRt(a);
    // RTs do not answer a broadcast command with a status word, so a missing one is not reported
    // below. words[0] is read only if there is a word.
    const bool broadcast = a.wordCount > 0 && mil1553::isBroadcastCommand(a.words[0]);
    const bool hasStatus = a.statusIndex < a.wordCount;
    if (hasStatus)
        lines << statusLines(a, a.statusIndex, rtToRt ? QString("transmitter") : QString());
    // The receiver's missing status is named only if the transmitter's is there. With neither, the
    // single "No status word" line below covers both.
    if (a.secondStatusIndex < a.wordCount)
        lines << statusLines(a, a.secondStatusIndex, QString("receiver"));
    else if (rtToRt && hasStatus && !broadcast)
        lines << QString() << QString("No status word from the receiver");
    if (!hasStatus && a.wordCount > 0 && !broadcast)
        lines << QString() << QString("No status word");
}

// The parts of the detail text, in the order they are shown.
using DetailPart = void (*)(const Attempt &, QStringList &);
// A new section needs a function of this signature and a place in this array; attemptDetailText
// calls them in array order.
constexpr DetailPart kDetailParts[] = {identityLines, timingLine, errorLines, wordSection,
                                       statusSection};

} // namespace

// The names follow the order of kStatusBitTitles, and a set bit without an entry there is left
// out.
QStringList statusBitNames(uint16_t status)
{
    QStringList names;
    for (const mil1553::StatusBit &bit : mil1553::kStatusBitTitles)
        if (status & bit.mask)
            names << QString::fromLatin1(bit.title);
    return names;
}

// The parts append to one shared list and return nothing. An entry may hold line breaks of its
// own, as the one from wordLines does.
QString attemptDetailText(const Attempt &a)
{
    QStringList lines;
    for (const DetailPart part : kDetailParts)
        part(a, lines);
    return lines.join('\n');
}
