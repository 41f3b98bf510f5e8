/*
 * Carries the logic behind the shared IMAP records: capability sets, canonical spellings, state
 * and error texts, access rights, body structures and search criteria. A CapSet keeps its names in
 * one packed buffer that copies share, with a sorted index for binary search. Its lookups compare
 * exact bytes, so names should pass through CanonicalCap before they are stored or asked for.
 * Flags and mailbox attributes get their known spelling from two tables built on first use; the
 * remaining functions work on the records they are given.
 */
#include "imap/types.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <unordered_map>

#include "base/format.h"
#include "base/log.h"
#include "base/strings.h"

namespace ostrel::imap {

// Capabilities

namespace {

// Has reports these names under IMAP4rev2, but they are not stored, so Names and the comparison of
// two sets do not show them.
constexpr std::string_view kImpliedByRev2[] = {
    "NAMESPACE", "UNSELECT", "UIDPLUS",  "ESEARCH", "SEARCHRES", "ENABLE",  "IDLE",
    "SASL-IR",   "LIST-EXTENDED", "LIST-STATUS", "MOVE", "LITERAL-", "STATUS=SIZE", "CHILDREN",
};

}  // namespace

CapSet::CapSet(std::initializer_list<Cap> caps) {
  Builder b;
  for (const Cap& c : caps) b.Add(c);
  *this = b.Done();
}

// The view runs to the terminating NUL, which is why the index stores starts and no lengths. It
// points into the shared buffer and lives no longer than that.
std::string_view CapSet::name(size_t i) const {
  const char* p = d_->bytes.data() + d_->at[i];
  return std::string_view(p);
}

// Binary search in which names before lo sort below c and names from hi on do not. The result
// equals the size when c sorts after all names, so callers must check it before reading a name;
// without data it is 0.
size_t CapSet::lower(std::string_view c) const {
  if (!d_) return 0;
  size_t lo = 0, hi = d_->at.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (name(mid) < c) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

bool CapSet::holds(std::string_view c) const {
  size_t i = lower(c);
  return d_ && i < d_->at.size() && name(i) == c;
}

// Changes a private copy, so sets that share the old data keep their contents; a name already held
// returns before copying. The new name goes at the end of the buffer and just the index stays
// sorted. Adding "ENABLE" to a set with "IDLE" puts it at byte 5 and makes the index 5, 0.
void CapSet::Add(Cap c) {
  size_t i = lower(c);
  if (d_ && i < d_->at.size() && name(i) == c) return;
  auto d = d_ ? std::make_shared<Data>(*d_) : std::make_shared<Data>();
  auto start = static_cast<uint32_t>(d->bytes.size());
  d->bytes.append(c).push_back('\0');
  d->at.insert(d->at.begin() + static_cast<std::ptrdiff_t>(i), start);
  d_ = std::move(d);
}

void CapSet::Builder::Add(std::string_view c) {
  at_.push_back(static_cast<uint32_t>(bytes_.size()));
  bytes_.append(c).push_back('\0');
}

CapSet CapSet::Builder::Done() {
  CapSet s;
  if (at_.empty()) return s;
  // The sort and the duplicate check read names through this pointer, so both must finish before
  // bytes_ is moved away.
  const char* base = bytes_.data();
  auto nameAt = [base](uint32_t a) { return std::string_view(base + a); };
  std::sort(at_.begin(), at_.end(), [&](uint32_t a, uint32_t b) { return nameAt(a) < nameAt(b); });
  // Equal names are neighbours after the sort. A duplicate loses its index entry while its bytes
  // stay in the buffer, unreferenced.
  at_.erase(std::unique(at_.begin(), at_.end(), [&](uint32_t a, uint32_t b) { return nameAt(a) == nameAt(b); }),
            at_.end());
  at_.shrink_to_fit();
  auto d = std::make_shared<Data>();
  d->bytes = std::move(bytes_);
  d->at = std::move(at_);
  s.d_ = std::move(d);
  // A moved-from string or vector has unspecified contents; clearing them makes the builder ready
  // for another set.
  bytes_.clear();
  at_.clear();
  return s;
}

// Names with a common prefix are neighbours in sorted order, so the scan starts at the prefix's
// own place and stops at the first name without it. "AUTH=PLAIN" yields "PLAIN"; a bare "AUTH="
// yields nothing.
std::vector<std::string> CapSet::withPrefix(std::string_view prefix) const {
  std::vector<std::string> out;
  if (!d_) return out;
  for (size_t i = lower(prefix); i < d_->at.size(); ++i) {
    std::string_view c = name(i);
    if (c.substr(0, prefix.size()) != prefix) break;
    if (c.size() > prefix.size()) out.emplace_back(c.substr(prefix.size()));
  }
  return out;
}

std::vector<std::string_view> CapSet::Names() const {
  std::vector<std::string_view> out;
  if (!d_) return out;
  out.reserve(d_->at.size());
  for (size_t i = 0; i < d_->at.size(); ++i) out.push_back(name(i));
  return out;
}

bool CapSet::operator==(const CapSet& o) const {
  // Sets sharing one buffer are equal without a look at the names. Otherwise the sorted names are
  // compared, so the order in which they were added does not matter.
  if (d_ == o.d_) return true;
  return Names() == o.Names();
}

// Checks the name itself first, then the implications, and matches case exactly. Implications look
// at held names, not at other implied ones.
bool CapSet::Has(std::string_view c) const {
  if (holds(c)) return true;
  if (holds("IMAP4rev2")) {
    for (std::string_view i : kImpliedByRev2) {
      if (c == i) return true;
    }
  }
  if (c == "LITERAL-" && holds("LITERAL+")) return true;
  if (c == "CONDSTORE" && holds("QRESYNC")) return true;
  if (c == "UTF8=ACCEPT" && holds("UTF8=ONLY")) return true;
  if (c == "APPENDLIMIT") return AppendLimit().second;
  return false;
}

std::vector<std::string> CapSet::AuthMechanisms() const { return withPrefix("AUTH="); }
std::vector<QuotaResourceType> CapSet::QuotaResourceTypes() const { return withPrefix("QUOTA=RES-"); }
std::vector<ThreadAlgorithm> CapSet::ThreadAlgorithms() const { return withPrefix("THREAD="); }

std::pair<std::optional<uint32_t>, bool> CapSet::AppendLimit() const {
  if (holds("APPENDLIMIT")) return {std::nullopt, true};
  for (const std::string& v : withPrefix("APPENDLIMIT=")) {
    uint32_t n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // The whole text must be a positive number that fits in 32 bits; "10x", "0" and an overflowing
    // value are passed over and the next entry is tried.
    if (ec == std::errc() && p == v.data() + v.size() && n > 0) return {n, true};
  }
  return {UINT32_MAX, false};
}

// These two names keep their lower-case "rev". Plain upper-casing would store "IMAP4REV2", which
// Has would not recognize.
Cap CanonicalCap(std::string_view c) {
  if (base::EqualFoldASCII(c, "IMAP4rev1")) return "IMAP4rev1";
  if (base::EqualFoldASCII(c, "IMAP4rev2")) return "IMAP4rev2";
  return base::ToUpperASCII(c);
}

// Flags and attributes

namespace {

constexpr std::string_view kFlags[] = {
    "\\Seen",         "\\Answered",     "\\Flagged",      "\\Deleted",       "\\Draft",
    "$Forwarded",     "$MDNSent",       "$Junk",          "$NotJunk",        "$Phishing",
    "$Important",     "$MailFlagBit0",  "$MailFlagBit1",  "$MailFlagBit2",   "$hasattachment",
    "$hasnoattachment", "$memo",        "$hasmemo",       "$canunsubscribe", "$unsubscribed",
    "$autosent",      "$followed",      "$imported",      "$istrusted",      "$maskedemail",
    "$muted",         "$new",           "$notify",
};

constexpr std::string_view kAttrs[] = {
    "\\NonExistent", "\\Noinferiors", "\\Noselect", "\\HasChildren", "\\HasNoChildren",
    "\\Marked",      "\\Unmarked",    "\\Subscribed", "\\Remote",    "\\All",
    "\\Archive",     "\\Drafts",      "\\Flagged",  "\\Junk",        "\\Sent",
    "\\Trash",       "\\Important",   "Snoozed",    "Scheduled",     "Memos",
};

using Table = std::unordered_map<std::string, std::string>;

// Built once; connection threads read them at the same time afterwards.
const Table& flagTable() {
  // C++ runs the initializer of a static local once even when several threads arrive together.
  // Keys are in lower case, values in the known spelling.
  static const Table t = [] {
    Table m;
    for (std::string_view f : kFlags) m.emplace(base::ToLowerASCII(f), std::string(f));
    return m;
  }();
  return t;
}

const Table& attrTable() {
  static const Table t = [] {
    Table m;
    for (std::string_view a : kAttrs) m.emplace(base::ToLowerASCII(a), std::string(a));
    return m;
  }();
  return t;
}

}  // namespace

Flag CanonicalFlag(std::string_view f) {
  auto it = flagTable().find(base::ToLowerASCII(f));
  // An unknown flag comes back in the caller's own spelling, since there is no known form to
  // replace it with.
  return it == flagTable().end() ? std::string(f) : it->second;
}

MailboxAttr CanonicalMailboxAttr(std::string_view a) {
  std::string lower = base::ToLowerASCII(a);
  // Flags are tried before attributes; "\Flagged" is in both tables with the same spelling, so the
  // order does not change its result.
  if (auto it = flagTable().find(lower); it != flagTable().end()) return it->second;
  if (auto it = attrTable().find(lower); it != attrTable().end()) return it->second;
  return std::string(a);
}

// States and errors

std::string String(ConnState s) {
  switch (s) {
    case ConnState::None:
      return "none";
    case ConnState::NotAuthenticated:
      return "not authenticated";
    case ConnState::Authenticated:
      return "authenticated";
    case ConnState::Selected:
      return "selected";
    case ConnState::Logout:
      return "logout";
  }
  // Reached just for a value outside the enumeration. No return follows, so this relies on Fatalf
  // not coming back.
  base::Fatalf("imap: unknown connection state %v", static_cast<int>(s));
}

std::string Error::Message() const {
  std::string out = "imap: " + Type;
  if (!Code.empty()) out += " [" + Code + "]";
  out += " " + (Text.empty() ? std::string("<unknown>") : Text);
  return out;
}

// Rights

RightSet RightSet::Add(const RightSet& o) const {
  // Keeps the existing order and appends what is new: "lr" with "rw" gives "lrw".
  RightSet out = *this;
  for (char r : o.Rights) {
    if (Rights.find(r) == std::string::npos) out.Rights += r;
  }
  return out;
}

RightSet RightSet::Remove(const RightSet& o) const {
  RightSet out;
  for (char r : Rights) {
    if (o.Rights.find(r) == std::string::npos) out.Rights += r;
  }
  return out;
}

// Checks inclusion both ways, so order and repeats do not count: "lrr" equals "rl".
bool RightSet::Equal(const RightSet& o) const {
  for (char r : Rights) {
    if (o.Rights.find(r) == std::string::npos) return false;
  }
  for (char r : o.Rights) {
    if (Rights.find(r) == std::string::npos) return false;
  }
  return true;
}

// Body structures

std::string BodyStructureSinglePart::Filename() const {
  // An empty "filename" counts as absent and falls through to "name". Both lookups match the
  // parameter key exactly, in lower case.
  if (Extended && Extended->Disposition) {
    auto it = Extended->Disposition->Params.find("filename");
    if (it != Extended->Disposition->Params.end() && !it->second.empty()) return it->second;
  }
  auto it = Params.find("name");
  return it == Params.end() ? "" : it->second;
}

bool BodyStructureMessageRFC822::operator==(const BodyStructureMessageRFC822& o) const {
  // Two pointers match when both are null, when they are the same, or when the records they point
  // to are equal. A defaulted comparison would compare addresses alone.
  auto same = [](const auto& a, const auto& b) { return a == b || (a && b && *a == *b); };
  return same(Envelope, o.Envelope) && same(BodyStructure, o.BodyStructure) && NumLines == o.NumLines;
}

bool BodyStructureMultiPart::operator==(const BodyStructureMultiPart& o) const {
  return Children == o.Children && Subtype == o.Subtype && Extended == o.Extended;
}

std::string BodyStructure::MediaType() const {
  if (const auto* s = Single()) return base::ToLowerASCII(s->Type) + "/" + base::ToLowerASCII(s->Subtype);
  return "multipart/" + base::ToLowerASCII(std::get<BodyStructureMultiPart>(Part).Subtype);
}

namespace {

// Calls f for the multipart before its children and skips them when f answers false. Part numbers
// start at 1: the first child of the outer multipart's second child has the path 2, 1. For a
// single part the answer is ignored, and a message held inside one is not entered.
void walkMulti(const BodyStructure& bs, const std::vector<int>& path, const BodyStructureWalkFunc& f) {
  if (!f(path, bs)) return;
  const auto& m = std::get<BodyStructureMultiPart>(bs.Part);
  for (size_t i = 0; i < m.Children.size(); ++i) {
    std::vector<int> child = path;
    child.push_back(static_cast<int>(i + 1));
    const BodyStructure& c = m.Children[i];
    if (c.Single()) {
      f(child, c);
    } else {
      walkMulti(c, child, f);
    }
  }
}

}  // namespace

void BodyStructure::Walk(const BodyStructureWalkFunc& f) const {
  if (Single()) {
    // A message that is not a multipart has its one body addressed as part 1, not by an empty
    // path.
    f(std::vector<int>{1}, *this);
    return;
  }
  walkMulti(*this, {}, f);
}

// The pointer leads into this structure, so it is valid while the part stays alive and unchanged;
// null means no disposition was given.
const BodyStructureDisposition* BodyStructure::Disposition() const {
  if (const auto* s = Single()) {
    return s->Extended && s->Extended->Disposition ? &*s->Extended->Disposition : nullptr;
  }
  const auto& m = std::get<BodyStructureMultiPart>(Part);
  return m.Extended && m.Extended->Disposition ? &*m.Extended->Disposition : nullptr;
}

// Search

void SearchCriteria::And(const SearchCriteria& o) {
  auto append = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
  append(SeqNum, o.SeqNum);
  append(UID, o.UID);
  append(Header, o.Header);
  append(Body, o.Body);
  append(Text, o.Text);
  append(Flag, o.Flag);
  append(NotFlag, o.NotFlag);
  append(Not, o.Not);
  append(Or, o.Or);
  // A zero time is "no bound", so the other side wins outright. For lower bounds the later date is
  // tighter: 1-Jul and 5-Jul give 5-Jul. For upper bounds the earlier one is.
  auto later = [](base::Time a, base::Time b) {
    if (a.IsZero()) return b;
    if (b.IsZero()) return a;
    return b.After(a) ? b : a;
  };
  auto earlier = [](base::Time a, base::Time b) {
    if (a.IsZero()) return b;
    if (b.IsZero()) return a;
    return b.Before(a) ? b : a;
  };
  Since = later(Since, o.Since);
  SentSince = later(SentSince, o.SentSince);
  Before = earlier(Before, o.Before);
  SentBefore = earlier(SentBefore, o.SentBefore);
  // The larger lower bound is tighter, and an unset 0 loses by itself. For Smaller the lesser
  // value is tighter, so an unset 0 has to be excluded or it would win: 900 merged with 0 stays
  // 900.
  if (Larger == 0 || Larger < o.Larger) Larger = o.Larger;
  if (o.Smaller != 0 && (Smaller == 0 || Smaller > o.Smaller)) Smaller = o.Smaller;
}

base::Result<std::vector<uint32_t>> SearchData::AllSeqNums() const {
  // A missing set or one of UIDs is an empty result, not an error.
  if (!All || !All->Seq()) return std::vector<uint32_t>{};
  return All->Seq()->Nums();
}

base::Result<std::vector<UID>> SearchData::AllUIDs() const {
  if (!All || !All->UIDs()) return std::vector<UID>{};
  // The marker stands for a result saved on the server, so there are no numbers here to list.
  if (All->UIDs()->IsSearchRes()) return base::Fail(base::Error("imap: search result is the saved-result marker"));
  return All->UIDs()->Nums();
}

}  // namespace ostrel::imap
