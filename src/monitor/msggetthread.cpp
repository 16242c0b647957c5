// SPDX-License-Identifier: Apache-2.0
// msggetthread.cpp - the monitor thread, which reads the host buffer while the schedule runs.
#include "msggetthread.h"

#include "mainwindow.h"

#include <QDebug>

// Polls the host buffer on its own thread, parses the command word of what it reads and signals
// the window for each scheduled message that matches. setMainWindow() must come before start(), as
// run() takes the device number and message table from the window. Stopping takes two flags:
// stopRequested asks, stopped answers.
msgGetThread::msgGetThread(QObject *parent)
    : QThread(parent)
{
}

void msgGetThread::setMainWindow(MainWindow *window)
{
    mainWnd = window;
}

bool msgGetThread::isStopped() const
{
    // Acquire pairs with the release store in run(), so a caller that sees true knows the thread's
    // library calls are over.
    return stopped.load(std::memory_order_acquire);
}

void msgGetThread::run()
{
    // Only the answer is reset here; a stopRequested still set ends the new run before its first
    // read.
    stopped.store(false, std::memory_order_relaxed);
    qDebug() << "\n++++++++++++++++ Started msgGetThread::run !!!!!!!!!!!!!!!\n";

    MSGSTRUCT record{};
    uint32_t msgCount = 0;
    uint32_t msgLost = 0;
    for (;;) {
        if (stopRequested.load(std::memory_order_acquire)) {
            // Release: the window stops the bus controller only after our last library call.
            stopped.store(true, std::memory_order_release);
            qDebug() << "\n++++++++++++++++ Quitting msgGetThread::run !!!!!!!!!!!!!!!\n";
            return;
        }
        if (skBCGetHBufMsgDecoded(static_cast<int16_t>(mainWnd->devNum), &record, &msgCount,
                                  &msgLost, 0) != SK_OK)
            continue;
        if (msgCount != 0) {
            uint16_t rtAddr = 0;
            uint16_t trBit = 0;
            uint16_t subAddr = 0;
            uint16_t wordCount = 0;
            skCmdWordParse(record.cmdWord1, &rtAddr, &trBit, &subAddr, &wordCount);
            for (int msgNum = 0; msgNum < 4; ++msgNum) {
                const MsgDef &def = mainWnd->msgDefs[msgNum];
                // No break: entries with equal fields each get a signal, and a record that matches
                // none is dropped.
                if (rtAddr == def.rtAddr && trBit == def.trBit && subAddr == def.subAddr
                    && wordCount == def.wordCount)
                    emit NewHbufMsgAvlbl(msgNum, record);
            }
        }
        msleep(1);
    }
}
