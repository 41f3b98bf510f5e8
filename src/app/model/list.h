// Rows of the message list: a conversation, its visible texts and its tags.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::model {

// A record held once and shared by whoever shows it (a loaded page, the
// list's grouped rows, a row being drawn) instead of copied into each;
// never changed once made. Compared by value, the same record first.
template <class T>
class Shared {
 public:
  Shared() = default;  // an empty record
  Shared(T v) : p_(std::make_shared<const T>(std::move(v))) {}  // NOLINT: implicit, as the record itself
  const T& operator*() const { return p_ ? *p_ : empty(); }
  const T* operator->() const { return &**this; }
  bool operator==(const Shared& o) const { return p_ == o.p_ || **this == *o; }

 private:
  static const T& empty() {
    static const T e{};
    return e;
  }
  std::shared_ptr<const T> p_;
};

// A tag as the views show it.
struct Tag {
  std::string Name;
  std::string Color;  // the stored colour text, "#" and six hex digits from the tag dialog
  bool operator==(const Tag&) const = default;
};

// The visible part of a list row; also the folded row of a message in the reader.
struct ListMessage {
  std::string Name;           // sender (or first recipient) as shown
  std::string AvatarName;     // may be empty
  std::string AvatarAddress;  // the address the avatar and logo are looked up for
  std::string Subject;        // "(sin asunto)" when the message has none
  std::string Preview;        // the stored preview text
  std::string Time;           // short time text
  bool Unread = false;        // for a conversation: while any message is unread
  bool Flagged = false;
  bool Attachments = false;
  bool operator==(const ListMessage&) const = default;
};

// One conversation row of the message list.
struct ListThread {
  int64_t ID = 0;         // the conversation
  int64_t AccountID = 0;  // the account of the latest message
  std::string Group;      // day-group heading of the latest message
  ListMessage Message;    // from the latest message
  int Count = 0;          // messages in the conversation
  std::vector<Tag> Tags;
  bool operator==(const ListThread&) const = default;
};

}  // namespace ostrel::model
