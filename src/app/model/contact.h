// The records of the contact panel and of the contacts pane: a person's
// profile with its statistics, activity bars, mail, files and links, and one
// row of the contacts list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/model/message.h"

namespace ostrel::model {

struct ContactStat {
  std::string Label;
  std::string Value;
  bool operator==(const ContactStat&) const = default;
};

// One month of activity; Height is in the units of a bar area 36 high.
struct ContactBar {
  float Height = 0;
  bool Empty = false;  // the month has no mail
  std::string Tooltip;
  bool operator==(const ContactBar&) const = default;
};

// One row of the history or of the recent list. A heading row has only Header.
struct ContactThread {
  int64_t ID = 0;        // the conversation; 0 on heading rows
  std::string Header;    // date-group heading
  std::string Title;     // the subject, or "(sin asunto)"
  std::string Subject;   // as stored, may be empty
  std::string Time;      // short time text
  std::string Recent;    // "Te escribió · 10:30" or "Le escribiste · …"
  bool FromThem = false;
  bool operator==(const ContactThread&) const = default;
};

struct ContactFile {
  std::string Key;  // "file-<message id>/<part id>", unique in the list
  std::string Name;
  std::string Subject;  // of the message that carried it
  std::string Size;
  std::string Dated;  // short time, " · " and Size
  std::string ContentType;
  int Index = 0;  // position in the store's list
  bool operator==(const ContactFile&) const = default;
};

struct ContactLink {
  int64_t ThreadID = 0;
  std::string URL;
  std::string Title;
  std::string Tooltip;  // the URL, a line break and the subject
  std::string Detail;   // host, " · " and short time
  bool operator==(const ContactLink&) const = default;
};

struct Profile {
  model::Person Person;
  bool Empty = false;  // no mail either way
  bool List = false;   // a mailing list or bulk sender
  std::vector<ContactStat> Stats;
  std::vector<int64_t> Accounts;
  std::vector<ContactBar> Activity;  // twelve months, oldest first
  std::string FirstMonth;
  std::string LastMonth;
  std::string HistoryTab;
  std::string FilesTab;
  std::string ColleaguesTitle;
  std::vector<ContactThread> History;
  std::vector<ContactThread> Recent;
  std::vector<ContactFile> Files;
  std::vector<ContactLink> Links;
  std::vector<model::Person> Colleagues;
  bool operator==(const Profile&) const = default;
};

// One row of the contacts pane.
struct ContactRow {
  std::string Name;
  std::string Email;
  std::string LastSeen;  // short time text, may be empty
  int64_t Count = 0;     // messages exchanged
  bool operator==(const ContactRow&) const = default;
};

}  // namespace ostrel::model
