// demoschedule.h - the schedule the demonstration program builds, for the card's tests.
#ifndef DEMOSCHEDULE_H
#define DEMOSCHEDULE_H

#include "skarnel_sim.h"

#include <QList>

// Creates data blocks 1-4, messages 1-4 (RT 1 SA 1 receive, RT 1 SA 2 transmit, RT 3 SA 3
// receive, RT 3 SA 4 transmit, 32 words each) with their opcodes, minor frames 1 and 2, major
// frame 100 with `frameTime`, and a host buffer of `hbufWords`, on initialised channel `dev`.
// Returns the first failing status.
int16_t createDemoSchedule(int16_t dev, uint32_t options, uint32_t frameTime = 1000,
                           uint32_t hbufWords = 32768);

// Resets the simulator and initialises `dev` on the manual clock with the demo schedule.
int16_t setUpManualDemo(int16_t dev, uint32_t options);

// Takes every unread record from the host buffer of `dev`.
QList<MSGSTRUCT> readAll(int16_t dev);

// Command words of the four demo messages.
enum : uint16_t { kCmdMsg1 = 0x0820, kCmdMsg2 = 0x0C40, kCmdMsg3 = 0x1860, kCmdMsg4 = 0x1C80 };

// Duration on the bus of a 32-word transfer that the RT answers: command, data, response time,
// status word.
constexpr uint32_t kTransferUs = 20 + 32 * 20 + 8 + 20;
constexpr uint32_t kGapUs = 4;

#endif
