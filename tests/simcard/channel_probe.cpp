// channel_probe - a second process for the card's tests. Prints the status of skInitialize on
// the channel given, then:
//   channel_probe init DEV   exits
//   channel_probe free DEV   prints the status of skFree of the channel and exits
//   channel_probe hold DEV   keeps the channel until its standard input closes
//   channel_probe pass DEV   runs one pass of the demo schedule on bus A and prints the block
//                            status of each transfer
#include "demoschedule.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const int16_t dev = int16_t(std::atoi(argv[2]));
    const bool pass = std::strcmp(argv[1], "pass") == 0;
    if (pass)
        sksimSetManualClock(dev, 1);
    std::printf("%d\n", skInitialize(dev, 0, SK_MODE_BC, 0, 0, 0));
    std::fflush(stdout);
    if (std::strcmp(argv[1], "free") == 0) {
        std::printf("%d\n", skFree(dev));
    } else if (std::strcmp(argv[1], "hold") == 0) {
        while (std::getchar() != EOF) {
        }
    } else if (pass) {
        createDemoSchedule(dev, SK_MSG_BUS_A);
        skBCStart(dev, 100, 1);
        sksimRunFrames(dev, 1);
        for (const MSGSTRUCT &record : readAll(dev))
            std::printf("%04X ", record.blockStatus);
        std::printf("\n");
    }
    return 0;
}
