/* SPDX-License-Identifier: Apache-2.0 */
// msggetthread.h - the monitor thread: polls the channel's host buffer and hands each
// scheduled message's transfer to the window.
#ifndef MSGGETTHREAD_H
#define MSGGETTHREAD_H

#include "msgstruct.h"

#include <QThread>

#include <atomic>

class MainWindow;

// Polls the channel's host buffer while the schedule runs and hands every transfer of a
// scheduled message to the window. The GUI thread ends it through stopRequested and learns
// that it will not call the library again from isStopped().
class msgGetThread : public QThread
{
    Q_OBJECT

public:
    explicit msgGetThread(QObject *parent = nullptr);

    void setMainWindow(MainWindow *window);
    bool isStopped() const;

    std::atomic<bool> stopRequested{false};

signals:
    void NewHbufMsgAvlbl(int msgNum, MSGSTRUCT strMsg);

protected:
    void run() override;

private:
    std::atomic<bool> stopped{false};
    MainWindow *mainWnd = nullptr;
};

#endif // MSGGETTHREAD_H
