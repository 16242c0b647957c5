#include "attemptfiltermodel.h"

#include "attempttablemodel.h"

using namespace sksim::tap;

AttemptFilterModel::AttemptFilterModel(QObject *parent) : QSortFilterProxyModel(parent) {}

void AttemptFilterModel::setAttemptModel(AttemptTableModel *model)
{
    attempts = model;
    setSourceModel(model);
}

template <typename T> void AttemptFilterModel::change(T &field, T value)
{
    if (field == value)
        return;
    field = value;
    invalidateRowsFilter();
}

void AttemptFilterModel::setChannel(int value) { change(channel, value); }
void AttemptFilterModel::setRt(int value) { change(rt, value); }
void AttemptFilterModel::setSubaddress(int value) { change(subaddress, value); }
void AttemptFilterModel::setDirection(Direction value) { change(direction, value); }
void AttemptFilterModel::setErrorsOnly(bool value) { change(errorsOnly, value); }

bool AttemptFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    const Attempt &a = attempts->attempt(sourceRow);
    if (channel != kAny && a.channel != channel)
        return false;
    if (errorsOnly && a.errors == 0)
        return false;
    if (rt == kAny && subaddress == kAny && direction == Direction::Any)
        return true;
    const uint16_t command = sksim::tap::sentCommand(a);
    if (rt != kAny && commandRt(command) != rt)
        return false;
    if (subaddress != kAny && commandSubaddress(command) != subaddress)
        return false;
    return direction == Direction::Any
           || commandTransmits(command) == (direction == Direction::Transmit);
}
