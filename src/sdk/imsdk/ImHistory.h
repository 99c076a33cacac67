#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

// The messages a member keeps of a conversation, or that an in-process peer has not yet taken
// from its inbox, oldest first. Each is kept as its compact text (ImJson.h) with what the
// service's look-ups need read out of it once, so that what stays costs about the message's
// bytes, not the tree a parse makes of it (tens of times more); it is parsed again only when
// asked for, one message at a time. Bounded: once the kept messages count more than kMaxBytes,
// the oldest are let go, never the newest one. No lock of its own: its owner's lock guards it.
class ImHistory {
public:
    struct Entry {
        std::string text;
        uint64_t seq = 0;      // "message_seq" as the service reads it (ImJson.h's imUInt64)
        uint64_t uniqueId = 0; // "message_unique_id", likewise
        bool read = false;     // reported read: the message reads "message_is_read" true
        bool revoked = false;  // revoked: the message reads "message_status" 6
    };
    using Iterator = std::deque<Entry>::iterator;
    using ConstIterator = std::deque<Entry>::const_iterator;

    // What a kept message counts beyond its text: its entry and the text's allocation, about.
    static constexpr size_t kEntryBytes = 128;
    // A conversation's newest messages are kept up to this, each counted at its text and
    // kEntryBytes: about nine thousand short texts of a class, 64 messages at the message bound.
    static constexpr size_t kMaxBytes = size_t(4) << 20;

    // Keeps the message as its compact text.
    void add(const Json::Value& message);
    // Keeps `text`, the message's compact text written already.
    void add(std::string text, const Json::Value& message);

    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    // What the kept messages count against kMaxBytes.
    size_t bytes() const { return bytes_; }
    Iterator begin() { return entries_.begin(); }
    Iterator end() { return entries_.end(); }
    ConstIterator begin() const { return entries_.begin(); }
    ConstIterator end() const { return entries_.end(); }
    const Entry& back() const { return entries_.back(); }

    // The message as kept, with its marks; null only when its text cannot be parsed now (out of
    // memory).
    static Json::Value message(const Entry& entry);

private:
    void letGoOldest();

    std::deque<Entry> entries_;
    size_t bytes_ = 0;
};
