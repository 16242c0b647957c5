/* SPDX-License-Identifier: Apache-2.0 */
// attemptsource.h - where the analyzer's attempts come from: a running card's tap, a
// Chapter 10 recording, or a test. Sources deliver on the GUI thread, through their signals.
#ifndef ATTEMPTSOURCE_H
#define ATTEMPTSOURCE_H

#include "attempt.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <vector>

// Attempts in bus order and the attempts the source lost so far (overwritten at the tap
// before it read them).
struct AttemptBatch {
    std::vector<sksim::tap::Attempt> attempts;
    quint64 missedTotal = 0;
};
Q_DECLARE_METATYPE(AttemptBatch)

class AttemptSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Begins to deliver. Called once, after the signals are connected.
    virtual void start() = 0;
    // "card NAME", a file name: for the window's title and status.
    virtual QString name() const = 0;
    // True for a bus that goes on (a card), false for one that was (a recording): the bus load
    // of a quiet live bus falls to 0, a recording's stays that of the whole recording.
    virtual bool isLive() const = 0;

signals:
    void attemptsArrived(const AttemptBatch &batch);
    // What the source is doing now, for the status line ("attached", "waiting for ...").
    void stateChanged(const QString &state);
    // A fault that ends the source (a bad recording): every attempt before it was delivered.
    void failed(const QString &error);
    // How much of a recording was read, 0-100; 100 once it is read whole or up to a fault.
    void progressChanged(int percent);
};

#endif
