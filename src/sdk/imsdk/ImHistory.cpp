/*
 * Keeps messages as compact text, with their seq and unique id read out once; each counts as its
 * text length plus kEntryBytes. add() appends, then drops the oldest while the total exceeds
 * kMaxBytes. message() parses a kept text again and applies its read and revoked marks.
 */
#include "ImHistory.h"

#include "ImJson.h"

#include <utility>

namespace {

size_t cost(const ImHistory::Entry& entry)
{
    return entry.text.size() + ImHistory::kEntryBytes;
}

} // namespace

void ImHistory::add(const Json::Value& message)
{
    add(imCompact(message), message);
}

void ImHistory::add(std::string text, const Json::Value& message)
{
    Entry entry;
    entry.text = std::move(text);
    // A writer's text may hold room past its end; what is kept holds none.
    entry.text.shrink_to_fit();
    entry.seq = imUInt64(message, "message_seq");
    entry.uniqueId = imUInt64(message, "message_unique_id");
    bytes_ += cost(entry);
    entries_.push_back(std::move(entry));
    letGoOldest();
}

void ImHistory::letGoOldest()
{
    // The size() > 1 check keeps the newest entry even when it alone exceeds kMaxBytes.
    while (bytes_ > kMaxBytes && size() > 1) {
        bytes_ -= cost(entries_.front());
        entries_.pop_front();
    }
}

Json::Value ImHistory::message(const Entry& entry)
{
    Json::Value message;
    // Text that no longer parses to an object gives null, not a partial message.
    if (!imParse(entry.text, &message) || !message.isObject())
        return Json::Value();
    if (entry.read)
        message["message_is_read"] = true;
    if (entry.revoked)
        message["message_status"] = 6;
    return message;
}
