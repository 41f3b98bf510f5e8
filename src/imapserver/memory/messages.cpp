// The in-memory store's messages: append, copy and move, expunge, fetch,
// store and search.
#include <algorithm>
#include <functional>

#include "base/mail_date.h"
#include "base/strings.h"
#include "imapserver/extract.h"
#include "imapserver/memory/store.h"
#include "mime/words.h"

namespace ostrel::imapserver::memory {

namespace {

// Carries out the message commands on mailboxes held in memory. Methods ending in Locked expect
// the caller to hold the mailbox's mutex; they change the message list and queue each change on
// the mailbox's tracker, from which connections learn of it. A view turns a client's number set
// into list positions with matchLocked, translating sequence numbers through its own session
// tracker because connections may lag behind the list. Fetch copies what it needs under the lock
// and writes afterwards, store ends in such a fetch, and search works on the stored messages under
// the lock throughout.
constexpr std::string_view kSystemFlags[] = {"\\Answered", "\\Flagged", "\\Deleted", "\\Seen", "\\Draft"};

// An empty string is no keyword, and testing for it first keeps f[0] within bounds.
bool isKeyword(std::string_view f) { return !f.empty() && f[0] != '\\'; }

// TRYCREATE hints to the client that the command may succeed once it has created the mailbox.
// Append and copy share this answer for a missing target.
base::Error tryCreate() { return Refuse("NO", "TRYCREATE", "No such mailbox"); }

}  // namespace

// Flags

std::set<std::string> Mailbox::learnLocked(const std::vector<imap::Flag>& flags, bool* learntOut) {
  std::set<std::string> out;
  bool learnt = false;
  for (const auto& f : flags) {
    auto lower = base::ToLowerASCII(f);
    // The emplace stands left of the || so that it runs for each keyword; the other way round, it
    // would be skipped after the first new one. An existing entry is kept: after Work, a later
    // WORK adds nothing and is still answered as Work.
    if (isKeyword(f)) learnt = keywords_.emplace(lower, f).second || learnt;
    out.insert(std::move(lower));
  }
  if (learnt) {
    // Clients take FLAGS as the whole list of flags in use (RFC 3501 7.2.6).
    auto all = mailboxFlagsLocked();
    // The permanent list is a copy because only it carries the wildcard, which tells clients that
    // they may make up new keywords.
    auto permanent = all;
    permanent.push_back(imap::FlagWildcard);
    tracker.QueueMailboxFlags(all, permanent);
  }
  if (learntOut) *learntOut = learnt;
  return out;
}

std::vector<imap::Flag> Mailbox::spelledLocked(const std::set<std::string>& flags) const {
  std::vector<imap::Flag> out;
  out.reserve(flags.size());
  for (const auto& f : flags) {
    if (!isKeyword(f)) {
      out.push_back(imap::CanonicalFlag(f));
    } else if (auto it = keywords_.find(f); it != keywords_.end()) {
      out.push_back(it->second);
    } else {
      // A keyword without a recorded spelling is answered in its lower-case form rather than
      // dropped.
      out.push_back(f);
    }
  }
  return out;
}

std::vector<imap::Flag> Mailbox::mailboxFlagsLocked() const {
  std::vector<imap::Flag> out(std::begin(kSystemFlags), std::end(kSystemFlags));
  for (const auto& [lower, spelling] : keywords_) out.push_back(spelling);
  return out;
}

// Storing and removing

imap::AppendData Mailbox::appendLocked(std::shared_ptr<const std::string> buf, const std::vector<imap::Flag>& flags,
                                       base::Time t) {
  Message m;
  // Learning the flags first queues the FLAGS update ahead of the new message count, so a new
  // keyword is announced before the message that carries it.
  m.flags = learnLocked(flags);
  // UIDs are handed out in rising order and not reused after an expunge. New messages go to the
  // end, so l_ stays sorted by UID, which staticNumSet relies on when it takes the last entry as
  // the largest.
  m.uid = uidNext_++;
  m.buf = std::move(buf);
  m.t = t.IsZero() ? base::Time::Now() : t;
  l_.push_back(std::move(m));
  tracker.QueueNumMessages(static_cast<uint32_t>(l_.size()));
  return imap::AppendData{l_.back().uid, uidValidity};
}

imap::AppendData Mailbox::appendBytes(std::shared_ptr<const std::string> buf, const std::vector<imap::Flag>& flags,
                                      base::Time t) {
  std::lock_guard lock(mutex_);
  return appendLocked(std::move(buf), flags, t);
}

std::vector<uint32_t> Mailbox::expungeLocked(const std::vector<size_t>& positions) {
  // Marking positions in a table makes duplicates harmless and ignores those past the end.
  std::vector<bool> drop(l_.size(), false);
  for (size_t p : positions) {
    if (p < drop.size()) drop[p] = true;
  }
  std::vector<uint32_t> removed;
  std::vector<Message> kept;
  kept.reserve(l_.size());
  // Going from the end down keeps each queued number valid, as removing a message shifts only
  // those after it. Dropping positions 1 and 3 of five queues 4, then 2; in rising order the
  // second would have to be 3.
  for (size_t i = l_.size(); i-- > 0;) {
    if (drop[i]) {
      removed.push_back(static_cast<uint32_t>(i + 1));
      tracker.QueueExpunge(static_cast<uint32_t>(i + 1));
    }
  }
  for (size_t i = 0; i < l_.size(); ++i) {
    if (!drop[i]) kept.push_back(std::move(l_[i]));
  }
  l_ = std::move(kept);
  return removed;
}

base::Result<std::optional<imap::AppendData>> User::Append(const std::string& name, imap::LiteralReader& r,
                                                           const imap::AppendOptions& o) {
  auto mb = mailbox(name);
  if (!mb) return base::Fail(tryCreate());
  // The whole literal is read before appendBytes takes the mailbox's lock, so a slow upload does
  // not hold up other connections using the mailbox.
  auto bytes = r.ReadAll();
  if (!bytes) return base::Fail(bytes.error());
  return (*mb)->appendBytes(std::make_shared<const std::string>(std::move(*bytes)), o.Flags, o.Time);
}

// Number sets

MailboxView::MailboxView(std::shared_ptr<Mailbox> m) : mailbox_(std::move(m)), tracker_(mailbox_->tracker.NewSession()) {}

// mailbox_ is declared before tracker_ and so destroyed after it, which means the mailbox and its
// tracker still exist while the session tracker is closed and freed.
MailboxView::~MailboxView() { tracker_->Close(); }

// Replaces the open ends of a set by real numbers; an end of 0 stands for "*". With largest UID 9,
// the set 4:* becomes 4:9. Call it with the mailbox's lock held, since the UID branch reads the
// message list.
imap::NumSet MailboxView::staticNumSet(const imap::NumSet& set) {
  auto& l = mailbox_->l_;
  if (const auto* uids = set.UIDs()) {
    if (uids->IsSearchRes()) return searchRes_;
    // "*" is the largest UID present.
    uint32_t star = l.empty() ? 0 : l.back().uid;
    if (!uids->Dynamic()) return *uids;
    imap::UIDSet out;
    for (auto r : uids->Ranges()) {
      uint32_t a = r.Start == 0 ? star : r.Start, b = r.Stop == 0 ? star : r.Stop;
      if (a == 0 || b == 0) continue;  // "*" of an empty mailbox names nothing
      out.AddRange(a, b);
    }
    return out;
  }
  const auto* seq = set.Seq();
  if (!seq->Dynamic()) return *seq;
  // "*" is the largest number in this connection's own view.
  uint32_t star = tracker_->NumMessagesKnown();
  imap::SeqSet out;
  for (auto r : seq->Ranges()) {
    uint32_t a = r.Start == 0 ? star : r.Start, b = r.Stop == 0 ? star : r.Stop;
    if (a == 0 || b == 0) continue;
    out.AddRange(a, b);
  }
  return out;
}

// UIDs are compared directly, but a position must first be translated into this connection's
// numbering. A message whose translated number is 0 is unknown to the connection, so a sequence
// set cannot match it.
std::vector<size_t> MailboxView::matchLocked(const imap::NumSet& setIn) {
  imap::NumSet set = staticNumSet(setIn);
  std::vector<size_t> out;
  auto& l = mailbox_->l_;
  for (size_t i = 0; i < l.size(); ++i) {
    if (set.IsUID()) {
      if (set.Contains(l[i].uid)) out.push_back(i);
    } else {
      uint32_t s = tracker_->EncodeSeqNum(static_cast<uint32_t>(i + 1));
      if (s != 0 && set.Contains(s)) out.push_back(i);
    }
  }
  return out;
}

// Fetch and store

namespace {

// What one answer needs, taken under the mailbox's lock.
struct FetchItem {
  uint32_t seq = 0;
  imap::UID uid = 0;
  // Sharing the bytes keeps them alive if another connection expunges the message between the
  // gathering and the writing.
  std::shared_ptr<const std::string> buf;
  base::Time t;
  std::vector<imap::Flag> flags;  // as answered; only when asked
};

base::Status writeLiteral(std::unique_ptr<ResponseEncoder::Literal> lit,
                          const std::string& bytes) {
  auto st = lit->Write(bytes);
  // The literal is closed even after a failed write, and the write's error, being the earlier one,
  // is the one returned.
  auto cst = lit->Close();
  if (!st) return st;
  return cst;
}

base::Status writeMessage(FetchWriter& w, const FetchItem& it, const imap::FetchOptions& o) {
  const std::string& buf = *it.buf;
  // Everything is extracted before the response (and its lock) starts.
  std::optional<imap::Envelope> env;
  if (o.Envelope) env = ExtractEnvelope(ReadEntity(buf));
  std::optional<imap::BodyStructure> bs;
  if (o.BodyStructure) bs = ExtractBodyStructure(buf);
  std::vector<std::string> sections, binaries;
  for (const auto& s : o.BodySection) sections.push_back(ExtractBodySection(buf, s));
  for (const auto& s : o.BinarySection) binaries.push_back(ExtractBinarySection(buf, s));
  std::vector<uint32_t> sizes;
  for (const auto& s : o.BinarySectionSize) {
    // The size asked for is that of the decoded part, so the whole part is extracted and measured;
    // only the part number is carried over.
    imap::FetchItemBinarySection whole;
    whole.Part = s.Part;
    sizes.push_back(static_cast<uint32_t>(ExtractBinarySection(buf, whole).size()));
  }

  auto rw = w.CreateMessage(it.seq);
  // The UID goes into each answer, whether or not the options ask for it.
  rw->WriteUID(it.uid);
  if (o.Flags) rw->WriteFlags(it.flags);
  if (o.InternalDate) rw->WriteInternalDate(it.t);
  if (o.RFC822Size) rw->WriteRFC822Size(static_cast<int64_t>(buf.size()));
  if (env) rw->WriteEnvelope(&*env);
  if (bs) rw->WriteBodyStructure(*bs);
  // sections and binaries were filled in the order of the options, so the same index names both
  // the request and its bytes. The length is announced ahead of the bytes and so has to be known
  // by now.
  for (size_t i = 0; i < sections.size(); ++i) {
    auto lit = rw->WriteBodySection(o.BodySection[i], static_cast<int64_t>(sections[i].size()));
    if (auto st = writeLiteral(std::move(lit), sections[i]); !st) return st;
  }
  for (size_t i = 0; i < binaries.size(); ++i) {
    auto lit = rw->WriteBinarySection(o.BinarySection[i], static_cast<int64_t>(binaries[i].size()));
    if (auto st = writeLiteral(std::move(lit), binaries[i]); !st) return st;
  }
  for (size_t i = 0; i < sizes.size(); ++i) rw->WriteBinarySectionSize(o.BinarySectionSize[i], sizes[i]);
  return rw->Close();
}

}  // namespace

base::Status MailboxView::checkSeqSet(const imap::NumSet& set) {
  const auto* seq = set.Seq();
  if (!seq) return {};
  uint32_t known = tracker_->NumMessagesKnown();
  for (auto r : seq->Ranges()) {
    // "*" is stored as 0 and passes unless the view is empty. With 3 known messages, 2:* is
    // accepted and 2:4 refused; with none, every sequence range is refused.
    if (known == 0 || r.Start > known || r.Stop > known) {
      return base::Fail(Refuse("BAD", "CLIENTBUG", "Message sequence number out of range"));
    }
  }
  return {};
}

base::Status MailboxView::Fetch(FetchWriter& w, const imap::NumSet& set, const imap::FetchOptions& o) {
  if (auto st = checkSeqSet(set); !st) return st;
  bool markSeen = false;
  // A single section asked for without Peek is enough to mark the matched messages as seen.
  for (const auto& s : o.BodySection) markSeen = markSeen || !s.Peek;
  std::vector<FetchItem> items;
  {
    std::lock_guard lock(mailbox_->mutex_);
    for (size_t pos : matchLocked(set)) {
      auto& m = mailbox_->l_[pos];
      uint32_t s = tracker_->EncodeSeqNum(static_cast<uint32_t>(pos + 1));
      // Only a UID set can name a message this connection has not been told
      // of yet; it is fetched after the next poll announces it.
      if (s == 0) continue;
      if (markSeen) {
        // The flag is set before the item is gathered, so flags fetched by the same command
        // already include it. Stored flags are lower case, hence the spelling here.
        m.flags.insert("\\seen");
        mailbox_->tracker.QueueMessageFlags(static_cast<uint32_t>(pos + 1), m.uid, mailbox_->spelledLocked(m.flags),
                                            nullptr);
      }
      FetchItem it{s, m.uid, m.buf, m.t, {}};
      if (o.Flags) it.flags = mailbox_->spelledLocked(m.flags);
      items.push_back(std::move(it));
    }
  }
  for (const auto& it : items) {
    if (auto st = writeMessage(w, it, o); !st) return st;
  }
  return {};
}

base::Status MailboxView::Store(FetchWriter& w, const imap::NumSet& set, const imap::StoreFlags& f) {
  if (auto st = checkSeqSet(set); !st) return st;
  bool learnt = false;
  {
    std::lock_guard lock(mailbox_->mutex_);
    // Removing a keyword the mailbox never had teaches it nothing.
    std::set<std::string> flags;
    if (f.Op == imap::StoreFlagsOp::Del) {
      for (const auto& x : f.Flags) flags.insert(base::ToLowerASCII(x));
    } else {
      // Learning happens before matching, so the mailbox knows a new keyword even if the set names
      // no message.
      flags = mailbox_->learnLocked(f.Flags, &learnt);
    }
    for (size_t pos : matchLocked(set)) {
      auto& m = mailbox_->l_[pos];
      switch (f.Op) {
        case imap::StoreFlagsOp::Set:
          // Set replaces the message's whole flag set, Add merges into it, and Del takes out only
          // the named flags, ignoring those not present.
          m.flags = flags;
          break;
        case imap::StoreFlagsOp::Add:
          m.flags.insert(flags.begin(), flags.end());
          break;
        case imap::StoreFlagsOp::Del:
          for (const auto& x : flags) m.flags.erase(x);
          break;
      }
      // This connection's tracker is passed as the source of the change, since its own answer
      // comes from the fetch below.
      mailbox_->tracker.QueueMessageFlags(static_cast<uint32_t>(pos + 1), m.uid, mailbox_->spelledLocked(m.flags),
                                          tracker_.get());
    }
  }
  if (f.Silent) return {};
  // A client may only meet a keyword in FETCH once FLAGS named it.
  if (learnt) {
    UpdateWriter uw = w.Updates();
    if (auto st = tracker_->Poll(uw, false); !st) return st;
  }
  // The answer is a fetch of its own, after the lock above is released.
  imap::FetchOptions o;
  o.Flags = true;
  return Fetch(w, set, o);
}

base::Status MailboxView::Expunge(const imap::UIDSet* uidsIn) {
  std::lock_guard lock(mailbox_->mutex_);
  std::optional<imap::NumSet> uids;
  // The set is made concrete once, before the scan, so "*" and "$" keep one meaning for all
  // messages.
  if (uidsIn) uids = staticNumSet(imap::NumSet(*uidsIn));
  std::vector<size_t> positions;
  auto& l = mailbox_->l_;
  for (size_t i = 0; i < l.size(); ++i) {
    // Being in the UID set is not enough: a message goes only if it also carries the deleted flag.
    if (!l[i].flags.count("\\deleted")) continue;
    if (uids && !uids->Contains(l[i].uid)) continue;
    positions.push_back(i);
  }
  // Positions are collected first and removed in one call, since removing during the scan would
  // shift the indexes still to be visited.
  if (!positions.empty()) mailbox_->expungeLocked(positions);
  return {};
}

// Copy and move

base::Result<std::optional<imap::CopyData>> UserSession::Copy(const imap::NumSet& set, const std::string& destName,
                                                              bool move, MoveWriter* w) {
  if (auto st = view_->checkSeqSet(set); !st) return base::Fail(st.error());
  auto dest = user_->mailbox(destName);
  if (!dest) return base::Fail(tryCreate());
  auto src = view_->shared();
  // This test must come before the locking below: with identical mailboxes the scoped_lock would
  // be given the same mutex twice, which std::mutex does not allow.
  if (*dest == src) return base::Fail(Refuse("NO", "", "Source and destination mailboxes are identical"));
  imap::CopyData data;
  data.UIDValidity = (*dest)->uidValidity;
  {
    // Both locks at once: opposite copies between two mailboxes never wait
    // on each other.
    std::scoped_lock lock(src->mutex_, (*dest)->mutex_);
    auto positions = view_->matchLocked(set);
    for (size_t pos : positions) {
      const auto& m = src->l_[pos];
      // The copy shares the message's bytes and keeps its internal date. Flags are passed in the
      // source's spelling, but a keyword the destination already knows keeps the destination's
      // own.
      auto ad = (*dest)->appendLocked(m.buf, src->spelledLocked(m.flags), m.t);
      // Both UIDs are added in the same step, and both rise along the list, so the n-th source UID
      // belongs to the n-th destination UID.
      data.SourceUIDs.AddNum(m.uid);
      data.DestUIDs.AddNum(ad.UID);
    }
    // Removal waits until every message is copied, because the positions index the source list as
    // it was when matched.
    if (move && !positions.empty()) src->expungeLocked(positions);
  }
  if (move) {
    // The expunges reach this connection through its poll, like every other.
    if (auto st = w->WriteCopyData(data); !st) return base::Fail(st.error());
  }
  return std::optional<imap::CopyData>(std::move(data));
}

// Search

namespace {

// Compares calendar days, leaving out the time of day. since is inclusive and before exclusive:
// since 10 May and before 11 May match 10 May alone, even at 23:59. A zero bound sets no limit.
bool matchDate(base::Time t, base::Time since, base::Time before) {
  base::Time day = base::Time::Date(t.Year(), t.Month(), t.Day(), 0, 0, 0, 0, nullptr);
  if (!since.IsZero() && day.Before(since)) return false;
  if (!before.IsZero() && !day.Before(before)) return false;
  return true;
}

// The needle must already be in lower case, as only hay is converted here.
bool contains(std::string_view hay, const std::string& lowerNeedle) {
  return base::ToLower(hay).find(lowerNeedle) != std::string::npos;
}

// Text in any part a reader would see: text parts decoded from their
// transfer encoding and charset, embedded messages (digest parts too) with
// their own header and parts; attachments of other types are not looked at.
bool matchEntity(const RawEntity& e, std::string_view enclosing, const std::string& lowerText, bool headers,
                 int depth) {
  if (lowerText.empty()) return true;
  if (headers) {
    for (const auto& f : e.Fields) {
      // Encoded words are decoded first, so the search sees the text a reader would and not its
      // encoded form.
      if (!f.Name.empty() && contains(mime::DecodeWords(f.Value()), lowerText)) return true;
    }
  }
  // Limits how deeply nested parts can drive the recursion; anything deeper counts as not
  // matching.
  if (depth > 100) return false;
  auto m = MediaTypeOf(e, enclosing);
  if (m.Type.rfind("multipart/", 0) == 0) {
    for (auto part : MultipartParts(e.Body, m.Params["boundary"])) {
      // The multipart's own type is passed down because a part's default type depends on it: in a
      // digest, a part without Content-Type is a message, elsewhere plain text.
      if (matchEntity(ReadEntity(part), m.Type, lowerText, headers, depth + 1)) return true;
    }
    return false;
  }
  bool message = m.Type == "message/rfc822" || m.Type == "message/global";
  // When headers are searched, those of an attachment were already looked at above; only its body
  // is skipped here.
  if (!message && m.Type.rfind("text/", 0) != 0) return false;
  auto body = DecodedBody(e);
  if (!body) return false;
  // The embedded header is text of this body, so BODY looks at it too.
  if (message) return matchEntity(ReadEntity(*body), "", lowerText, true, depth + 1);
  return contains(*body, lowerText);
}

// One message under test. The header and body are parsed on first need and kept, so criteria
// decided by flags, dates or size cost no parsing, and nested criteria share the result. msg is a
// reference into the mailbox's list, so a matcher must not outlive the lock.
struct Matcher {
  const Message& msg;
  uint32_t seq;
  std::optional<RawEntity> entity;
  const RawEntity& ent() {
    if (!entity) entity = ReadEntity(*msg.buf);
    return *entity;
  }
};

// All criteria must hold, so the first miss ends the test. Checks on stored fields come before
// those that parse the message, and empty criteria match everything.
bool matchCriteria(Matcher& m, const imap::SearchCriteria& c) {
  for (const auto& s : c.SeqNum) {
    if (m.seq == 0 || !s.Contains(m.seq)) return false;
  }
  for (const auto& u : c.UID) {
    if (!u.Contains(m.msg.uid)) return false;
  }
  if (!matchDate(m.msg.t, c.Since, c.Before)) return false;
  for (const auto& f : c.Flag) {
    if (!m.msg.flags.count(base::ToLowerASCII(f))) return false;
  }
  for (const auto& f : c.NotFlag) {
    if (m.msg.flags.count(base::ToLowerASCII(f))) return false;
  }
  auto size = static_cast<int64_t>(m.msg.buf->size());
  // Both limits are strict and 0 means unset: with Larger at 100, a message of 100 bytes fails and
  // one of 101 passes.
  if (c.Larger != 0 && size <= c.Larger) return false;
  if (c.Smaller != 0 && size >= c.Smaller) return false;
  for (const auto& h : c.Header) {
    bool found = false;
    auto want = base::ToLower(h.Value);
    for (const auto& f : m.ent().Fields) {
      if (f.Name.empty() || !base::EqualFoldASCII(f.Name, h.Key)) continue;
      // An empty value asks only that the field be present. If a field occurs several times, one
      // matching occurrence is enough.
      if (want.empty() || contains(mime::DecodeWords(f.Value()), want)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  if (!c.SentSince.IsZero() || !c.SentBefore.IsZero()) {
    // Without a readable Date the message counts as sent when it arrived.
    base::Time sent = m.msg.t;
    if (const auto* f = m.ent().Find("Date")) {
      if (auto t = base::ParseMailDate(f->Value())) sent = *t;
    }
    if (!matchDate(sent, c.SentSince, c.SentBefore)) return false;
  }
  for (const auto& t : c.Text) {
    if (!matchEntity(m.ent(), "", base::ToLower(t), true, 0)) return false;
  }
  for (const auto& t : c.Body) {
    if (!matchEntity(m.ent(), "", base::ToLower(t), false, 0)) return false;
  }
  // Each negated entry is a full set of criteria of its own, and the message fails if any of them
  // matches as a whole.
  for (const auto& n : c.Not) {
    if (matchCriteria(m, n)) return false;
  }
  for (const auto& [a, b] : c.Or) {
    if (!matchCriteria(m, a) && !matchCriteria(m, b)) return false;
  }
  return true;
}

}  // namespace

imap::SearchData MailboxView::Search(NumKind kind, const imap::SearchCriteria& criteriaIn,
                                     const imap::SearchOptions& o) {
  std::lock_guard lock(mailbox_->mutex_);
  // Concrete sets: "*" resolved, "$" as the saved UIDs.
  std::function<imap::SearchCriteria(const imap::SearchCriteria&)> concrete = [&](const imap::SearchCriteria& c) {
    imap::SearchCriteria out = c;
    out.SeqNum.clear();
    out.UID.clear();
    for (const auto& s : c.SeqNum) out.SeqNum.push_back(*staticNumSet(imap::NumSet(s)).Seq());
    for (const auto& u : c.UID) out.UID.push_back(*staticNumSet(imap::NumSet(u)).UIDs());
    for (auto& n : out.Not) n = concrete(n);
    for (auto& [a, b] : out.Or) {
      a = concrete(a);
      b = concrete(b);
    }
    return out;
  };
  imap::SearchCriteria c = concrete(criteriaIn);
  imap::SearchData d;
  imap::SeqSet seqs;
  imap::UIDSet allUIDs;
  auto& l = mailbox_->l_;
  for (size_t i = 0; i < l.size(); ++i) {
    uint32_t s = tracker_->EncodeSeqNum(static_cast<uint32_t>(i + 1));
    Matcher m{l[i], s, std::nullopt};
    if (!matchCriteria(m, c)) continue;
    // The UID is recorded before the skip below, so a saved result also holds matches that have no
    // sequence number in this view yet.
    allUIDs.AddNum(l[i].uid);
    uint32_t value;
    if (kind == NumKind::Seq) {
      if (s == 0) continue;
      seqs.AddNum(s);
      value = s;
    } else {
      value = l[i].uid;
    }
    // 0 serves as not set yet, which works because neither UIDs nor sequence numbers are ever 0.
    if (d.Min == 0 || value < d.Min) d.Min = value;
    if (value > d.Max) d.Max = value;
    ++d.Count;
  }
  if (kind == NumKind::Seq) {
    d.All = imap::NumSet(seqs);
  } else {
    d.All = imap::NumSet(allUIDs);
  }
  // The result is saved as UIDs even for a sequence-number search, as those stay valid when
  // messages are expunged. Saving comes last, so a "$" in these criteria still means the previous
  // result.
  if (o.ReturnSave) searchRes_ = allUIDs;
  return d;
}

}  // namespace ostrel::imapserver::memory
