// A message from Carlos to Ana to reply to, for the composer's tests.
#pragma once

#include <string>
#include <utility>

#include "mime/parse.h"
#include "store/records.h"

namespace ostrel::app::testing {

// Carlos's message (subject "Presupuesto", body html) and its stored row in
// the account.
inline std::pair<mime::Parsed, store::Message> carlosWrites(int64_t accountID, std::string html) {
  mime::Parsed p;
  p.MessageID = "m1@carlos.es";
  p.Subject = "Presupuesto";
  p.From = {mime::Address{"Carlos", "carlos@carlos.es"}};
  p.To = {mime::Address{"", "ana@ana.es"}};
  p.Date = base::Time::Date(2026, 12, 18, 9, 30, 0, 0, base::Zone::Local());
  p.HTML = std::move(html);
  store::Message m;
  m.ID = 7;
  m.AccountID = accountID;
  m.ThreadID = 3;
  m.From = p.From[0];
  return {std::move(p), std::move(m)};
}

}  // namespace ostrel::app::testing
