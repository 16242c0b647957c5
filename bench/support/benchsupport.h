/* SPDX-License-Identifier: Apache-2.0 */
// Helpers of the benchmarks that drive the program's window offscreen on the simulated card.
#ifndef BENCHSUPPORT_H
#define BENCHSUPPORT_H

#include "benchclock.h"
#include "skarnel_sim.h"

#include <QString>

#include <cstdint>
#include <string>

class MainWindow;
class QApplication;
class QEventLoop;
class QPushButton;
class QTextEdit;

// The library reads SKARNEL_SIM when it loads, before main: unless it is set, runs the program
// again with SKARNEL_SIM=card=<card>, a simulated card of its own that takes no channels from
// tests or a running program. Selects the offscreen platform.
void useOwnCard(char **argv, const char *card);

// Makes `app` leave out debug lines (the monitor's start and quit lines, twice a cycle, would
// bury the figures; warnings still show) and end the program with a failure when the window shows
// a message box, which would wait for an operator.
void guardApplication(QApplication &app);

// A field of /proc/self/status in kB, e.g. "VmRSS".
double statusKb(const std::string &field);

// What a figure's result column says: "met" or "MISSED".
const char *verdict(bool met);

// Reports `why` after the program's name and ends the program with status 1.
[[noreturn]] void fail(const QString &why);

// Runs the event loop for `ms` or until `loop` is quit earlier. Nothing else wakes the GUI
// thread meanwhile, so a bench adds no load of its own to what it measures.
void runEvents(int ms, QEventLoop &loop);
void runEvents(int ms);

// The push button of that object name; fails when there is none.
QPushButton *button(const MainWindow &window, const char *name);

// The read-out pane of message `msgNum` (0-3: Msg 1 to Msg 4); fails when there is none.
QTextEdit *pane(const MainWindow &window, int msgNum);

// The simulated card's counters of channel `dev`; fails when it has none.
SKSIM_COUNTERS channelCounters(int16_t dev);

#endif // BENCHSUPPORT_H
