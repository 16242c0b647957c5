/* SPDX-License-Identifier: Apache-2.0 */
// windowdriver.h - drives the program's window in its tests as an operator would, by object
// name, and reads what the operator sees and what the card was asked.
#ifndef WINDOWDRIVER_H
#define WINDOWDRIVER_H

#include <QString>
#include <QStringList>

class MainWindow;
class QTextEdit;

// Small helpers for driving the window as an operator would, by object name.

// Makes the running test fail on a connectSlotsByName warning: a renamed widget silently loses
// its slot, and the toolkit only warns. Call it from each test's init().
void failOnLostSlots();

// Clicks the push button of that object name; fails the test when it does not exist.
void click(MainWindow &window, const char *buttonName);

// The names (after the underscore) of those of the eight state controls that are enabled, in
// table order, e.g. "InitBC BusA BusB Retry" in Idle.
QString enabledControls(const MainWindow &window);

QTextEdit *pane(const MainWindow &window, int msgNum);

// Every entry of the simulated library's API trace, oldest first.
QStringList traceEntries();

// Collects the application's debug output while it exists (from any thread).
class DebugLog
{
public:
    DebugLog();
    ~DebugLog();
    QStringList lines() const;
};

// The debug lines the monitor thread writes when it starts and when it ends.
extern const QString monitorStartLine;
extern const QString monitorQuitLine;

// Presses whatever of "Stop BC" and "Free Channel" is enabled, so that a test that failed
// half-way does not destroy a window whose monitor still runs or leave its channel held.
void releaseChannel(MainWindow &window);

#endif // WINDOWDRIVER_H
