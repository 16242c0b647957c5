/* SPDX-License-Identifier: Apache-2.0 */
// attempttablemodel.h - the attempts the analyzer retains, one table row each, in arrival order.
#ifndef ATTEMPTTABLEMODEL_H
#define ATTEMPTTABLEMODEL_H

#include "attempt.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>

#include <deque>
#include <vector>

// Seconds with microseconds, "3805.123456", as the bus tools print times.
QString secondsText(uint64_t ns);
// A bus word in hex, "0800".
QString hexWord(uint16_t word);
// The attempt's response time and the gap after it in microseconds and tenths, in the
// standard's measure (mid-parity to mid-sync), "10.0"; empty without one.
QString responseText(const sksim::tap::Attempt &attempt);
QString gapText(const sksim::tap::Attempt &attempt);

// Rows are appended in batches and never reset per batch. Memory stays bounded: beyond
// `capacity` rows the oldest are dropped in blocks of an eighth of the capacity (so that the
// views re-map rarely), and droppedCount() says how many went.
class AttemptTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        TimeColumn,
        ChannelColumn,
        BusColumn,
        TransferColumn,
        CommandColumn,
        CommandTextColumn,
        StatusColumn,
        DataWordsColumn,
        ResponseColumn,
        GapColumn,
        ErrorsColumn,
        ColumnCount
    };

    // Where a row stands among the attempts of its transfer: a retried transfer's attempts
    // are drawn as one bracketed group.
    enum GroupPosition : uint8_t { Single, GroupFirst, GroupMiddle, GroupLast };

    static constexpr int kDefaultCapacity = 250000;

    explicit AttemptTableModel(int capacity = kDefaultCapacity, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void append(const sksim::tap::Attempt *attempts, size_t count);
    void append(const std::vector<sksim::tap::Attempt> &attempts)
    {
        append(attempts.data(), attempts.size());
    }
    void clear();

    const sksim::tap::Attempt &attempt(int row) const { return rows[size_t(row)].attempt; }
    GroupPosition groupPosition(int row) const { return rows[size_t(row)].group; }
    int capacity() const { return maxRows; }
    quint64 droppedCount() const { return dropped; }

    // The retained attempts of the major frame pass that the attempt of `row` belongs to,
    // in bus order.
    std::vector<sksim::tap::Attempt> frameOf(int row) const;

    // The text of one cell, as the table shows it and the CSV export writes it.
    static QString cellText(const sksim::tap::Attempt &attempt, GroupPosition group, int column);

private:
    struct Row {
        sksim::tap::Attempt attempt;
        GroupPosition group;
    };

    void dropOldest(size_t count);
    void joinGroup(uint64_t sequence);

    std::deque<Row> rows;
    uint64_t firstSequence = 0;     // sequence number of rows.front(); rows never renumber
    QHash<quint16, uint64_t> lastOfChannel; // sequence of each channel's latest row
    int maxRows;
    quint64 dropped = 0;
    QIcon errorIcon;
    QIcon retryIcon;
};

#endif
