// One line of the outbox as the views show it.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel::model {

struct OutboxDisplay {
  int64_t ID = 0;       // the outbox entry
  std::string Status;   // "queued", "sending", "failed", "unconfirmed"
  std::string Subject;
  std::string Detail;   // "Para " the To text, " · " and the state text
  std::string Warning;  // an extra caution, or empty
  bool Retry = false;   // the actions offered
  bool Send = false;
  bool Cancel = false;
  bool Edit = false;    // not claimed by the sender: it can go back to the composer
  bool operator==(const OutboxDisplay&) const = default;
};

}  // namespace ostrel::model
