// SPDX-License-Identifier: Apache-2.0
// attemptfiltermodel.cpp - the analyzer's filters over the attempt table.
#include "attemptfiltermodel.h"

#include "attempttablemodel.h"

#include "attempttext.h"

using namespace analyzer;
using namespace sksim::tap;

// Decides which rows of the attempt table pass. The setters go through change, which filters the
// rows again only when a value really differs, and filterAcceptsRow reads the attempt directly
// from the table model. setAttemptModel therefore has to come before any filtering.
AttemptFilterModel::AttemptFilterModel(QObject *parent) : QSortFilterProxyModel(parent) {}

void AttemptFilterModel::setAttemptModel(AttemptTableModel *model)
{
    // Set before setSourceModel, since attaching the source can lead to calls of filterAcceptsRow,
    // which uses this pointer.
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
    // An RT-to-RT transfer passes on either of its commands.
    uint16_t commands[2];
    const unsigned count = commandWords(a, commands);
    for (unsigned i = 0; i < count; ++i) {
        const uint16_t command = commands[i];
        // All three conditions must hold for the same command. When RT 3 transmits to RT 5, a
        // filter for RT 5 and Transmit rejects the attempt, because RT 5 only has the receive
        // command.
        if ((rt == kAny || commandRt(command) == rt)
            && (subaddress == kAny || commandSubaddress(command) == subaddress)
            && (direction == Direction::Any
                || commandTransmits(command) == (direction == Direction::Transmit)))
            return true;
    }
    return false;
}
