/* SPDX-License-Identifier: Apache-2.0 */
// tapfixture.h - a card's tap without a card, for the tests of the tap and the bus tools.
#ifndef TAPFIXTURE_H
#define TAPFIXTURE_H

#include "tapserver.h"
#include "tapwriter.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

// A card name of this test program alone (the build tree's suffix keeps trees apart).
inline std::string testCard()
{
    const char *suffix = std::getenv("TAP_TEST_CARD_SUFFIX");
    return std::string("tap-") + (suffix ? suffix : "") + "-" + std::to_string(getpid());
}

// A ring served under the test's card name, as a card's process serves it; `handler` answers
// the set and clear requests.
struct ServedRing {
    sksim::tap::Writer writer;
    sksim::tap::Server server;
    std::string error;

    explicit ServedRing(uint64_t capacity = 64,
                        sksim::tap::Server::Handler handler = [](const std::string &) {
                            return std::string("ok");
                        },
                        int idleTimeoutMs = sksim::tap::Server::kIdleTimeoutMs)
    {
        if (writer.create(error, capacity))
            server.start(testCard(), writer, std::move(handler), error, idleTimeoutMs);
    }
    bool ok() const { return server.running(); }
};

#endif
