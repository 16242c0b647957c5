#include "attemptdetail.h"

#include "attempttablemodel.h"

#include "tap/attempttext.h"

using namespace sksim::tap;

const StatusBit kStatusBits[8] = {
    {0x0400, "Message error"},     {0x0200, "Instrumentation"},
    {0x0100, "Service request"},   {0x0010, "Broadcast command received"},
    {0x0008, "Busy"},              {0x0004, "Subsystem flag"},
    {0x0002, "Dynamic bus control acceptance"}, {0x0001, "Terminal flag"},
};

namespace {

// "CMD  1860" / "DATA 0001 0002 ..." lines: a new line at every change of kind and after
// eight data words.
QString wordLines(const Attempt &a)
{
    QString text;
    QString kind;
    int onLine = 0;
    for (int i = 0; i < a.wordCount && i < kMaxAttemptWords; ++i) {
        const QString wordKind = i == 0 ? "CMD" : i == a.statusIndex ? "STA" : "DATA";
        if (wordKind != kind || onLine == 8) {
            if (!text.isEmpty())
                text += '\n';
            text += (wordKind == kind ? QString(6, ' ') : QString("  %1").arg(wordKind, -4));
            kind = wordKind;
            onLine = 0;
        }
        text += QString::asprintf(" %04X%c", a.words[i], i == a.badWordIndex ? '*' : ' ');
        ++onLine;
    }
    return text;
}

} // namespace

QStringList statusBitNames(uint16_t status)
{
    QStringList names;
    for (const StatusBit &bit : kStatusBits)
        if (status & bit.mask)
            names << QString::fromLatin1(bit.name);
    return names;
}

QString attemptDetailText(const Attempt &a)
{
    QStringList lines;
    lines << QString("Time %1 s   Channel %2   Bus %3   Transfer %4")
                 .arg(secondsText(attemptStartNs(a)))
                 .arg(a.channel)
                 .arg(QString::fromStdString(busName(a.bus)))
                 .arg(a.transfer)
          << QString("Bus time %1 s   Pass %2 +%3 \u00B5s")
                 .arg(secondsText(a.startUs * 1000))
                 .arg(a.pass)
                 .arg(a.startUs - a.passStartUs);
    if (a.retry > 0)
        lines << QString("Retry %1 of transfer %2").arg(a.retry).arg(a.transfer);
    if (a.wordCount > 0) {
        const uint16_t command = a.words[0];
        const uint16_t subaddress = commandSubaddress(command);
        const uint16_t count = commandWordCount(command);
        const QString what = subaddress == 0 || subaddress == 31
                                 ? QString("mode code %1").arg(count)
                                 : QString("%1 data words").arg(count ? count : 32);
        lines << QString("Command %1  %2   RT %3 %4, subaddress %5, %6")
                     .arg(hexWord(command))
                     .arg(QString::fromStdString(commandText(command)))
                     .arg(commandRt(command))
                     .arg(commandTransmits(command) ? "transmit" : "receive")
                     .arg(subaddress)
                     .arg(what);
    }
    // Response time and gap in the standard's measure, as the table shows them.
    QStringList timing;
    if (a.responseTenthsUs)
        timing << QString("Response %1 \u00B5s%2")
                      .arg(responseText(a),
                           responseOutsideStandard(a) ? " (outside the standard's 4.0-12.0)" : "");
    timing << QString("Duration %1 \u00B5s").arg(a.endUs - a.startUs);
    if (const QString gap = gapText(a); !gap.isEmpty())
        timing << QString("Gap %1 \u00B5s").arg(gap);
    lines << timing.join("   ");
    const QString errors = QString::fromStdString(errorNames(a));
    lines << QString("Errors   %1").arg(errors.isEmpty() ? QString("none") : errors);
    if (a.badWordIndex < a.wordCount)
        lines << QString("Word %1 received bad (marked *)").arg(a.badWordIndex);

    lines << QString() << QString("Words in bus order (%1):").arg(a.wordCount) << wordLines(a);

    if (a.statusIndex < a.wordCount) {
        const uint16_t status = a.words[a.statusIndex];
        const QStringList set = statusBitNames(status);
        lines << QString() << QString("Status word %1   RT %2   set: %3")
                                  .arg(hexWord(status))
                                  .arg(commandRt(status))
                                  .arg(set.isEmpty() ? QString("none") : set.join(", "));
        for (const StatusBit &bit : kStatusBits)
            lines << QString("  %1 %2").arg(QString::fromLatin1(bit.name), -32).arg(status & bit.mask ? 1 : 0);
    } else if (a.wordCount > 0 && commandRt(a.words[0]) != 31) {
        lines << QString() << QString("No status word");
    }
    return lines.join('\n');
}
