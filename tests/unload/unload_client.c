/* SPDX-License-Identifier: Apache-2.0 */
/* unload_client.c - a plug-in that drives the card, for the unload test: the library comes in
 * and would go with it. */
#include "skdemo.h"

/* Initialises channel 0 with the demonstration schedule and starts it; the first failing
 * status. */
int16_t clientStart(void)
{
    int16_t status = skInitialize(0, 0, SK_MODE_BC, 0, 0, 0);
    if (status == SK_OK)
        status = skdemoCreateSchedule(0, SK_MSG_BUS_A, 10, SKDEMO_HBUF_WORDS, 0);
    if (status == SK_OK)
        status = skBCStart(0, SKDEMO_MAJOR_FRAME, -1);
    return status;
}

/* Stops and frees channel 0; the first failing status. */
int16_t clientStop(void)
{
    int16_t status = skBCStop(0);
    if (status == SK_OK)
        status = skFree(0);
    return status;
}
