/* SPDX-License-Identifier: Apache-2.0 */
/*
 * rate_groups - a bus controller program with rate groups, as flight software schedules its
 * bus, through the channel library interface skarnel.h: a major frame of four 20 ms minor
 * frames, each starting on its own time whatever its messages took.
 *
 *   minor frame     1          2          3          4
 *   50 Hz           guidance   guidance   guidance   guidance   4 words to RT 1 subaddress 1
 *   25 Hz           air data              air data              8 words from RT 3 subaddress 2
 *   12.5 Hz         health                                      2 words from RT 3 subaddress 3
 *
 * After each message from RT 3 a conditional opcode calls the service frame when RT 3's status
 * word asks for service (SK_CONDITION_SERVICE_REQUEST); that frame takes RT 3's vector word
 * with mode code 16. While the schedule runs the host sends one command to RT 1 once, outside
 * the schedule (skBCMsgSendAsync), and waits for the end of each major frame with
 * skBCEventWait instead of polling. After PASSES passes the bus controller stops by itself;
 * the program prints every transfer with its time and checks the rates, the times and the
 * vector word.
 *
 *   rate_groups [ldn]      logical device number of the channel (0-31), 0 by default
 *
 * On the simulated card RT 3 is made to ask for service once, by a model of its subsystem
 * (skarnel_sim.h); on a card with a real RT 3 that part goes. Build it like demo_schedule.c:
 *     cc rate_groups.c $(pkg-config --cflags --libs skarnel) -o rate_groups
 *
 * Exit status: 0 when every call succeeded and the bus ran as scheduled, 1 when not, 2 for a
 * malformed argument.
 */
#include <skarnel.h>
#include <skarnel_sim.h>

#include <stdio.h>
#include <stdlib.h>

#define PASSES 3
#define MINOR_FRAME_TIME 200    /* 100 us units: 20 ms */
#define MINOR_FRAME_US 20000
#define MAJOR_FRAME 100
#define SERVICE_FRAME 9
#define RT3 3
#define VECTOR_WORD 0x0042      /* what RT 3's subsystem asks for */
#define TRANSMIT_VECTOR_WORD 16 /* mode code */
#define SERVICE_REQUEST 0x0100  /* status word bit */

/* Message n uses data block n and is executed by opcode n (the command, sent outside the
 * schedule, by none). Ids are the program's choice; they only have to be unique per kind. */
enum { GUIDANCE = 1, AIR_DATA, HEALTH, VECTOR, COMMAND, MESSAGES = COMMAND };
struct message {
    const char *name;
    uint16_t rt;
    uint16_t subaddress;    /* a mode code's: 31 */
    uint16_t words;
    int rtTransmits;        /* 0: BC to RT, 1: RT to BC */
};
static const struct message messages[MESSAGES + 1] = {
    {"?", 0, 0, 0, 0},
    {"guidance", 1, 1, 4, 0},
    {"air data", RT3, 2, 8, 1},
    {"health", RT3, 3, 2, 1},
    {"vector word", RT3, 31, 1, 1},
    {"command", 1, 5, 1, 0},
};
/* Opcode 6 calls the service frame on service request; 11-14 call minor frames 1-4. */
#define CALL_ON_SERVICE_REQUEST 6
#define CALL_MINOR_FRAME 10

static int succeeded(const char *call, int16_t status)
{
    char text[256];
    if (status == SK_OK)
        return 1;
    skGetErrorText(status, text, sizeof text);
    text[sizeof text - 1] = '\0';
    fprintf(stderr, "rate_groups: %s failed (%d): %s\n", call, status, text);
    return 0;
}

/* RT 3's subsystem on the simulated card: it asks for service at its first command. The
 * status words then carry service request (0x0100) until the BC has taken the vector word. */
static void rt3Subsystem(void *user, const SKSIM_RT_COMMAND *command, SKSIM_RT_REPLY *reply)
{
    int *asked = user;
    (void)command;
    if (!*asked) {
        reply->serviceRequest = 1;
        reply->vectorWord = VECTOR_WORD;
        *asked = 1;
    }
}

static int createMessage(int16_t dev, uint32_t id)
{
    const struct message *m = &messages[id];
    if (!succeeded("skBCDataBlkCreate", skBCDataBlkCreate(dev, id, m->words, NULL, 0)))
        return 0;
    if (id == VECTOR)
        return succeeded("skBCMsgCreateMode", skBCMsgCreateMode(dev, id, id, m->rt, 1,
                                                                TRANSMIT_VECTOR_WORD, 0,
                                                                SK_MSG_BUS_A));
    return m->rtTransmits
        ? succeeded("skBCMsgCreateRTtoBC", skBCMsgCreateRTtoBC(dev, id, id, m->rt, m->subaddress,
                                                               m->words, 0, SK_MSG_BUS_A))
        : succeeded("skBCMsgCreateBCtoRT", skBCMsgCreateBCtoRT(dev, id, id, m->rt, m->subaddress,
                                                               m->words, 0, SK_MSG_BUS_A));
}

static int buildSchedule(int16_t dev)
{
    /* The rate groups: the 50 Hz message opens every minor frame, and each message from RT 3
     * is followed by the conditional call of the service frame. */
    static const uint16_t minor1[] = {GUIDANCE, AIR_DATA, CALL_ON_SERVICE_REQUEST, HEALTH,
                                      CALL_ON_SERVICE_REQUEST};
    static const uint16_t minor2[] = {GUIDANCE};
    static const uint16_t minor3[] = {GUIDANCE, AIR_DATA, CALL_ON_SERVICE_REQUEST};
    static const uint16_t *const minors[4] = {minor1, minor2, minor3, minor2};
    static const uint32_t minorCounts[4] = {5, 1, 3, 1};
    static const uint16_t service[] = {VECTOR};
    static const uint16_t major[] = {CALL_MINOR_FRAME + 1, CALL_MINOR_FRAME + 2,
                                     CALL_MINOR_FRAME + 3, CALL_MINOR_FRAME + 4};
    uint32_t id;

    for (id = 1; id <= MESSAGES; ++id)
        if (!createMessage(dev, id)
            || (id != COMMAND
                && !succeeded("skBCOpCodeCreate", skBCOpCodeCreate(dev, id, SK_OPCODE_MESSAGE,
                                                                   SK_CONDITION_ALWAYS, id, 0, 0))))
            return 0;
    if (!succeeded("skBCOpCodeCreate",
                   skBCOpCodeCreate(dev, CALL_ON_SERVICE_REQUEST, SK_OPCODE_CALL_FRAME,
                                    SK_CONDITION_SERVICE_REQUEST, SERVICE_FRAME, 0, 0))
        || !succeeded("skBCFrameCreate",
                      skBCFrameCreate(dev, SERVICE_FRAME, SK_FRAME_MINOR, service, 1, 0, 0)))
        return 0;
    /* Each minor frame has a time of its own: the next one starts 20 ms after it started. */
    for (id = 1; id <= 4; ++id)
        if (!succeeded("skBCOpCodeCreate",
                       skBCOpCodeCreate(dev, CALL_MINOR_FRAME + id, SK_OPCODE_CALL_FRAME,
                                        SK_CONDITION_ALWAYS, id, 0, 0))
            || !succeeded("skBCFrameCreate",
                          skBCFrameCreate(dev, id, SK_FRAME_MINOR, minors[id - 1],
                                          minorCounts[id - 1], MINOR_FRAME_TIME, 0)))
            return 0;
    /* Time 0: a pass lasts its four minor frames, 80 ms. The host is told of each pass's end. */
    return succeeded("skBCFrameCreate", skBCFrameCreate(dev, MAJOR_FRAME, SK_FRAME_MAJOR, major,
                                                        4, 0, SK_FRAME_EVENT_AT_END))
        && succeeded("skBCInstallHBuf", skBCInstallHBuf(dev, 100 * SK_HBUF_WORDS_PER_MSG));
}

/* Waits for the end of each pass; after the first, sends the command once, at low priority:
 * it goes on the bus in the time left at the end of the current minor frame, so that it never
 * delays a scheduled message (SK_ASYNC_HIGH would send it in the next gap between two). */
static int waitForPasses(int16_t dev)
{
    int passes = 0;
    while (passes < PASSES) {
        SKEVENT event;
        if (!succeeded("skBCEventWait", skBCEventWait(dev, 1000, &event)))
            return 0;
        if (event.type != SK_EVENT_MAJOR_FRAME_END)
            continue;
        printf("pass %u of %d ended\n", event.pass + 1, PASSES);
        if (++passes == 1 && !succeeded("skBCMsgSendAsync",
                                        skBCMsgSendAsync(dev, COMMAND, SK_ASYNC_LOW)))
            return 0;
    }
    return 1;
}

/* The message a transfer belongs to, by the RT and subaddress of its command; 0 for none. */
static int messageOf(const MSGSTRUCT *msg)
{
    uint16_t rt, tr, subaddress, wordCount;
    int id;
    skCmdWordParse(msg->cmdWord1, &rt, &tr, &subaddress, &wordCount);
    for (id = 1; id <= MESSAGES; ++id)
        if (messages[id].rt == rt && messages[id].subaddress == subaddress)
            return id;
    return 0;
}

/* Reads every transfer, prints it with its time since skBCStart and checks the schedule: each
 * pass has the 50, 25 and 12.5 Hz messages as often as their rates say, every minor frame opens
 * on its time with the 50 Hz message, and the vector word and the command came once, the
 * command marked as sent outside the schedule. */
static int checkTransfers(int16_t dev)
{
    int count[MESSAGES + 1] = {0};
    uint32_t timeUs = 0, unread = 0, lost = 0;
    uint16_t lastTag = 0;
    int ok = 1;
    MSGSTRUCT msg;

    printf("    time us  frame  message       status\n");
    while (succeeded("skBCGetHBufMsgDecoded", skBCGetHBufMsgDecoded(dev, &msg, &unread, &lost, 0))
           && unread > 0) {
        const int id = messageOf(&msg);
        const int async = (msg.blockStatus & SK_BSW_ASYNC) != 0;
        /* The time tag counts 2 us units in 16 bits; transfers here are less than 131 ms apart. */
        timeUs += (uint16_t)(msg.timeTag - lastTag) * 2u;
        lastTag = msg.timeTag;
        printf("%11u  %5u  %-12s  %04X%s%s\n", timeUs, timeUs / MINOR_FRAME_US % 4 + 1,
               messages[id].name, msg.statusWord1, async ? "  asynchronous" : "",
               msg.statusWord1 & SERVICE_REQUEST ? "  service request" : "");
        ++count[id];
        if (id == 0 || (id == COMMAND) != async
            || (id == GUIDANCE && timeUs % MINOR_FRAME_US != 0)
            || (id == VECTOR && msg.dataWords[0] != VECTOR_WORD)) {
            fprintf(stderr, "rate_groups: the transfer at %u us is not as scheduled\n", timeUs);
            ok = 0;
        }
    }
    if (count[GUIDANCE] != 4 * PASSES || count[AIR_DATA] != 2 * PASSES
        || count[HEALTH] != PASSES || count[VECTOR] != 1 || count[COMMAND] != 1 || lost != 0) {
        fprintf(stderr, "rate_groups: in %d passes %d guidance, %d air data, %d health, "
                        "%d vector words, %d commands, %u lost\n", PASSES, count[GUIDANCE],
                count[AIR_DATA], count[HEALTH], count[VECTOR], count[COMMAND], lost);
        ok = 0;
    }
    return ok;
}

int main(int argc, char **argv)
{
    char *end = NULL;
    const long value = argc == 2 ? strtol(argv[1], &end, 10) : 0;
    const int16_t dev = (int16_t)value;
    int asked = 0, ok;

    if (argc > 2 || (argc == 2 && (end == argv[1] || *end != '\0')) || value < 0
        || value > SK_MAX_DEVICE) {
        fprintf(stderr, "usage: rate_groups [ldn]    (logical device number 0-%d, default 0)\n",
                SK_MAX_DEVICE);
        return 2;
    }
    if (!succeeded("sksimSetRtModel", sksimSetRtModel(dev, RT3, rt3Subsystem, &asked))
        || !succeeded("skInitialize", skInitialize(dev, 0, SK_MODE_BC, 0, 0, 0)))
        return 1;
    /* After its passes the bus controller stops by itself; skBCStop answers SK_OK then too,
     * and makes sure that it has stopped before the channel is freed. */
    ok = buildSchedule(dev) && succeeded("skBCStart", skBCStart(dev, MAJOR_FRAME, PASSES))
         && waitForPasses(dev) && succeeded("skBCStop", skBCStop(dev)) && checkTransfers(dev);
    ok = succeeded("skFree", skFree(dev)) && ok;
    ok = succeeded("sksimSetRtModel", sksimSetRtModel(dev, RT3, NULL, NULL)) && ok;
    return ok ? 0 : 1;
}
