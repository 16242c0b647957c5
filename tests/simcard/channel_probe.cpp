// channel_probe - a second process for the card's tests. Prints the status of skInitialize on
// the channel given, then:
//   channel_probe init DEV      exits
//   channel_probe hold DEV      keeps the channel until its standard input closes
//   channel_probe pass DEV      runs one pass of the demo schedule on bus A and prints the
//                               block status of each transfer
//   channel_probe records DEV   the same pass, printing each record whole: one line per
//                               record, its 50 words in hexadecimal
//   channel_probe retried DEV   the same as records, with retry set up as the program does
//                               when "Retry" is checked
#include "demoschedule.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const char *mode = argv[1];
    const int16_t dev = int16_t(std::atoi(argv[2]));
    const bool blockStatus = std::strcmp(mode, "pass") == 0;
    const bool retried = std::strcmp(mode, "retried") == 0;
    const bool records = retried || std::strcmp(mode, "records") == 0;
    if (blockStatus || records)
        sksimSetManualClock(dev, 1);
    std::printf("%d\n", skInitialize(dev, 0, SK_MODE_BC, 0, 0, 0));
    std::fflush(stdout);
    if (std::strcmp(mode, "hold") == 0) {
        while (std::getchar() != EOF) {
        }
    } else if (blockStatus || records) {
        if (retried)
            skBCConfigRetry(dev, 1, SK_RETRY_ALT_BUS, SK_RETRY_ALT_BUS, 0);
        createDemoSchedule(dev, SK_MSG_BUS_A | (retried ? SK_MSG_RETRY : 0));
        skBCStart(dev, 100, 1);
        sksimRunFrames(dev, 1);
        for (const MSGSTRUCT &record : readAll(dev)) {
            if (blockStatus) {
                std::printf("%04X ", record.blockStatus);
                continue;
            }
            const uint16_t *words = reinterpret_cast<const uint16_t *>(&record);
            for (size_t i = 0; i < sizeof record / sizeof *words; ++i)
                std::printf("%04X ", words[i]);
            std::printf("\n");
        }
        if (blockStatus)
            std::printf("\n");
    }
    return 0;
}
