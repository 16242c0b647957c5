/* SPDX-License-Identifier: Apache-2.0 */
// mainwindow.h - the bus controller window: the message definitions, the control states and
// the slots of its buttons and of the monitor thread.
#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "monitor/msggetthread.h"

#include <QMainWindow>

#include <cstdint>

QT_BEGIN_NAMESPACE
namespace Ui { class MainWindow; }
QT_END_NAMESPACE

// One scheduled message as its first command word names it.
struct MsgDef
{
    uint8_t rtAddr;    // remote terminal address
    uint8_t trBit;     // 0: the RT receives (BC to RT), 1: the RT transmits (RT to BC)
    uint8_t subAddr;
    uint8_t wordCount; // command word field: 0 stands for 32 words
};

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Renders one decoded transfer as the text of its read-out pane.
    static QString formatMessage(const MSGSTRUCT &msg);

    // Read by the monitor thread; neither changes while it runs.
    int devNum = 0;           // logical device number taken at the last Init
    const MsgDef msgDefs[4];  // indexed by message number: Msg 1 to Msg 4

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_pushButton_InitBC_clicked();
    void ProcessNewHbufMsgAvlbl(int msgNum, MSGSTRUCT strMsg);
    void on_pushButton_StartBC_clicked();
    void on_pushButton_StopBC_clicked();
    void on_pushButton_FreeChannel_clicked();
    void on_pushButton_Close_clicked();
    void on_pushButton_Write_clicked();

private:
    struct FailedCall;
    bool buildSchedule(FailedCall &failure);
    bool channelInUse() const;
    void showFailure(const QString &title, const QString &text);
    void showCloseRefusal();

    Ui::MainWindow *ui;
    msgGetThread msgThread;
};

#endif // MAINWINDOW_H
