// The search language: parsing a line into a Query and compiling it into
// FTS5 expressions and SQL conditions.
#include "store/query.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <system_error>

#include "base/format.h"
#include "base/shell_words.h"
#include "base/strings.h"
#include "store/internal.h"

namespace ostrel::store {

namespace {

// Counts the alternatives ParseQuery keeps. Groups that set no condition take no place, and those
// past the eighth are dropped without an error.
constexpr size_t kMaxAlternatives = 8;

// Relative dates further back than these are refused: the calendar
// arithmetic would leave the range of the time type long before a user
// could mean it.
constexpr int64_t kMaxDays = 36600, kMaxWeeks = 5230, kMaxMonths = 1200, kMaxYears = 100;

// Expects a key already in lower case; null sends parseGroup on to the operators. The result goes
// as it stands into the column filter of Term::match, so it must stay a fixed column name and not
// text from the user.
const char* prefixColumn(std::string_view key) {
  if (key == "from" || key == "de") return "sender";
  if (key == "to" || key == "cc" || key == "para") return "recipients";
  if (key == "subject" || key == "asunto") return "subject";
  if (key == "body" || key == "cuerpo") return "body";
  if (key == "file" || key == "filename" || key == "archivo" || key == "adjunto") return "attachments";
  return nullptr;
}

// Splits like the shell; on bad quoting every double quote becomes a blank
// and the line is split at white space.
std::vector<std::string> splitLine(std::string_view line) {
  auto words = base::SplitWords(line);
  if (words) return std::move(*words);
  std::string plain(line);
  for (char& c : plain) {
    // Blanking the quote instead of removing it keeps the words on its two sides apart: a"b
    // becomes a and b.
    if (c == '"') c = ' ';
  }
  std::vector<std::string> out;
  for (std::string_view f : base::Fields(plain)) out.emplace_back(f);
  return out;
}

// The texts between paired double quotes of the raw line.
std::set<std::string, std::less<>> quotedSet(std::string_view line) {
  // The words come out of splitLine as plain strings, so this set is what tells parseGroup that a
  // word or a field value was quoted. The lookup goes by text.
  std::set<std::string, std::less<>> out;
  size_t at = 0;
  for (;;) {
    size_t open = line.find('"', at);
    if (open == std::string_view::npos) break;
    size_t close = line.find('"', open + 1);
    // A last quote without a partner ends the scan and adds nothing.
    if (close == std::string_view::npos) break;
    out.emplace(line.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return out;
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Expects digits already checked by allDigits. parseDate passes at most four of them, so the int
// cannot overflow and the outcome of from_chars needs no test.
int num(std::string_view s) {
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// The month indexes the table, so it must be 1 to 12; parseDate tests that earlier in the same
// condition. By the leap rule 2000 and 2024 have 29 days in February, 1900 has 28.
int daysIn(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

// No means the text is not a value of that kind, and the word is then searched as text. OutOfRange
// means the form is right but the value is too large, which parseGroup reports through
// Query::Error.
enum class Accept { No, Yes, OutOfRange };

// Tries the relative form first, then the calendar forms, and writes out only on Yes. A bare year
// such as 2024 cannot pass for a relative date, because its last character is no unit letter.
Accept parseDate(std::string_view v, base::Time now, base::Time& out) {
  if (v.size() >= 2) {
    std::string_view n = v.substr(0, v.size() - 1);
    char unit = v.back();
    if (allDigits(n) && std::string_view("dswmay").find(unit) != std::string_view::npos) {
      int64_t k = 0;
      auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), k);
      // The text is all digits here, so the failure left is a number too long for int64_t. The
      // form was that of a date, hence OutOfRange and not No.
      if (ec != std::errc() || p != n.data() + n.size()) return Accept::OutOfRange;
      // Counting from local midnight makes the result independent of the hour: 0d is the start of
      // today and 2w is midnight 14 days ago.
      base::Time midnight = now.Local().StartOfDay();
      switch (unit) {
        case 'd':
          // The limit is tested before the cast, here and in the other units, so that the value
          // fits an int. For weeks the product also fits: 7 * 5230 is 36610 days.
          if (k > kMaxDays) return Accept::OutOfRange;
          out = midnight.AddDate(0, 0, -static_cast<int>(k));
          break;
        case 's':
        case 'w':
          if (k > kMaxWeeks) return Accept::OutOfRange;
          out = midnight.AddDate(0, 0, -7 * static_cast<int>(k));
          break;
        case 'm':
          if (k > kMaxMonths) return Accept::OutOfRange;
          out = midnight.AddDate(0, -static_cast<int>(k), 0);
          break;
        default:
          if (k > kMaxYears) return Accept::OutOfRange;
          out = midnight.AddDate(-static_cast<int>(k), 0, 0);
          break;
      }
      return Accept::Yes;
    }
  }
  // Month and day start at 1 for the short forms: 2024-03 means 1 March 2024 and 2024 means 1
  // January 2024.
  int y = 0, m = 1, d = 1;
  auto at = [&](size_t i, char c) { return v.size() > i && v[i] == c; };
  // The length test must come first in each of these conditions, since substr throws when its
  // start lies past the end of the view.
  if (v.size() == 10 && at(4, '-') && at(7, '-') && allDigits(v.substr(0, 4)) && allDigits(v.substr(5, 2)) &&
      allDigits(v.substr(8, 2))) {
    y = num(v.substr(0, 4)), m = num(v.substr(5, 2)), d = num(v.substr(8, 2));
  } else if (v.size() == 10 && at(4, '/') && at(7, '/') && allDigits(v.substr(0, 4)) && allDigits(v.substr(5, 2)) &&
             allDigits(v.substr(8, 2))) {
    y = num(v.substr(0, 4)), m = num(v.substr(5, 2)), d = num(v.substr(8, 2));
  } else if (v.size() == 10 && at(2, '/') && at(5, '/') && allDigits(v.substr(0, 2)) && allDigits(v.substr(3, 2)) &&
             allDigits(v.substr(6, 4))) {
    // With the year last, the day comes first: 03/04/2024 is 3 April.
    d = num(v.substr(0, 2)), m = num(v.substr(3, 2)), y = num(v.substr(6, 4));
  } else if (v.size() == 7 && at(4, '-') && allDigits(v.substr(0, 4)) && allDigits(v.substr(5, 2))) {
    y = num(v.substr(0, 4)), m = num(v.substr(5, 2));
  } else if (v.size() == 4 && allDigits(v)) {
    y = num(v);
  } else {
    return Accept::No;
  }
  // A calendar date that does not exist (month 13, 31 April) is no date.
  if (m < 1 || m > 12 || d < 1 || d > daysIn(y, m)) return Accept::No;
  // The time is local midnight at the start of the day. With the comparisons in queryWhere,
  // before:2024-03-01 therefore leaves that day out and after:2024-03-01 takes it in.
  out = base::Time::Date(y, m, d, 0, 0, 0, 0, base::Zone::Local());
  return Accept::Yes;
}

// Expects lower case, which applyOperator gets from parseGroup. For 1,5mb the b goes, the m sets
// the unit to 1048576, the comma becomes a point, and 1.5 * 1048576 gives 1572864 bytes.
Accept parseSize(std::string v, int64_t& out) {
  if (!v.empty() && v.back() == 'b') v.pop_back();
  double unit = 1;
  if (!v.empty() && (v.back() == 'k' || v.back() == 'm' || v.back() == 'g')) {
    unit = v.back() == 'k' ? 1024.0 : v.back() == 'm' ? 1048576.0 : 1073741824.0;
    v.pop_back();
  }
  for (char& c : v) {
    if (c == ',') c = '.';
  }
  if (v.empty()) return Accept::No;
  double x = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), x, std::chars_format::general);
  // The whole text must be a number. This test comes before the range test so that a word like
  // 10x, or 1.000,5 with its two points, stays an ordinary word.
  if (p != v.data() + v.size()) return Accept::No;
  if (ec == std::errc::result_out_of_range) return Accept::OutOfRange;
  if (ec != std::errc()) return Accept::No;
  // from_chars also reads inf and nan as numbers, and neither may reach the cast to an integer.
  if (std::isnan(x) || std::isinf(x)) return Accept::OutOfRange;
  if (x < 0) return Accept::No;
  double bytes = x * unit;
  // 2^63 itself does not fit; the truncation below must stay defined.
  if (!(bytes < 9223372036854775808.0)) return Accept::OutOfRange;
  // The cast drops the fraction of a byte: 0.3k is 307.2 and becomes 307.
  out = static_cast<int64_t>(bytes);
  return Accept::Yes;
}

// Address text from a field prefix: an address, a domain ("@" first), or
// nothing.
bool validAddress(std::string_view value, store::Address& a) {
  size_t b = value.find_first_not_of("<>");
  if (b == std::string_view::npos) return false;
  size_t e = value.find_last_not_of("<>");
  std::string t = base::ToLower(value.substr(b, e - b + 1));
  size_t atSign = t.find('@');
  if (atSign == std::string::npos) return false;
  std::string_view domain = std::string_view(t).substr(atSign + 1);
  // The domain needs a dot and no second @. Text that fails, such as ana@localhost, is searched by
  // parseGroup as a word in the sender or recipients column.
  if (domain.empty() || domain.find('@') != std::string_view::npos || domain.find('.') == std::string_view::npos)
    return false;
  for (char c : domain) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return false;
  }
  // Exactly one of Domain and Email gets set, and queryWhere picks its SQL by whether Domain is
  // empty. @example.org is stored as the domain example.org, without the @.
  if (atSign == 0) {
    a.Domain = std::string(domain);
  } else {
    a.Email = t;
  }
  return true;
}

// Applies an operator; No leaves the word an ordinary word.
Accept applyOperator(Query& q, std::string_view key, const std::string& v, base::Time now) {
  if (key == "in" || key == "en") {
    static const std::pair<const char*, std::string_view> roles[] = {
        {"inbox", RoleInbox},   {"entrada", RoleInbox},    {"sent", RoleSent},      {"enviados", RoleSent},
        {"drafts", RoleDrafts}, {"borradores", RoleDrafts}, {"archive", RoleArchive}, {"archivo", RoleArchive},
        {"trash", RoleTrash},   {"papelera", RoleTrash},   {"junk", RoleJunk},      {"spam", RoleJunk}};
    for (const auto& [name, role] : roles) {
      if (v == name) {
        // The role is stored and not the name typed, because queryWhere compares it with f.role.
        q.In = std::string(role);
        return Accept::Yes;
      }
    }
    return Accept::No;
  }
  if (key == "is" || key == "es") {
    if (v == "unread" || v == "noleido" || v == "no-leido") {
      // A later operator overwrites an earlier one: is:unread is:read ends as read only.
      q.Unread = true;
    } else if (v == "read" || v == "leido") {
      q.Unread = false;
    } else if (v == "flagged" || v == "starred" || v == "marcado" || v == "destacado") {
      q.Flagged = true;
    } else {
      return Accept::No;
    }
    return Accept::Yes;
  }
  if (key == "has" || key == "tiene") {
    if (v == "attachment" || v == "attachments" || v == "adjunto" || v == "adjuntos") {
      q.HasAttachment = true;
      return Accept::Yes;
    }
    return Accept::No;
  }
  bool before = key == "before" || key == "antes" || key == "older" || key == "older_than";
  bool after = key == "after" || key == "despues" || key == "después" || key == "newer" || key == "newer_than";
  if (before || after) {
    base::Time t;
    Accept a = parseDate(v, now, t);
    // The field is written on Yes alone, so a refused value leaves an earlier one in place:
    // after:3d after:99999d still counts from three days ago.
    if (a == Accept::Yes) (before ? q.Before : q.After) = t;
    return a;
  }
  bool larger = key == "larger" || key == "mayor";
  if (larger || key == "smaller" || key == "menor") {
    int64_t n = 0;
    Accept a = parseSize(v, n);
    if (a == Accept::Yes) (larger ? q.Larger : q.Smaller) = n;
    return a;
  }
  return Accept::No;
}

// Chooses between the date and the size message in parseGroup. The keys must be the same as those
// of before and after in applyOperator, or a refused date would be reported as a size.
bool isDateKey(std::string_view key) {
  return key == "before" || key == "antes" || key == "older" || key == "older_than" || key == "after" ||
         key == "despues" || key == "después" || key == "newer" || key == "newer_than";
}

Query parseGroup(const std::vector<std::string>& words, const std::set<std::string, std::less<>>& quoted,
                 base::Time now) {
  Query q;
  for (const std::string& word : words) {
    // A lone - is no negation and stays a word.
    bool negate = word.size() > 1 && word[0] == '-';
    std::string rest = negate ? word.substr(1) : word;
    auto ordinary = [&] { q.Terms.push_back({"", rest, quoted.count(rest) > 0, negate}); };
    size_t colon = rest.find(':');
    // A word without a colon, or with nothing after its first colon, such as re:, is searched
    // whole.
    if (colon == std::string::npos || colon + 1 == rest.size()) {
      ordinary();
      continue;
    }
    std::string key = base::ToLower(std::string_view(rest).substr(0, colon));
    std::string value = rest.substr(colon + 1);
    if ((key == "to" || key == "para") && base::EqualFold(value, "me") && !negate) {
      // Only a flag is set, since the address depends on the account of the row; queryWhere looks
      // it up in SQL.
      q.ToMe = true;
      continue;
    }
    if (const char* column = prefixColumn(key)) {
      std::string_view col(column);
      store::Address a;
      // A full address or domain becomes a condition on the stored addresses, while from:ana
      // becomes a full-text word in the sender column.
      if ((col == "sender" || col == "recipients") && validAddress(value, a)) {
        a.Recipient = col == "recipients";
        a.Negate = negate;
        q.Addresses.push_back(std::move(a));
      } else {
        q.Terms.push_back({std::string(col), value, quoted.count(value) > 0, negate});
      }
      continue;
    }
    // Negation applies to words and field prefixes, not to operators: -is:unread becomes a negated
    // text word. This test has to stay after the prefixes and before applyOperator, which knows
    // nothing of negate.
    if (negate) {
      ordinary();
      continue;
    }
    Accept a = applyOperator(q, key, base::ToLower(value), now);
    if (a == Accept::No) {
      ordinary();
    } else if (a == Accept::OutOfRange && q.Error.empty()) {
      // The first refused value of the group is kept, and it is quoted as typed, not in lower
      // case.
      q.Error = isDateKey(key) ? base::Sprintf("La fecha «%s» está fuera de rango", value)
                               : base::Sprintf("El tamaño «%s» no es un número válido", value);
    }
  }
  return q;
}

// The hit test of one expression and the arguments it takes.
Cond ftsHits(HitTest mode, const std::string& match, int64_t floor, std::string_view listed) {
  // Two rows are copies when account, message id, sender and date agree. A row counts as a hit
  // when it or one of its copies matches.
  const std::string copyOfM =
      "c.account_id = m.account_id AND c.message_id = m.message_id AND c.from_email = m.from_email "
      "AND c.date = m.date";
  // The row itself, then only for a row marked as having copies, the
  // others: most rows have none, and each was a seek of the copy index.
  // hit takes the alias of the row it tests.
  auto withCopies = [&](auto hit, std::vector<Arg> args) -> Cond {
    // The text of hit stands twice in the condition, once for m and once for c, so its
    // placeholders do too. The arguments are repeated in the same order to stay in step with them.
    std::vector<Arg> twice = args;
    twice.insert(twice.end(), args.begin(), args.end());
    return {"(" + hit("m") + " OR (m.copied = 1 AND EXISTS (SELECT 1 FROM messages c INDEXED BY "
                "messages_copy_identity WHERE " + copyOfM + " AND c.id <> m.id AND " + hit("c") + ")))",
            std::move(twice)};
  };
  auto probe = [](const std::string& row) {
    return "EXISTS (SELECT 1 FROM messages_fts WHERE messages_fts MATCH ? AND rowid = " + row + ".id)";
  };
  if (mode == HitTest::Probe) return withCopies(probe, {Arg(match)});
  if (mode == HitTest::Window) {
    // By date, not by id: ids need not follow dates, and copies share
    // their date.
    auto window = [&](const std::string& row) {
      // Rows dated after the floor are looked up in the list and the others in the index, so the
      // list has to hold all the hits newer than the floor. The placeholders come in the order
      // floor, list, match, as in the arguments below.
      return "(CASE WHEN " + row + ".date > ? THEN +" + row + ".id IN (SELECT value FROM json_each(?)) ELSE " +
             probe(row) + " END)";
    };
    return withCopies(window, {Arg(floor), Arg(std::string(listed)), Arg(match)});
  }
  // "+c.id": a bare c.id IN (list) lets the planner add the id to the copy
  // index's key and seek once per listed match for every row, which for a
  // word in most of the mail multiplies the rows by the matches.
  if (mode == HitTest::Dense) {
    // This subquery does not refer to the outer row, so SQLite can build the set of hits once and
    // reuse it, where Probe asks the index again for each row tested.
    const std::string ids = "(SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?)";
    return {"(m.id IN " + ids +
                " OR (m.copied = 1 AND EXISTS (SELECT 1 FROM messages c INDEXED BY messages_copy_identity WHERE " +
                copyOfM + " AND c.id <> m.id AND +c.id IN " + ids + ")))",
            {Arg(match), Arg(match)}};
  }
  // The match text is not used here: the caller must have worked out the list from the same
  // expression.
  if (mode == HitTest::Listed) return {std::string(kListedIDs), {Arg(std::string(listed))}};
  // The copies are already in the set kHitRowsSQL yields, so no test of m.copied is needed.
  return {"m.id IN (" + kHitRowsSQL + ")", {Arg(match)}};
}

// LIKE patterns for "ends in @domain or .domain".
std::vector<Arg> domainArgs(const std::string& domain) {
  std::string d = escapeLike(domain);
  return {Arg("%@" + d), Arg("%." + d)};
}

// Refers to the row m of the surrounding query. The addresses are lowered because Address holds
// lower case, and UNION ALL will do because EXISTS does not mind duplicates.
constexpr std::string_view kRecipientEmails =
    "(SELECT lower(json_extract(value, '$.email')) AS e FROM json_each(m.to_json) "
    "UNION ALL SELECT lower(json_extract(value, '$.email')) FROM json_each(m.cc_json))";

}  // namespace

// For the column subject and the text foo-bar the result is {subject} : "foo bar"*. The pieces
// must follow one another, and the star makes only the last of them a prefix.
std::string Term::match() const {
  std::string pieces;
  bool inPiece = false;
  for (size_t i = 0; i < Text.size();) {
    base::Rune r = base::DecodeRune(Text, i);
    // Bytes that do not decode count as separators, like punctuation.
    bool keep = r.cp != base::kRuneError && (base::IsLetter(r.cp) || base::IsNumber(r.cp));
    if (keep) {
      // A blank is added only when a piece starts after an earlier one, so a run of separators
      // leaves one blank and none stand at the ends.
      if (!inPiece && !pieces.empty()) pieces += ' ';
      pieces.append(Text, i, r.len);
    }
    inPiece = keep;
    i += r.len;
  }
  if (pieces.empty()) return "";
  // Only letters, digits and blanks are left, so the quotes need no doubling.
  std::string out = "\"" + pieces + "\"";
  if (!Phrase) out += '*';
  if (!Column.empty()) out = "{" + Column + "} : " + out;
  return out;
}

// Unread is tested for being set, not for its value, so is:read alone is a condition too.
// ParseQuery drops a group for which this is true.
bool Query::Empty() const {
  return Terms.empty() && Addresses.empty() && Or.empty() && !HasAttachment && !Unread && !Flagged && !ToMe &&
         Before.IsZero() && After.IsZero() && Larger == 0 && Smaller == 0 && In.empty();
}

std::string Query::TextMatch() const {
  std::string out;
  if (!Or.empty()) {
    for (const Query& alt : Or) {
      std::string m = alt.TextMatch();
      if (m.empty()) continue;
      if (!out.empty()) out += " OR ";
      // The parentheses hold the words of an alternative together: foo bar | baz gives ("foo"* AND
      // "bar"*) OR ("baz"*).
      out += "(" + m + ")";
    }
    return out;
  }
  for (const Term& t : Terms) {
    if (t.Negate) continue;
    std::string m = t.match();
    if (m.empty()) continue;
    if (!out.empty()) out += " AND ";
    out += m;
  }
  return out;
}

bool Query::TextOnly() const {
  auto words = [](const Query& q) {
    // Rebuilds the query from its positive words and compares the two. As the comparison covers
    // all fields, a condition added to Query later makes this false without a change here.
    Query text;
    for (const Term& t : q.Terms) {
      if (!t.Negate) text.Terms.push_back(t);
    }
    text.Error = q.Error;
    return text == q && !q.TextMatch().empty();
  };
  if (Or.empty()) return words(*this);
  return std::all_of(Or.begin(), Or.end(), words);
}

Query ParseQuery(std::string_view line) { return ParseQuery(line, base::Time::Now()); }

// Splits the line into words, the words into groups at each lone |, and has parseGroup read the
// groups one by one. The quotes are collected from the raw line, since the words no longer show
// them.
Query ParseQuery(std::string_view line, base::Time now) {
  std::vector<std::string> words = splitLine(line);
  auto quoted = quotedSet(line);
  std::vector<std::vector<std::string>> groups(1);
  for (std::string& w : words) {
    if (w == "|") {
      groups.emplace_back();
    } else {
      groups.back().push_back(std::move(w));
    }
  }
  std::vector<Query> kept;
  std::string error;
  for (const auto& g : groups) {
    Query q = parseGroup(g, quoted, now);
    // Taken before the group can be dropped, so that a line whose only word was refused still
    // reports why.
    if (error.empty()) error = q.Error;
    q.Error.clear();
    if (q.Empty() || kept.size() == kMaxAlternatives) continue;
    kept.push_back(std::move(q));
  }
  Query out;
  // A single group becomes the query itself, so Or holds either nothing or at least two
  // alternatives.
  if (kept.size() == 1) {
    out = std::move(kept.front());
  } else if (kept.size() > 1) {
    out.Or = std::move(kept);
  }
  out.Error = std::move(error);
  return out;
}

// Returns the next free index, so a caller can go on binding its own values after these.
int bindArgs(sql::Stmt& st, const std::vector<Arg>& args, int first) {
  for (const Arg& a : args) {
    if (const auto* i = std::get_if<int64_t>(&a)) {
      st.bind(first++, *i);
    } else {
      st.bind(first++, std::get<std::string>(a));
    }
  }
  return first;
}

// The arguments are appended in the order of the parts, which keeps them in step with the
// placeholders. Parts that may contain OR need wrap when sep is AND, and no parts give empty SQL.
Cond joinConds(const std::vector<Cond>& parts, std::string_view sep, bool wrap) {
  Cond out;
  for (const Cond& p : parts) {
    if (!out.sql.empty()) out.sql += sep;
    out.sql += wrap ? "(" + p.sql + ")" : p.sql;
    out.args.insert(out.args.end(), p.args.begin(), p.args.end());
  }
  return out;
}

// SQLite keeps the order of tables in a CROSS JOIN: first the index hits, then the message of the
// hit, then its copies through the copy index.
const std::string kHitRowsSQL =
    "SELECT c.id FROM messages_fts CROSS JOIN messages x ON x.id = messages_fts.rowid "
    "CROSS JOIN messages c INDEXED BY messages_copy_identity ON " +
    std::string(kCopyOf) + " WHERE messages_fts MATCH ?";

// The SQL expects the message row as m and, for a role, its folder as f. The caller must bind the
// arguments in the order returned.
Cond queryWhere(const Query& q, HitTest mode, int64_t floor, std::string_view listed) {
  if (!q.Or.empty() && q.TextOnly()) {
    // Alternatives of words alone are one expression: tested apart, each
    // was a lookup of the index for every row.
    if (mode == HitTest::SkipPositive || mode == HitTest::Apart) return {"1", {}};
    return ftsHits(mode, q.TextMatch(), floor, listed);
  }
  if (!q.Or.empty()) {
    std::vector<Cond> alts;
    // Inside alternatives the positive text is a real condition again.
    // The Window and Listed lists belong to one expression.
    HitTest inner = mode == HitTest::SkipPositive                       ? HitTest::Probe
                    : mode == HitTest::Listed || mode == HitTest::Window ? HitTest::Materialize
                    : mode == HitTest::Apart                            ? HitTest::Dense
                                                                        : mode;
    // Neither floor nor list is passed on, which is why inner replaces the modes that need them.
    for (const Query& alt : q.Or) alts.push_back(queryWhere(alt, inner));
    Cond c = joinConds(alts, " OR ", true);
    c.sql = "(" + c.sql + ")";
    return c;
  }
  // The constant 1 gives a query without conditions valid SQL that accepts all rows.
  std::vector<Cond> parts{{"1", {}}};
  std::string positive, negative;
  for (const Term& t : q.Terms) {
    std::string m = t.match();
    if (m.empty()) continue;
    // Positive words must all match, while one negated word is enough to exclude: foo -bar -baz
    // tests foo and then NOT ("bar"* OR "baz"*).
    std::string& into = t.Negate ? negative : positive;
    if (!into.empty()) into += t.Negate ? " OR " : " AND ";
    into += m;
  }
  bool apart = mode == HitTest::SkipPositive || mode == HitTest::Apart;
  if (!positive.empty() && !apart) parts.push_back(ftsHits(mode, positive, floor, listed));
  if (!negative.empty()) {
    // The floor belongs to the positive words; the negated ones are built
    // whole.
    HitTest neg = mode == HitTest::SkipPositive                       ? HitTest::Probe
                  : mode == HitTest::Window || mode == HitTest::Apart ? HitTest::Dense
                  : mode == HitTest::Listed                           ? HitTest::Materialize
                                                                      : mode;
    Cond n = ftsHits(neg, negative, 0, {});
    parts.push_back({"NOT " + n.sql, std::move(n.args)});
  }
  if (q.ToMe) {
    parts.push_back({"EXISTS (SELECT 1 FROM json_each(m.to_json) t JOIN accounts a ON a.id = m.account_id "
                     "WHERE lower(json_extract(t.value, '$.email')) = lower(a.email))",
                     {}});
  }
  for (const store::Address& a : q.Addresses) {
    std::string no = a.Negate ? "NOT " : "";
    if (a.Recipient && !a.Domain.empty()) {
      parts.push_back({no + "EXISTS (SELECT 1 FROM " + std::string(kRecipientEmails) +
                           " WHERE e LIKE ? ESCAPE '\\' OR e LIKE ? ESCAPE '\\')",
                       domainArgs(a.Domain)});
    } else if (a.Recipient) {
      parts.push_back({no + "EXISTS (SELECT 1 FROM " + std::string(kRecipientEmails) + " WHERE e = ?)", {Arg(a.Email)}});
    } else if (!a.Domain.empty()) {
      parts.push_back(
          {no + "(lower(m.from_email) LIKE ? ESCAPE '\\' OR lower(m.from_email) LIKE ? ESCAPE '\\')", domainArgs(a.Domain)});
    } else {
      parts.push_back({no + "(m.from_email = ? COLLATE NOCASE)", {Arg(a.Email)}});
    }
  }
  if (q.HasAttachment) parts.push_back({"m.has_attachments = 1", {}});
  if (q.Larger > 0) parts.push_back({"m.size > ?", {Arg(q.Larger)}});
  if (q.Smaller > 0) parts.push_back({"m.size < ?", {Arg(q.Smaller)}});
  // Unread is the opposite of the stored column: is:unread asks for seen = 0, is:read for seen =
  // 1.
  if (q.Unread) parts.push_back({"m.seen = ?", {Arg(int64_t{*q.Unread ? 0 : 1})}});
  if (q.Flagged) parts.push_back({"m.flagged = 1", {}});
  if (!q.Before.IsZero()) parts.push_back({"m.date < ?", {Arg(q.Before.Unix())}});
  if (!q.After.IsZero()) parts.push_back({"m.date >= ?", {Arg(q.After.Unix())}});
  if (!q.In.empty()) parts.push_back({"f.role = ?", {Arg(q.In)}});
  return joinConds(parts, " AND ", false);
}

}  // namespace ostrel::store
