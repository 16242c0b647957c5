// demoschedule.h - the card's tests' handles on the demonstration schedule (skdemo.h).
#ifndef DEMOSCHEDULE_H
#define DEMOSCHEDULE_H

#include "skarnel_sim.h"
#include "skdemo.h"

#include <QList>

// The schedule on initialised channel `dev`, by default with the program's frame time and
// host buffer. Returns the first failing status.
inline int16_t createDemoSchedule(int16_t dev, uint32_t options,
                                  uint32_t frameTime = SKDEMO_FRAME_TIME,
                                  uint32_t hbufWords = SKDEMO_HBUF_WORDS)
{
    return skdemoCreateSchedule(dev, options, frameTime, hbufWords, nullptr);
}

// Resets the simulator and initialises `dev` on the manual clock with the demo schedule.
int16_t setUpManualDemo(int16_t dev, uint32_t options);

// Takes every unread record from the host buffer of `dev`.
QList<MSGSTRUCT> readAll(int16_t dev);

// The counters of `dev` as {executed, stored, read, lost}, to compare in one step; empty when
// they cannot be read.
QList<uint64_t> countersOf(int16_t dev);

enum : uint16_t {
    kCmdMsg1 = SKDEMO_CMD_MSG1,
    kCmdMsg2 = SKDEMO_CMD_MSG2,
    kCmdMsg3 = SKDEMO_CMD_MSG3,
    kCmdMsg4 = SKDEMO_CMD_MSG4,
};
constexpr uint32_t kTransferUs = SKDEMO_TRANSFER_US;
constexpr uint32_t kGapUs = SKDEMO_GAP_US;

#endif
