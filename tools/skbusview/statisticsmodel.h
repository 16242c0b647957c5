/* SPDX-License-Identifier: Apache-2.0 */
// statisticsmodel.h - transfers, errors by kind and retries per RT and subaddress, and the
// load of each bus, over every attempt received (not only the retained rows).
#ifndef STATISTICSMODEL_H
#define STATISTICSMODEL_H

#include "attempt.h"

#include <QAbstractTableModel>

#include <array>
#include <map>
#include <vector>

class StatisticsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        ChannelColumn,
        RtColumn,
        SubaddressColumn,
        DirectionColumn,
        TransfersColumn,
        RetriesColumn,
        NoResponseColumn,
        FormatColumn,
        WordCountColumn,
        MessageErrorColumn,
        StatusSetColumn,
        AddressColumn,
        LoopbackColumn,
        ColumnCount
    };

    // The bus time a load is measured over: a live bus's recent load, or a recording's whole.
    enum LoadSpan { SincePreviousRefresh, SinceFirstAttempt };

    // The bus load of one channel over its LoadSpan of bus time.
    struct BusLoad {
        uint16_t channel;
        double percent[2];          // bus A, bus B
    };

    explicit StatisticsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Counts the attempts; the table shows them at the next refresh().
    void add(const sksim::tap::Attempt *attempts, size_t count);
    // Publishes the counts and the bus load.
    void refresh(LoadSpan span = SincePreviousRefresh);
    void clear();

    const std::vector<BusLoad> &busLoad() const { return loads; }

private:
    using Counts = std::array<quint64, ColumnCount>;  // indexed by Column, from TransfersColumn
    struct Key {
        uint16_t channel, rt, subaddress;
        bool transmit;
        bool operator<(const Key &o) const;
    };
    struct ChannelTime {
        uint64_t startNs = 0;       // a new start of the channel's bus controller restarts time
        uint64_t fromUs = 0;        // bus time of the previous refresh
        uint64_t toUs = 0;          // latest end of an attempt
        bool started = false;
        double busyUs[2] = {0, 0};
    };

    std::map<Key, Counts> counting;
    std::vector<std::pair<Key, Counts>> shown;
    std::map<uint16_t, ChannelTime> times;
    std::vector<BusLoad> loads;
};

#endif
