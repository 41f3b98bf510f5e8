// The records of the "Por día" view: the cells of the year's month grids,
// the rows and participants of a selected range, and the account choices.
#pragma once

#include <cstdint>
#include <string>

#include "base/time.h"

namespace ostrel::model {

// One cell of a month grid.
struct DayCell {
  base::Time Date;     // the day at local midnight
  std::string Label;   // "5 ene · 3 correos"
  std::string Number;  // day of the month
  int Level = 0;       // 0 without mail, else 1 to 5
  bool operator==(const DayCell&) const = default;
};

// One row of the range's message list: a message, or a day heading when
// Header is not empty.
struct DayMail {
  int64_t Key = 0;      // the message ID, or the day (Unix seconds) for a heading
  std::string Header;   // "lunes 5"; only on heading rows
  int Index = 0;        // position among the range's messages
  int64_t ID = 0;
  int64_t ThreadID = 0;
  std::string Subject;
  std::string Name;     // sender, or who mail the user sent went to
  std::string Clock;    // "09:05"
  std::string SenderName;
  std::string SenderEmail;
  bool operator==(const DayMail&) const = default;
};

// One participant of a range.
struct DayPerson {
  std::string Name;
  std::string Email;
  std::string Display;    // Name, else Email
  std::string Label;      // "Ana, 3 correos"
  std::string CountText;
  int Count = 0;
  bool operator==(const DayPerson&) const = default;
};

// One account offered by a choice.
struct AccountChoice {
  int64_t ID = 0;
  std::string Email;
  bool operator==(const AccountChoice&) const = default;
};

}  // namespace ostrel::model
