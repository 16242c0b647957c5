// Stand-in for the shared attempt texts until they are on main.
#ifndef INTERIM_ATTEMPTTEXT_H
#define INTERIM_ATTEMPTTEXT_H

#include "tap/attempt.h"
#include "skarnel.h"

#include <cstdio>
#include <string>

namespace sksim::tap {

// Gives RT, direction, subaddress and word count: RT 5 receiving on subaddress 2 with a count
// field of 0 reads "05-R-02-32", since 0 stands for 32 words. The longest text from fields of five
// bits takes 10 characters, so the buffer has room.
inline std::string commandText(uint16_t command)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d-%c-%02d-%02d", commandRt(command),
                  commandTransmits(command) ? 'T' : 'R', commandSubaddress(command),
                  commandWordCount(command) ? commandWordCount(command) : 32);
    return text;
}

inline std::string busName(uint8_t bus) { return bus ? "B" : "A"; }

// Names follow the order of the table, joined by commas. An attempt with none of these bits set
// gives an empty text.
inline std::string errorNames(const Attempt &a)
{
    static const struct { uint16_t bit; const char *name; } names[] = {
        {SK_BSW_NO_RESPONSE, "no response"}, {SK_BSW_FORMAT_ERROR, "format error"},
        {SK_BSW_ADDR_MISMATCH, "address mismatch"}, {SK_BSW_WORD_COUNT, "word count"},
        {SK_BSW_MSG_ERROR, "message error"}, {SK_BSW_STATUS_SET, "status set"},
        {SK_BSW_LOOPBACK, "loopback"}};
    std::string text;
    for (const auto &n : names)
        if (a.errors & n.bit)
            text += (text.empty() ? "" : ", ") + std::string(n.name);
    return text;
}

} // namespace sksim::tap

#endif
