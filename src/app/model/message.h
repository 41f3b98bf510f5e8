// The reader's records: people, message and conversation headers,
// attachment chips and invitation cards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/model/list.h"

namespace ostrel::model {

// One person of a message or of a contact profile; passed whole to the person menu.
struct Person {
  std::string Name;     // display name, may be empty
  std::string Email;
  std::string Display;  // Name, or Email when Name is empty
  std::string Domain;   // organisation domain for a logo; empty in message headers
  bool Wrote = false;   // clear in message headers
  bool operator==(const Person&) const = default;
};

// The header of one message card.
struct MessageHeader {
  int64_t ID = 0;          // the message
  std::string Name;        // sender's name, or address when it has none
  std::string Address;     // sender's address
  std::string Preview;     // stored preview text
  std::string Time;        // long time text
  std::string ShortTime;   // short time text
  std::string FullTime;    // full time text
  std::string Recipients;  // "para mí, Ana y Luis", "sin destinatarios"…
  int More = 0;            // recipients the line leaves out; 0 when it names them all
  std::vector<Person> To;
  std::vector<Person> Cc;
  bool SeparateAddress = false;  // the sender has a name, so the address is shown apart
  bool Flagged = false;
  bool Attachments = false;
  bool Seen = false;
  bool Many = false;  // more than one recipient who is not the user
  bool operator==(const MessageHeader&) const = default;
};

// The header of an open conversation.
struct ConversationHeader {
  int64_t AccountID = 0;
  std::string Subject;  // normalised; "(sin asunto)" when empty
  std::vector<Tag> Tags;
  bool operator==(const ConversationHeader&) const = default;
};

// One attachment chip. For a received message ID is the MIME part's id; for
// a message being written, its position in the composer's list.
struct Attachment {
  std::string ID;
  std::string Name;         // file name
  std::string Size;         // byte-size text
  std::string ContentType;  // chooses the file icon
  bool operator==(const Attachment&) const = default;
};

// The texts of one calendar invitation card.
struct Invitation {
  std::string Title;
  std::string Time;
  std::string Location;
  std::string Organizer;
  std::string Answer;      // a participation status such as "ACCEPTED", or empty
  std::string AnswerDate;  // day of the sent answer, or empty
  bool operator==(const Invitation&) const = default;
};

}  // namespace ostrel::model
