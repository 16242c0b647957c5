// SPDX-License-Identifier: Apache-2.0
// attempttablemodel.cpp - the retained attempts as table rows.
#include "attempttablemodel.h"

#include "formats.h"
#include "attempttext.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

using sksim::tap::Attempt;

namespace {

// Rows searched on either side of a row for the rest of its frame: bounds the cost of a click
// when one channel sends rarely among busy ones.
constexpr size_t kMaxFrameScan = 50000;

const QColor kErrorBackground(0xFB, 0xE3, 0xE3);
const QColor kErrorText(0x9B, 0x1C, 0x1C);
const QColor kRetryBackground(0xFD, 0xF3, 0xD8);
const QColor kRetryBadge(0xC2, 0x84, 0x10);
// Between the two commands, status words or response times of an RT-to-RT transfer.
const QString kBothSeparator = QStringLiteral(" / ");

// startNs is a time the attempts of a frame share, and joinGroup also expects a retry to have the
// same one as the attempt before it. The time shown for a single attempt comes from
// attemptStartNs.
bool sameFrame(const Attempt &a, const Attempt &b)
{
    return a.channel == b.channel && a.startNs == b.startNs && a.pass == b.pass;
}

// "RT to RT", "Mode code without data: transmit status word"; empty for an unknown type.
QString formatText(const Attempt &a)
{
    const char *format = mil1553::formatText(a.msgType);
    QString text = format ? QString::fromLatin1(format) : QString();
    // The mode code is added only behind a known format, and words[0] is read only if there is a
    // word.
    if (format && a.wordCount && sksim::tap::isModeCommand(a.words[0]))
        text += QStringLiteral(": ")
                + analyzer::modeCodeName(sksim::tap::commandWordCount(a.words[0]));
    return text;
}

// The titles of the attempt's schedule marks, a line each; none without one.
QVariant scheduleMarkTitles(const Attempt &a)
{
    QStringList titles;
    for (const analyzer::ScheduleMark &mark : analyzer::kScheduleMarks)
        if (mark.applies(a))
            titles << QString::fromLatin1(mark.title);
    // An invalid QVariant tells the view that there is no tooltip.
    return titles.isEmpty() ? QVariant() : titles.join('\n');
}

// A small round badge with a glyph, drawn once: red for an error, amber for a good retry.
QIcon badge(const QColor &colour, const QString &glyph)
{
    QPixmap pixmap(32, 32);
    // A new pixmap has undefined content, so it must be filled before the circle is drawn. The
    // circle keeps 2 pixels from each edge, which leaves room for its smoothed rim.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(2, 2, 28, 28));
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(22);
    painter.setFont(font);
    // drawText uses the pen, which was switched off above to draw the circle without an outline.
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, glyph);
    return QIcon(pixmap);
}

} // namespace

QString secondsText(uint64_t ns)
{
    // The digits after the sixth place are cut off, not rounded: 1234567890 ns gives "1.234567".
    return QString::asprintf("%llu.%06llu", static_cast<unsigned long long>(ns / 1000000000u),
                             static_cast<unsigned long long>(ns % 1000000000u / 1000u));
}

QString hexWord(uint16_t word)
{
    return QString::asprintf("%04X", word);
}

namespace {

QString tenthsOrEmpty(uint32_t tenths)
{
    // A value of 0 means there is nothing to show, and the cell stays empty instead of reading as
    // a time of zero.
    return tenths ? QString::fromStdString(analyzer::tenthsText(tenths)) : QString();
}

} // namespace

QString responseText(const Attempt &attempt)
{
    return tenthsOrEmpty(attempt.responseTenthsUs);
}

QString gapText(const Attempt &attempt)
{
    return tenthsOrEmpty(analyzer::gapTenthsUs(attempt));
}

// The minimum of 8 rows keeps maxRows / 8, the share that append frees, from being 0. The icons
// are drawn here once and shared by all rows.
AttemptTableModel::AttemptTableModel(int capacity, QObject *parent)
    : QAbstractTableModel(parent),
      maxRows(std::max(capacity, 8)),
      errorIcon(badge(kErrorText, QStringLiteral("!"))),
      retryIcon(badge(kRetryBadge, QStringLiteral("\u21BB")))
{
}

int AttemptTableModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: Qt asks with a valid parent for the children of a cell, and there are
    // none.
    return parent.isValid() ? 0 : int(rows.size());
}

int AttemptTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// The group is passed in beside the attempt because it depends on the neighbouring rows and is
// kept in Row.
QString AttemptTableModel::cellText(const Attempt &a, GroupPosition group, int column)
{
    switch (column) {
    case TimeColumn:
        return secondsText(sksim::tap::attemptStartNs(a));
    case ChannelColumn:
        return QString::number(a.channel);
    case BusColumn:
        return QString::fromStdString(analyzer::busName(a.bus));
    case TransferColumn: {
        const QString number = QString::number(a.transfer);
        QString text = number;
        // Transfer 57 with two retries reads "57", "retry 1", "retry 2" down the column, joined by
        // box-drawing characters. Only the first row of a group repeats the number.
        switch (group) {
        case Single: break;
        case GroupFirst: text = QStringLiteral("\u250C ") + number; break;
        case GroupMiddle: text = QStringLiteral("\u251C retry %1").arg(a.retry); break;
        case GroupLast: text = QStringLiteral("\u2514 retry %1").arg(a.retry); break;
        }
        for (const analyzer::ScheduleMark &mark : analyzer::kScheduleMarks)
            if (mark.applies(a))
                text += QStringLiteral("  ") + QLatin1String(mark.name);
        return text;
    }
    case CommandColumn:
    case CommandTextColumn: {
        uint16_t commands[2];
        QStringList texts;
        for (unsigned i = 0, n = analyzer::commandWords(a, commands); i < n; ++i)
            texts << (column == CommandColumn
                          ? hexWord(commands[i])
                          : QString::fromStdString(analyzer::commandText(commands[i])));
        // Only the text column gets the remark, and with two commands it stands once, behind the
        // second.
        if (column == CommandTextColumn && !sksim::tap::reachedBus(a))
            texts.last() += QStringLiteral(" not on the bus");
        return texts.join(kBothSeparator);
    }
    case StatusColumn: {
        QStringList texts;
        // An index at or past wordCount means that this status word did not come. If only one
        // came, it stands alone without a separator.
        for (uint16_t index : {a.statusIndex, a.secondStatusIndex})
            if (index < a.wordCount)
                texts << hexWord(a.words[index]);
        return texts.join(kBothSeparator);
    }
    case DataWordsColumn:
        return QString::number(analyzer::dataWordCount(a));
    case ResponseColumn:
        return a.secondResponseTenthsUs
                   ? responseText(a) + kBothSeparator + tenthsOrEmpty(a.secondResponseTenthsUs)
                   : responseText(a);
    case GapColumn:
        return gapText(a);
    case ErrorsColumn:
        return QString::fromStdString(analyzer::errorNames(a));
    }
    return {};
}

QVariant AttemptTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= rows.size())
        return {};
    const Row &row = rows[size_t(index.row())];
    const Attempt &a = row.attempt;
    switch (role) {
    case Qt::DisplayRole:
        return cellText(a, row.group, index.column());
    case Qt::DecorationRole:
        // The badge belongs to the first column alone. Errors are tested first, so a failed retry
        // shows the red badge and only a retry without errors shows the amber one.
        if (index.column() != TimeColumn)
            return {};
        if (a.errors)
            return errorIcon;
        if (a.retry)
            return retryIcon;
        return {};
    case Qt::BackgroundRole:
        if (a.errors)
            return QBrush(kErrorBackground);
        // This goes by the group and not by the retry number, so a good retry whose earlier
        // attempt was no longer in the table keeps its badge but gets no amber background.
        if (row.group != Single)
            return QBrush(kRetryBackground);
        return {};
    case Qt::ForegroundRole:
        // Each of the three conditions colours only the cell that shows its cause, not the whole
        // row.
        if ((a.errors && index.column() == ErrorsColumn)
            || (index.column() == TransferColumn && mil1553::overranFrame(a))
            || (index.column() == ResponseColumn && analyzer::responseOutsideStandard(a)))
            return QBrush(kErrorText);
        return {};
    case Qt::FontRole:
        if (index.column() == ResponseColumn && analyzer::responseOutsideStandard(a)) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::ToolTipRole:
        if (index.column() == ResponseColumn && analyzer::responseOutsideStandard(a))
            return tr("Response time outside the %1 \u00B5s the standard allows")
                .arg(QString::fromStdString(analyzer::standardResponseRange()));
        if (index.column() == CommandColumn || index.column() == CommandTextColumn)
            return formatText(a);
        if (index.column() == TransferColumn)
            return scheduleMarkTitles(a);
        return {};
    case Qt::TextAlignmentRole:
        switch (index.column()) {
        case TimeColumn:
        case DataWordsColumn:
        case ResponseColumn:
        case GapColumn:
            // The flags are cast to int because a view expects a plain number for this role.
            return int(Qt::AlignRight | Qt::AlignVCenter);
        case TransferColumn:
        case ErrorsColumn:
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return int(Qt::AlignCenter);
        }
    }
    return {};
}

QVariant AttemptTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::ToolTipRole) {
        if (section == ResponseColumn)
            return tr("RT response time, from mid-parity of the word before to mid-sync of the "
                      "status word (the standard's measure)");
        if (section == GapColumn)
            return tr("Intermessage gap, from mid-parity of the attempt's last word on the bus to "
                      "mid-sync of the channel's next command (the standard's measure)");
    }
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // The titles must stand in the order of the column enumeration. A column added there without a
    // title here would leave a null pointer in the array.
    static const char *const titles[ColumnCount] = {
        "Time (s)", "Ch", "Bus", "Transfer", "Command", "RT-T/R-SA-WC", "Status",
        "Data", "Resp (\u00B5s)", "Gap (\u00B5s)", "Errors"};
    return section >= 0 && section < ColumnCount ? tr(titles[section]) : QVariant();
}

// Removes rows from the front and moves firstSequence on by the same number, so a row's index is
// still its sequence minus firstSequence. With firstSequence at 100, sequence 115 is row 15; after
// 10 rows are dropped it is row 5. Entries of lastOfChannel may then point to rows that are gone,
// and joinGroup checks for that.
void AttemptTableModel::dropOldest(size_t count)
{
    count = std::min(count, rows.size());
    // beginRemoveRows takes the last row inclusively, so a count of 0 would give it a last row of
    // -1.
    if (count == 0)
        return;
    beginRemoveRows({}, 0, int(count) - 1);
    rows.erase(rows.begin(), rows.begin() + ptrdiff_t(count));
    firstSequence += count;
    dropped += count;
    endRemoveRows();
}

// Makes the row of `sequence` (just appended, a retry) the last of its transfer's group when
// the channel's previous attempt was the attempt before it of the same transfer.
void AttemptTableModel::joinGroup(uint64_t sequence)
{
    Row &row = rows[size_t(sequence - firstSequence)];
    const auto last = lastOfChannel.constFind(row.attempt.channel);
    // Either this is the channel's first attempt or the one before it has been dropped; the row
    // then stays Single.
    if (last == lastOfChannel.constEnd() || *last < firstSequence)
        return;
    Row &previous = rows[size_t(*last - firstSequence)];
    // All three must agree: the same transfer, the same startNs and a retry number exactly one
    // higher. If an attempt between them was missed, the row does not join.
    if (previous.attempt.transfer != row.attempt.transfer
        || previous.attempt.startNs != row.attempt.startNs
        || previous.attempt.retry + 1 != row.attempt.retry)
        return;
    // On the first retry the previous row goes from Single to GroupFirst. On the second, the
    // previous row is GroupLast and becomes GroupMiddle, while the new row takes over the end.
    previous.group = previous.group == Single ? GroupFirst : GroupMiddle;
    row.group = GroupLast;
}

void AttemptTableModel::append(const Attempt *attempts, size_t count)
{
    if (count == 0)
        return;
    // A batch larger than the whole capacity keeps only its newest attempts.
    if (count > size_t(maxRows)) {
        // The skipped attempts never become rows, but they count as dropped. With room for 1000
        // and a batch of 1200, the first 200 are passed over.
        dropped += count - size_t(maxRows);
        attempts += count - size_t(maxRows);
        count = size_t(maxRows);
    }
    // Frees at least an eighth of the capacity, so that a full table does not remove rows for
    // every small batch. With 8000 rows and a batch of 10, 1000 rows go, and later batches find
    // room for a while.
    if (rows.size() + count > size_t(maxRows))
        dropOldest(std::max(rows.size() + count - size_t(maxRows), size_t(maxRows) / 8));

    // Taken after the drop, which changes both the row count and firstSequence.
    const int firstNew = int(rows.size());
    const uint64_t firstNewSequence = firstSequence + rows.size();
    // Starting at the first new sequence means that no older row has changed yet.
    uint64_t firstChanged = firstNewSequence;
    beginInsertRows({}, firstNew, firstNew + int(count) - 1);
    for (size_t i = 0; i < count; ++i) {
        // Must be read before push_back, while the size is still the index of the row about to be
        // added.
        const uint64_t sequence = firstSequence + rows.size();
        rows.push_back({attempts[i], Single});
        // Another process wrote the attempt: every index into words stays inside it.
        Attempt &kept = rows.back().attempt;
        kept.wordCount = std::min<uint16_t>(kept.wordCount, sksim::tap::kMaxAttemptWords);
        if (attempts[i].retry > 0) {
            // joinGroup needs lastOfChannel to hold the channel's previous attempt, so the map is
            // updated only after it, at the end of the loop body.
            joinGroup(sequence);
            const auto last = lastOfChannel.constFind(attempts[i].channel);
            // Joining also changes the group of the previous row, which may have been in the table
            // before this batch. The lowest such sequence is kept for the signal below.
            if (rows.back().group == GroupLast && *last < firstChanged)
                firstChanged = *last;
        }
        lastOfChannel.insert(attempts[i].channel, sequence);
    }
    endInsertRows();
    // Sent after endInsertRows, when the model is consistent again. If row 47 changed and the new
    // rows begin at 50, rows 47 to 49 are redrawn; the new ones are covered by the insertion.
    if (firstChanged < firstNewSequence)
        emit dataChanged(index(int(firstChanged - firstSequence), 0),
                         index(firstNew - 1, ColumnCount - 1));
}

void AttemptTableModel::clear()
{
    beginResetModel();
    rows.clear();
    firstSequence = 0;
    // Sequences start again at 0, so an old entry left here could point to an unrelated new row.
    lastOfChannel.clear();
    dropped = 0;
    endResetModel();
}

// Returns copies, so the result stays valid when rows are dropped later. A row outside the table
// gives an empty frame.
std::vector<Attempt> AttemptTableModel::frameOf(int row) const
{
    std::vector<Attempt> frame;
    if (row < 0 || size_t(row) >= rows.size())
        return frame;
    const Attempt &chosen = rows[size_t(row)].attempt;
    // The comparison comes first because the subtraction is unsigned and would wrap for a row near
    // the top.
    const size_t first = size_t(row) > kMaxFrameScan ? size_t(row) - kMaxFrameScan : 0;
    const size_t end = std::min(rows.size(), size_t(row) + kMaxFrameScan);
    size_t begin = size_t(row);
    // The test comes before the decrement, so for row 3 the loop visits 2, 1 and 0 and stops
    // without wrapping below zero.
    for (size_t i = size_t(row); i-- > first;) {
        const Attempt &a = rows[i].attempt;
        // Attempts of other channels lie between those of a frame and are skipped; only a row of
        // the same channel from another frame ends the search.
        if (a.channel != chosen.channel)
            continue;
        if (!sameFrame(a, chosen))
            break;
        begin = i;
    }
    // Goes forward from the earliest row found, so the frame comes out in table order with the
    // chosen row in it.
    for (size_t i = begin; i < end; ++i) {
        const Attempt &a = rows[i].attempt;
        if (a.channel != chosen.channel)
            continue;
        if (!sameFrame(a, chosen)) {
            if (i > size_t(row))
                break;
            continue;
        }
        frame.push_back(a);
    }
    return frame;
}
