/* SPDX-License-Identifier: Apache-2.0 */
/* header_check.c - a small program of the kind a user writes against the public headers,
 * compiled once per C and C++ standard with every warning an error (tests/header/CMakeLists.txt),
 * so that a construct newer than C89 or C++98 fails the build. */
#include "skarnel_sim.h"

/* A program can require a version of the header when it compiles. */
#if SKARNEL_VERSION < SKARNEL_VERSION_NUMBER(1, 1, 0)
#error "skarnel.h 1.1.0 or later is needed"
#endif

#define HEADER_CHECK_TEXT(name, value, text) text,
static const char *const statusTexts[] = {SK_STATUS_LIST(HEADER_CHECK_TEXT) 0};
#undef HEADER_CHECK_TEXT

int headerCheckReadCommandWord(int16_t dev);

int headerCheckReadCommandWord(int16_t dev)
{
    MSGSTRUCT record;
    uint32_t count = 0;
    uint32_t lost = 0;
    SKSIM_COUNTERS counters;
    uint32_t major = 0, minor = 0, patch = 0;
    int16_t status = skBCGetHBufMsgDecoded(dev, &record, &count, &lost, 0);
    if (status != SK_OK)
        return status;
    /* The library it runs on is checked against the header it was built with. */
    if (skGetVersion(&major, &minor, &patch) != SK_OK
        || SKARNEL_VERSION_NUMBER(major, minor, patch) < SKARNEL_VERSION)
        return SK_ERR_UNKNOWN_STATUS;
    /* Codes mix in one expression without a warning: they share one enumeration. */
    status = sksimGetCounters(dev, &counters) == SK_OK ? SK_OK : SK_ERR_UNKNOWN_STATUS;
    if (status != SK_OK || statusTexts[0] == 0)
        return status;
    return count > 0 ? record.cmdWord1 : 0;
}
