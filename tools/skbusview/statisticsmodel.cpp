// SPDX-License-Identifier: Apache-2.0
// statisticsmodel.cpp - the analyzer's statistics table and bus load.
#include "statisticsmodel.h"

#include "attempttext.h"
#include "statistics.h"

#include "skarnel.h"

#include <QColor>

#include <algorithm>
#include <iterator>
#include <tuple>

using namespace analyzer;
using namespace sksim::tap;

namespace {

// The error bit each error column counts, from NoResponseColumn on; its title is the bit's.
constexpr uint16_t kErrorColumnBits[] = {SK_BSW_NO_RESPONSE, SK_BSW_FORMAT_ERROR,
                                         SK_BSW_WORD_COUNT,  SK_BSW_MSG_ERROR,
                                         SK_BSW_STATUS_SET,  SK_BSW_ADDR_MISMATCH,
                                         SK_BSW_LOOPBACK};
// Seven bits for columns 6 to 12. This catches a missing entry but not a wrong order: the array
// must follow the order of the enum.
static_assert(std::size(kErrorColumnBits) == StatisticsModel::ColumnCount
                                             - StatisticsModel::NoResponseColumn);

// Valid only from NoResponseColumn on, as a lower column would index before the array.
// FormatColumn is 7, so it takes entry 1, SK_BSW_FORMAT_ERROR.
uint16_t errorBitOf(int column)
{
    return kErrorColumnBits[column - StatisticsModel::NoResponseColumn];
}

} // namespace

bool StatisticsModel::Key::operator<(const Key &o) const
{
    // This order is also the row order of the table, because refresh() copies the map as it
    // stands. Receive sorts before transmit, as false is less than true.
    return std::tie(channel, rt, subaddress, transmit)
           < std::tie(o.channel, o.rt, o.subaddress, o.transmit);
}

StatisticsModel::StatisticsModel(QObject *parent) : QAbstractTableModel(parent) {}

int StatisticsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(shown.size());
}

int StatisticsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant StatisticsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= shown.size())
        return {};
    // Views read the published copy, not counting, so rows cannot change under them between two
    // refreshes.
    const auto &[key, counts] = shown[size_t(index.row())];
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    // Only error counts above zero are coloured; retries are not.
    if (role == Qt::ForegroundRole && index.column() >= NoResponseColumn && counts[index.column()])
        return QColor(0x9B, 0x1C, 0x1C);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case ChannelColumn: return key.channel;
    case RtColumn: return key.rt;
    case SubaddressColumn: return key.subaddress;
    case DirectionColumn: return key.transmit ? QStringLiteral("T") : QStringLiteral("R");
    }
    // Counts has a slot for every column, so the column is the index without an offset. The four
    // key columns returned above, and their slots stay 0.
    return counts[index.column()];
}

QVariant StatisticsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char *const titles[NoResponseColumn] = {"Ch", "RT", "SA", "T/R", "Transfers",
                                                         "Retries"};
    if (section < 0 || section >= ColumnCount)
        return {};
    // titles ends before NoResponseColumn, so the test must come before the lookup.
    return tr(section < NoResponseColumn ? titles[section] : errorTitle(errorBitOf(section)));
}

// Changes only counting and times, so no model signal is needed here; refresh() makes the result
// visible.
void StatisticsModel::add(const Attempt *attempts, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const Attempt &a = attempts[i];
        // Without a command word there is no row to count in. The attempt's bus time is left out
        // as well.
        if (a.wordCount == 0)
            continue;
        // An RT-to-RT transfer counts in the rows of both its RTs.
        uint16_t commands[2];
        const unsigned commandCount = commandWords(a, commands);
        for (unsigned c = 0; c < commandCount; ++c) {
            const uint16_t command = commands[c];
            Counts &counts = counting
                .try_emplace({a.channel, commandRt(command), commandSubaddress(command),
                              commandTransmits(command)}, Counts{})
                .first->second;
            // A transfer that needed two retries adds 1 to Transfers and 2 to Retries, while the
            // error columns count the errors of all three attempts.
            ++counts[a.retry ? RetriesColumn : TransfersColumn];
            for (int column = NoResponseColumn; column < ColumnCount; ++column)
                if (a.errors & errorBitOf(column))
                    ++counts[column];
        }

        ChannelTime &time = times[a.channel];
        // Bus times from different starts of the controller cannot be compared, so a new startNs
        // discards the busy time gathered so far and measures from this attempt.
        if (!time.started || time.startNs != a.startNs) {
            time = ChannelTime{};
            time.startNs = a.startNs;
            time.fromUs = a.startUs;
            time.started = true;
        }
        // The maximum keeps the end from moving back when an attempt ends earlier than one before
        // it.
        time.toUs = std::max(time.toUs, a.endUs);
        time.busyUs[a.bus ? 1 : 0] += double(busTimeUs(a));
    }
}

void StatisticsModel::refresh(LoadSpan span)
{
    // Keys are never removed from counting except by clear(), which empties both containers. Equal
    // sizes therefore mean the same keys in the same rows, and only a new key, which may land
    // between existing rows, needs a reset.
    if (counting.size() != shown.size()) {
        beginResetModel();
        shown.assign(counting.begin(), counting.end());
        endResetModel();
    } else if (!shown.empty()) {
        shown.assign(counting.begin(), counting.end());
        // The key columns cannot have changed, so the update starts at TransfersColumn.
        emit dataChanged(index(0, TransfersColumn), index(int(shown.size()) - 1, ColumnCount - 1));
    }

    loads.clear();
    for (auto &[channel, time] : times) {
        // A channel with no attempt since the previous refresh has toUs equal to fromUs and gets a
        // span of 0.
        const double spanUs = time.toUs > time.fromUs ? double(time.toUs - time.fromUs) : 0.0;
        BusLoad load{channel, {0, 0}};
        for (int bus = 0; bus < 2; ++bus)
            load.percent[bus] = std::min(100.0, loadPercent(time.busyUs[bus], spanUs));
        // The next span begins where this one ended. With SinceFirstAttempt nothing is reset, so
        // the busy time and the span grow together over the whole recording.
        if (span == SincePreviousRefresh) {
            time.busyUs[0] = time.busyUs[1] = 0;
            time.fromUs = time.toUs;
        }
        loads.push_back(load);
    }
}

// All four containers go together: refresh() relies on counting and shown matching, and a leftover
// ChannelTime would carry old busy time into the next source.
void StatisticsModel::clear()
{
    beginResetModel();
    counting.clear();
    shown.clear();
    times.clear();
    loads.clear();
    endResetModel();
}
