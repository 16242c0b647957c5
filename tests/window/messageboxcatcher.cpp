// SPDX-License-Identifier: Apache-2.0
// messageboxcatcher.cpp - records and answers the message boxes the window opens in its tests.
#include "messageboxcatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>

MessageBoxCatcher::MessageBoxCatcher()
{
    // Needs an existing QApplication, so a test creates the catcher inside a test function.
    qApp->installEventFilter(this);
}

MessageBoxCatcher::~MessageBoxCatcher()
{
    qApp->removeEventFilter(this);
}

bool MessageBoxCatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Show)
        return false;
    auto *box = qobject_cast<QMessageBox *>(watched);
    if (!box)
        return false;

    CapturedBox captured;
    captured.title = box->windowTitle();
    captured.text = box->text();
    captured.icon = box->icon();
    captured.buttons = box->standardButtons();
    captured.hasDefaultButton = box->defaultButton() != nullptr;
    captured.parent = box->parentWidget();
    captured.modality = box->windowModality();
    m_boxes.append(captured);

    // The box is shown before its modal loop starts; answer it from inside that loop.
    QPointer<QMessageBox> guard(box);
    QMetaObject::invokeMethod(
        box,
        [guard] {
            if (guard && !guard->buttons().isEmpty())
                guard->buttons().first()->click();
        },
        Qt::QueuedConnection);
    // Returning false lets the Show event reach the box.
    return false;
}
