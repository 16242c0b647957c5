/* SPDX-License-Identifier: Apache-2.0 */
// attemptfiltermodel.h - the rows of the attempt table that pass the analyzer's filters.
#ifndef ATTEMPTFILTERMODEL_H
#define ATTEMPTFILTERMODEL_H

#include <QSortFilterProxyModel>

class AttemptTableModel;

class AttemptFilterModel : public QSortFilterProxyModel {
    Q_OBJECT

public:
    static constexpr int kAny = -1;
    enum class Direction { Any, Receive, Transmit }; // as the RT sees it, like the T/R bit

    explicit AttemptFilterModel(QObject *parent = nullptr);

    void setAttemptModel(AttemptTableModel *model);
    AttemptTableModel *attemptModel() const { return attempts; }

    // kAny lets every value through.
    void setChannel(int channel);
    void setRt(int rt);
    void setSubaddress(int subaddress);
    void setDirection(Direction direction);
    void setErrorsOnly(bool errorsOnly);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    template <typename T> void change(T &field, T value);

    AttemptTableModel *attempts = nullptr;
    int channel = kAny;
    int rt = kAny;
    int subaddress = kAny;
    Direction direction = Direction::Any;
    bool errorsOnly = false;
};

#endif
