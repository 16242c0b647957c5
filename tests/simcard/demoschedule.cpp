// demoschedule.cpp - the demonstration program's schedule, built through the library.
#include "demoschedule.h"

#include <QDeadlineTimer>

#include <cstdio>
#include <cstdlib>

int16_t createDemoSchedule(int16_t dev, uint32_t options, uint32_t frameTime, uint32_t hbufWords)
{
    uint16_t pattern[32];
    uint16_t ramp[32];
    for (uint16_t i = 0; i < 32; ++i) {
        pattern[i] = uint16_t(i % 4 + 1);
        ramp[i] = i;
    }
    const uint16_t minor1[] = {1, 2};
    const uint16_t minor2[] = {3, 4};
    const uint16_t major[] = {100, 101};
    const int16_t statuses[] = {
        skBCDataBlkCreate(dev, 1, 32, pattern, 32),
        skBCDataBlkCreate(dev, 2, 32, pattern, 32),
        skBCDataBlkCreate(dev, 3, 32, ramp, 32),
        skBCDataBlkCreate(dev, 4, 32, ramp, 32),
        skBCMsgCreateBCtoRT(dev, 1, 1, 1, 1, 0, 0, options),
        skBCOpCodeCreate(dev, 1, SK_OPCODE_MESSAGE, SK_CONDITION_ALWAYS, 1, 0, 0),
        skBCMsgCreateRTtoBC(dev, 2, 2, 1, 2, 0, 0, options),
        skBCOpCodeCreate(dev, 2, SK_OPCODE_MESSAGE, SK_CONDITION_ALWAYS, 2, 0, 0),
        skBCMsgCreateBCtoRT(dev, 3, 3, 3, 3, 0, 0, options),
        skBCOpCodeCreate(dev, 3, SK_OPCODE_MESSAGE, SK_CONDITION_ALWAYS, 3, 0, 0),
        skBCMsgCreateRTtoBC(dev, 4, 4, 3, 4, 0, 0, options),
        skBCOpCodeCreate(dev, 4, SK_OPCODE_MESSAGE, SK_CONDITION_ALWAYS, 4, 0, 0),
        skBCOpCodeCreate(dev, 100, SK_OPCODE_CALL_FRAME, SK_CONDITION_ALWAYS, 1, 0, 0),
        skBCOpCodeCreate(dev, 101, SK_OPCODE_CALL_FRAME, SK_CONDITION_ALWAYS, 2, 0, 0),
        skBCFrameCreate(dev, 1, SK_FRAME_MINOR, minor1, 2, 0, 0),
        skBCFrameCreate(dev, 2, SK_FRAME_MINOR, minor2, 2, 0, 0),
        skBCFrameCreate(dev, 100, SK_FRAME_MAJOR, major, 2, frameTime, 0),
        skBCInstallHBuf(dev, hbufWords),
    };
    for (int16_t status : statuses)
        if (status != SK_OK)
            return status;
    return SK_OK;
}

int16_t setUpManualDemo(int16_t dev, uint32_t options)
{
    sksimReset();
    if (int16_t status = sksimSetManualClock(dev, 1))
        return status;
    if (int16_t status = skInitialize(dev, 0, SK_MODE_BC, 0, 0, 0))
        return status;
    return createDemoSchedule(dev, options);
}

QList<MSGSTRUCT> readAll(int16_t dev)
{
    QList<MSGSTRUCT> records;
    for (;;) {
        MSGSTRUCT record {};
        uint32_t count = 0;
        uint32_t lost = 0;
        if (skBCGetHBufMsgDecoded(dev, &record, &count, &lost, 0) != SK_OK || count == 0)
            return records;
        records.append(record);
    }
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::yield();
    }
    return true;
}

ManualRunner::ManualRunner(int16_t dev)
    : dev(dev), thread([this] {
          result = sksimRunFrames(this->dev, 0xFFFFFFFF);
          ended = true;
      })
{
}

ManualRunner::~ManualRunner()
{
    skBCStop(dev);
    if (!waitForEnd()) {
        std::fprintf(stderr, "the manual run of channel %d did not end when it stopped\n", dev);
        std::abort();
    }
    thread.join();
}

bool ManualRunner::waitForEnd(int timeoutMs)
{
    return waitFor([this] { return ended.load(); }, timeoutMs);
}
