// SPDX-License-Identifier: Apache-2.0
// control.cpp - skbus set and skbus clear: change the fault and RT settings of a running card.
#include "verbs.h"

#include "config.h"
#include "tapsocket.h"

#include <cstdio>
#include <cstring>

namespace skbus {
namespace {

// Changes a running card by sending it one text message and judging the answer. runSet joins its
// arguments into that message and runClear sends a fixed one; both find wrong usage before they
// contact the card. request treats a failed exchange and an answer other than kAnswerOk alike, as
// exit status 1.
int request(const Arguments &arguments, const std::string &text)
{
    std::string answer, error;
    if (!sksim::tap::requestCard(arguments.value("--card"), text, answer, error)) {
        complain(error);
        return kExitFailure;
    }
    if (answer != sksim::tap::kAnswerOk) {
        complain(answer);
        return kExitFailure;
    }
    return kExitOk;
}

} // namespace

int runSet(const Arguments &arguments)
{
    if (arguments.positional.empty()) {
        complain("set needs at least one KEY=VALUE (see skbus set --help)");
        return kExitUsage;
    }
    // "silentA=3" and "status=1:0x0008" become "silentA=3;status=1:0x0008", so that one message
    // carries them together.
    std::string settings;
    for (const std::string &setting : arguments.positional)
        settings += (settings.empty() ? "" : ";") + setting;
    // The limit is for the whole message, so the request's prefix counts too; exactly
    // kMaxMessageBytes still passes.
    if (settings.size() + std::strlen(sksim::tap::kRequestSet) > sksim::tap::kMaxMessageBytes) {
        complain("the settings are too long to send");
        return kExitUsage;
    }
    return request(arguments, sksim::tap::kRequestSet + settings);
}

void printSettingKeys()
{
    std::printf("\nKEY=VALUE, the entries of a list separated by ',':\n");
    // Collected during the loop, so that the keys that are not live share one closing line.
    std::string startOnly;
    for (const sksim::SettingKey &row : sksim::settingKeys()) {
        if (row.live)
            std::printf("  %s=%s\n", row.key, sksim::valueSyntax(row).c_str());
        else
            startOnly += (startOnly.empty() ? "" : ", ") + std::string(row.key);
    }
    std::printf("Refused, as they shape the card as it starts: %s.\n", startOnly.c_str());
}

int runClear(const Arguments &arguments)
{
    if (!arguments.positional.empty()) {
        complain("clear takes no arguments (see skbus clear --help)");
        return kExitUsage;
    }
    return request(arguments, sksim::tap::kRequestClear);
}

} // namespace skbus
