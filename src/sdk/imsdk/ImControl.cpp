/*
 * C entry points of the control interface, each forwarding to the ImService singleton; null texts
 * become empty strings through text() before they reach it, and the peer inbox comes back as a
 * malloc'd copy the caller frees with tarnImFree.
 */
#include "ImControl.h"

#include "ImService.h"

#include <cstdlib>
#include <cstring>

namespace {

std::string text(const char* value)
{
    return value ? value : "";
}

} // namespace

void tarnImNextReturn(const char* fn, int code)
{
    ImService::instance().nextReturn(text(fn), code);
}

void tarnImNextResult(const char* fn, int code, const char* desc, const char* json, int delayMs)
{
    // The fields are filled one by one so that a null desc or json reaches the service as empty
    // text.
    ImService::Answer answer;
    answer.code = code;
    answer.desc = text(desc);
    answer.json = text(json);
    ImService::instance().nextResult(text(fn), answer, delayMs);
}

int tarnImInject(const char* kind, int number, const char* json)
{
    return ImService::instance().inject(text(kind), number, text(json));
}

int tarnImPeerJoin(const char* user, const char* groupId)
{
    return ImService::instance().peerJoin(text(user), text(groupId));
}

int tarnImPeerQuit(const char* user, const char* groupId)
{
    return ImService::instance().peerQuit(text(user), text(groupId));
}

int tarnImPeerSend(const char* user, const char* convId, int convType, const char* json)
{
    return ImService::instance().peerSend(text(user), text(convId), convType, json);
}

char* tarnImPeerInbox(const char* user)
{
    const std::string inbox = ImService::instance().peerInbox(text(user));
    // Size plus one copies the terminating NUL; a failed allocation is returned as null, and
    // std::free in tarnImFree matches this malloc.
    char* copy = static_cast<char*>(std::malloc(inbox.size() + 1));
    if (copy)
        std::memcpy(copy, inbox.c_str(), inbox.size() + 1);
    return copy;
}

void tarnImFree(void* text)
{
    std::free(text);
}

void tarnImHubReadOnlyOnWake(int on)
{
    // Any non-zero int turns the mode on.
    ImService::instance().readHubOnlyOnWake(on != 0);
}

int tarnImDrain(int timeoutMs)
{
    return ImService::instance().drain(timeoutMs);
}

void tarnImReset(void)
{
    ImService::instance().reset();
}
