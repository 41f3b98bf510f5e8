// The search language of the message list: one typed line read into a
// Query, which compiles to SQL conditions over message rows and to an FTS5
// MATCH expression over messages_fts.
//
// Words: free words (prefix matches), "quoted phrases", a leading "-"
// negates, field prefixes aim a word at one column or an address
// (from/de, to/cc/para, subject/asunto, body/cuerpo,
// file/filename/archivo/adjunto), operators in Spanish and English (in/en,
// is/es, has/tiene, before/antes/older/older_than,
// after/despues/después/newer/newer_than, larger/mayor, smaller/menor) and
// up to 8 alternatives separated by a lone "|".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "store/records.h"

namespace ostrel::store {

// One full-text word or phrase.
struct Term {
  std::string Column;  // a column of messages_fts, or "" for all
  std::string Text;    // as typed, case kept
  bool Phrase = false;
  bool Negate = false;

  // The FTS5 expression of the term: its letter and digit pieces in doubled
  // quotes (a star after them unless a phrase), with a column filter; ""
  // when the text has no letter or digit. No other character of the text
  // reaches the expression.
  std::string match() const;
  bool operator==(const Term&) const = default;
};

// A sender or recipient condition (not mime::Address).
struct Address {
  bool Recipient = false;  // To and Cc lists; else the sender
  std::string Email;       // lower case; "" when a domain is given
  std::string Domain;      // lower case, without "@"; "" when an address is given
  bool Negate = false;
  bool operator==(const Address&) const = default;
};

struct Query {
  std::vector<Term> Terms;
  std::vector<store::Address> Addresses;
  bool HasAttachment = false;
  std::optional<bool> Unread;  // true: unread only; false: read only
  bool Flagged = false;
  bool ToMe = false;
  base::Time Before;  // strictly earlier
  base::Time After;   // at or after
  int64_t Larger = 0;   // bytes; 0 for none
  int64_t Smaller = 0;  // bytes; 0 for none
  store::Role In;       // "" for none
  std::vector<Query> Or;  // alternatives; when set every other field is empty
  // The first value an operator refused as out of range (a size that is not
  // a finite number of bytes, a relative date too far back), in Spanish for
  // the search bar; such a word adds no condition. "" when none.
  std::string Error;

  // True when no condition is set (Error does not count).
  bool Empty() const;
  // The MATCH expression of the positive text; "" when there is none.
  std::string TextMatch() const;
  // True when the query is positive words alone, in one expression or in
  // each alternative (every one with some): its rows are then exactly
  // those a row or a copy of it gives TextMatch().
  bool TextOnly() const;
  bool operator==(const Query&) const = default;
};

// Parses one search line; never fails. Relative dates ("3d", "2w", "1m",
// "1y") count back from today's local midnight.
Query ParseQuery(std::string_view line);
// The same with "today" taken from now (for tests).
Query ParseQuery(std::string_view line, base::Time now);

}  // namespace ostrel::store
