// demoschedule.cpp - the card's tests' handles on the demonstration schedule.
#include "demoschedule.h"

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

QList<uint64_t> countersOf(int16_t dev)
{
    SKSIM_COUNTERS counters {};
    if (sksimGetCounters(dev, &counters) != SK_OK)
        return {};
    return {counters.executed, counters.stored, counters.read, counters.lost};
}
