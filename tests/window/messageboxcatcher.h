/* SPDX-License-Identifier: Apache-2.0 */
// messageboxcatcher.h - records the message boxes the window opens in its tests and answers
// them, so that the tests run unattended.
#ifndef MESSAGEBOXCATCHER_H
#define MESSAGEBOXCATCHER_H

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>

// What a test can see of one message box the window opened.
struct CapturedBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool hasDefaultButton = false;
    QPointer<QWidget> parent;
    Qt::WindowModality modality = Qt::NonModal;
};

// While it exists, records every message box that is shown anywhere in the application and
// presses its first button as soon as its event loop runs, so window tests run unattended.
class MessageBoxCatcher : public QObject
{
public:
    MessageBoxCatcher();
    ~MessageBoxCatcher() override;

    const QList<CapturedBox> &boxes() const { return m_boxes; }
    void clear() { m_boxes.clear(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<CapturedBox> m_boxes;
};

#endif // MESSAGEBOXCATCHER_H
