// SPDX-License-Identifier: Apache-2.0
// Unloading the card: a plug-in that used it is closed, with a bus tool attached to the card's
// tap or with the bus controller still running, and the process goes on, the card's threads
// with it. The library stays loaded once loaded (it is linked -z nodelete).
#include "tapreader.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <thread>

namespace {

using Operation = int16_t (*)();

int failures = 0;

void expect(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

Operation operation(void *client, const char *name)
{
    return reinterpret_cast<Operation>(dlsym(client, name));
}

// Loads the plug-in, runs `scenario` on it, closes it and lets the card's threads run on.
template <typename Scenario>
void unloadAfter(const char *what, Scenario scenario)
{
    void *client = dlopen(UNLOAD_CLIENT, RTLD_NOW | RTLD_LOCAL);
    expect(client != nullptr, "the plug-in loads");
    if (!client)
        return;
    scenario(client);
    expect(dlclose(client) == 0, what);
    // The card's threads would run on unmapped code by now: the tap's server answers the
    // tool, the engine runs its passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    expect(dlopen(SKARNEL_LIBRARY, RTLD_NOW | RTLD_NOLOAD) != nullptr, "the card stays loaded");
}

} // namespace

int main()
{
    const std::string card = std::getenv("SKARNEL_SIM") + std::strlen("card=");
    sksim::tap::Reader tool;
    unloadAfter("closed with a tool attached", [&](void *client) {
        expect(operation(client, "clientStart")() == 0, "start");
        std::string error;
        expect(tool.attach(card, error), "the tool attaches");
        expect(operation(client, "clientStop")() == 0, "stop and free");
    });
    // The tool goes: the tap's server hears of it.
    tool.detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    unloadAfter("closed with the bus controller running", [](void *client) {
        expect(operation(client, "clientStart")() == 0, "start again");
    });
    return failures == 0 ? 0 : 1;
}
