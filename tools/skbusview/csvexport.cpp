// SPDX-License-Identifier: Apache-2.0
// csvexport.cpp - the filtered attempt table as comma-separated values.
#include "csvexport.h"

#include "attemptfiltermodel.h"
#include "attempttablemodel.h"

#include <QIODevice>
#include <QStringList>

using sksim::tap::Attempt;

namespace {

// Quotes a field only if it holds a comma, a quote or a line feed, and doubles the quotes inside:
// 5" bus becomes "5"" bus".
QString csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"'))
        && !text.contains(QLatin1Char('\n')))
        return text;
    return QLatin1Char('"') + QString(text).replace(QLatin1String("\""), QLatin1String("\"\""))
           + QLatin1Char('"');
}

QString wordsText(const Attempt &a)
{
    QStringList words;
    // Stops at the smaller of the two limits, so a larger wordCount does not read past
    // kMaxAttemptWords. No words give an empty field.
    for (int i = 0; i < a.wordCount && i < sksim::tap::kMaxAttemptWords; ++i)
        words << hexWord(a.words[i]);
    return words.join(QLatin1Char(' '));
}

bool writeLine(QIODevice &device, const QStringList &fields)
{
    QStringList quoted;
    for (const QString &field : fields)
        quoted << csvField(field);
    const QByteArray line = (quoted.join(QLatin1Char(',')) + QLatin1String("\r\n")).toUtf8();
    // A short write counts as a failure, as does the -1 that QIODevice returns on error.
    return device.write(line) == line.size();
}

} // namespace

// Writes the rows that the filter lets through, in its order. It stops at the first line that
// fails and leaves the earlier ones in the device; the caller decides what becomes of them.
bool writeAttemptsCsv(const AttemptFilterModel &rows, QIODevice &device)
{
    using M = AttemptTableModel;
    // The titles and the fields written per row below are matched by position alone, so a column
    // must be added to both.
    if (!writeLine(device, {"Time (s)", "Channel", "Bus", "Transfer", "Retry", "Command",
                            "RT-T/R-SA-WC", "Status", "Data words",
                            "Response (us mid-parity to mid-sync)", "Gap (us mid-parity to mid-sync)",
                            "Errors", "Words"}))
        return false;
    const AttemptTableModel &table = *rows.attemptModel();
    for (int row = 0; row < rows.rowCount(); ++row) {
        const int source = rows.mapToSource(rows.index(row, 0)).row();
        const Attempt &a = table.attempt(source);
        // Every row is written as Single, without its place in a retry group; the transfer and
        // retry numbers have columns of their own instead.
        auto cell = [&](int column) { return M::cellText(a, M::Single, column); };
        if (!writeLine(device, {cell(M::TimeColumn), cell(M::ChannelColumn), cell(M::BusColumn),
                                QString::number(a.transfer), QString::number(a.retry),
                                cell(M::CommandColumn), cell(M::CommandTextColumn),
                                cell(M::StatusColumn), cell(M::DataWordsColumn),
                                cell(M::ResponseColumn), cell(M::GapColumn), cell(M::ErrorsColumn),
                                wordsText(a)}))
            return false;
    }
    return true;
}
