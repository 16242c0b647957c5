// cardtap.cpp - the card's bus tap (Linux).
#include "cardtap.h"

#include "card.h"
#include "tap/tapsocket.h"

#include <cstdio>
#include <cstring>
#include <pthread.h>

namespace sksim {
namespace {

CardTap *processTap = nullptr;

std::string answerToolRequest(const std::string &request)
{
    if (request == tap::kRequestClear) {
        card().applyConfig();
        return tap::kAnswerOk;
    }
    const std::string error = card().changeSettings(request.substr(std::strlen(tap::kRequestSet)));
    return error.empty() ? tap::kAnswerOk : error;
}

} // namespace

CardTap::CardTap()
{
    // A forked child has the parent's descriptors and mapping but not its threads: it must
    // neither write into the parent's ring nor keep the parent's readers connected.
    processTap = this;
    pthread_atfork(nullptr, nullptr, forgetInForkedChild);
}

CardTap::~CardTap()
{
    MutexLock lock(mutex);
    server.stop();
    processTap = nullptr;
}

void CardTap::serve(const std::string &card)
{
    if (forked.load(std::memory_order_relaxed))
        return;
    MutexLock lock(mutex);
    if (server.running())
        return;
    std::string error;
    if (!ringTried) {
        ringTried = true;
        if (!writer.create(error))
            std::fprintf(stderr, "skarnel: no bus tap: %s\n", error.c_str());
    }
    // Another process of this user may serve this card now; the next initialisation tries
    // again.
    if (writer.created())
        server.start(card, writer, answerToolRequest, error);
}

void CardTap::forgetInForkedChild()
{
    // A lock held by one of the parent's threads stays held in the child, so the child takes
    // none: it lets the ring and the descriptors go and has no tap of its own.
    if (!processTap)
        return;
    processTap->forked.store(true, std::memory_order_relaxed);
    processTap->writer.close();
    processTap->server.abandon();
}

} // namespace sksim
