// Message summaries from FETCH replies, previews by partial fetches, the
// background backfill and the account's fetch modes.
#include "engine/summaries.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <functional>
#include <set>

#include "base/codecs.h"
#include "base/event.h"
#include "base/format.h"
#include "base/io.h"
#include "base/mail_date.h"
#include "base/msgid.h"
#include "base/strings.h"
#include "engine/conn.h"
#include "engine/engine.h"
#include "engine/select.h"
#include "engine/worker.h"
#include "mime/charset.h"
#include "mime/header.h"
#include "mime/html_text.h"
#include "mime/transfer.h"
#include "mime/words.h"
#include "net/conn.h"
#include "store/store.h"

namespace ostrel::engine {

namespace {

// How long a simpler fetch mode lasts before the account returns to mode 0.
constexpr int64_t kModeHours = 24;
// Passes in a row whose summaries the IMAP library could not read before
// the account steps down to a simpler form.
constexpr int kStepAfter = 3;

// Mode 2 asks for these in place of ENVELOPE. summaryFromHeader reads each of them, so the two
// must change together.
const std::vector<std::string> kHeaderFields = {"From",       "To",          "Cc",        "Subject",
                                                "Date",       "Message-Id",  "In-Reply-To", "References"};

std::string fetchModeKey(int64_t accountID) { return base::Sprintf("fetchMode.%d", accountID); }

// ENVELOPE carries no References, so modes 0 and 1 ask for that field apart. Peek keeps the fetch
// from setting \Seen. The section is built again to find its data in the reply, so request and
// lookup must stay equal.
imap::FetchItemBodySection refsSection() {
  imap::FetchItemBodySection s;
  s.Specifier = "HEADER";
  s.HeaderFields = {"References"};
  s.Peek = true;
  return s;
}

imap::FetchItemBodySection fieldsSection() {
  imap::FetchItemBodySection s;
  s.Specifier = "HEADER";
  s.HeaderFields = kHeaderFields;
  s.Peek = true;
  return s;
}

// A value that the strict list parser refuses is searched for whatever ids it holds.
std::vector<std::string> msgIDs(std::string_view v) {
  if (auto ids = base::ParseMsgIDList(v)) return *ids;
  return base::FindMsgIDs(v);
}

bool isDisposition(const imap::BodyStructure& bs, std::string_view value) {
  const auto* d = bs.Disposition();
  return d && base::EqualFoldASCII(d->Value, value);
}

// A preview fetch still to be sent: index is the message's place in the result vector, and part
// keeps the encoding and charset needed to decode the reply.
struct Planned {
  size_t index = 0;
  imap::FetchItemBodySection section;
  imap::BodyStructureSinglePart part;
};

}  // namespace

// IMAP flags ignore letter case, hence the lowering. Flags without a field here, such as \Deleted,
// are dropped.
store::Flags flagsOf(const std::vector<imap::Flag>& flags) {
  store::Flags f;
  for (const auto& raw : flags) {
    std::string v = base::ToLowerASCII(raw);
    if (v == "\\seen") f.Seen = true;
    if (v == "\\flagged") f.Flagged = true;
    if (v == "\\answered") f.Answered = true;
    if (v == "$forwarded") f.Forwarded = true;
    if (v == "\\draft") f.Draft = true;
  }
  return f;
}

std::vector<mime::Address> addresses(const std::vector<imap::Address>& list) {
  std::vector<mime::Address> out;
  for (const auto& a : list) {
    // IMAP marks the start and end of an address group with entries that have no host; they are no
    // addresses.
    if (a.Host.empty() || a.Mailbox.empty()) continue;
    out.push_back({a.Name, a.Mailbox + "@" + a.Host});
  }
  return out;
}

std::vector<std::string> parseRefs(std::string_view header) {
  auto h = mime::ParseHeader(std::string(header) + "\r\n");
  if (!h.Has("References")) return {};
  return msgIDs(h.Get("References"));
}

// A missing field, or a date or id that gives nothing usable, leaves what m already holds, so Date
// stays at the INTERNALDATE that summariesOf set first. To, Cc and References are replaced
// whenever their field is present, even by an empty list.
base::Status summaryFromHeader(store::Message& m, std::string_view header) {
  auto h = mime::ParseHeader(std::string(header) + "\r\n");
  if (h.Has("Subject")) m.Subject = mime::DecodeWords(h.Get("Subject"));
  if (h.Has("Date")) {
    if (auto d = base::ParseMailDate(h.Get("Date")); d && !d->IsZero()) m.Date = *d;
  }
  if (h.Has("Message-Id")) {
    auto ids = msgIDs(h.Get("Message-Id"));
    if (!ids.empty()) m.MessageID = ids.front();
  }
  if (h.Has("In-Reply-To")) {
    auto ids = msgIDs(h.Get("In-Reply-To"));
    if (!ids.empty()) m.InReplyTo = ids.front();
  }
  if (h.Has("References")) m.References = msgIDs(h.Get("References"));
  if (h.Has("From")) {
    auto from = mime::ParseAddressList(h.Get("From"));
    if (!from.empty()) m.From = from.front();
  }
  if (h.Has("To")) m.To = mime::ParseAddressList(h.Get("To"));
  if (h.Has("Cc")) m.Cc = mime::ParseAddressList(h.Get("Cc"));
  return {};
}

// Searches the tree depth first and stops at the first leaf that counts.
bool hasAttachments(const imap::BodyStructure& bs) {
  if (const auto* m = bs.Multi()) {
    for (const auto& child : m->Children) {
      if (hasAttachments(child)) return true;
    }
    return false;
  }
  const auto* s = bs.Single();
  if (isDisposition(bs, "attachment")) return true;
  // Without the attachment mark, a leaf counts only if it is not text, has a filename and has no
  // Content-ID. A picture that the HTML body shows through its cid is therefore not an attachment.
  return !base::EqualFoldASCII(s->Type, "text") && s->ID.empty() && !s->Filename().empty();
}

// Picks the part to preview: the first text/plain leaf in the whole tree, or else the first
// text/html one. Text marked as an attachment is passed over, and the result is empty when no leaf
// fits.
std::optional<SnippetPart> snippetPart(const imap::BodyStructure& bs) {
  std::optional<SnippetPart> plain, html;
  std::vector<int> path;
  std::function<void(const imap::BodyStructure&)> walk = [&](const imap::BodyStructure& p) {
    if (const auto* m = p.Multi()) {
      for (size_t i = 0; i < m->Children.size(); ++i) {
        // IMAP numbers parts from 1: the first child of the second child gets the path {2, 1},
        // fetched as part 2.1.
        path.push_back(static_cast<int>(i) + 1);
        walk(m->Children[i]);
        path.pop_back();
      }
      return;
    }
    const auto* s = p.Single();
    if (isDisposition(p, "attachment") || !base::EqualFoldASCII(s->Type, "text")) return;
    // A message that is not multipart has its whole body as part 1.
    std::vector<int> at = path.empty() ? std::vector<int>{1} : path;
    if (!plain && base::EqualFoldASCII(s->Subtype, "plain")) plain = SnippetPart{at, *s};
    if (!html && base::EqualFoldASCII(s->Subtype, "html")) html = SnippetPart{at, *s};
  };
  walk(bs);
  if (plain) return plain;
  return html;
}

// Decodes the start of a body part, which the partial fetch may have cut anywhere, in this order:
// transfer encoding, charset, then repair to valid UTF-8.
std::string decodePartial(std::string_view bytes, const imap::BodyStructureSinglePart& part) {
  std::string out;
  if (base::EqualFoldASCII(part.Encoding, "base64")) {
    std::string clean;
    clean.reserve(bytes.size());
    for (char c : bytes) {
      if (c != '\t' && c != '\n' && c != '\r' && c != ' ') clean += c;
    }
    // Only whole groups of four characters decode, so a cut group is dropped: 10 characters leave
    // 8, which give 6 bytes.
    clean.resize(clean.size() - clean.size() % 4);
    out = base::DecodeBase64Lenient(clean);
  } else if (base::EqualFoldASCII(part.Encoding, "quoted-printable")) {
    // The partial fetch may cut "=XX" short; the stump would decode as text.
    size_t eq = bytes.rfind('=');
    // With "ab=C" the sign is at 2 and the size is 4, so only "ab" stays; the complete "ab=C3" has
    // size 5 and is kept.
    if (eq != std::string_view::npos && eq + 2 >= bytes.size()) bytes = bytes.substr(0, eq);
    out = mime::decodeQPLenient(bytes);
  } else {
    out = std::string(bytes);
  }
  auto it = part.Params.find("charset");
  if (it != part.Params.end() && !it->second.empty() && !base::EqualFoldASCII(it->second, "utf-8") &&
      !base::EqualFoldASCII(it->second, "us-ascii")) {
    // When the conversion fails, the unconverted bytes go on to the UTF-8 repair below.
    if (auto conv = mime::convertCharset(out, it->second)) out = std::move(*conv);
  }
  return base::ToValidUTF8(out, true);
}

// Tells replies the library could not read from other failures, because only the former count
// towards a simpler fetch mode. Lost connections, timeouts and imap::Error are ruled out first, so
// that wrapping text cannot make them match the search at the end.
bool isParseErr(const std::optional<base::Error>& err) {
  if (!err) return false;
  for (const base::Error* e : {&base::ErrEOF, &base::ErrUnexpectedEOF, &net::ErrClosed, &net::ErrTimeout,
                               &net::ErrReset, &net::ErrTemporary}) {
    if (base::Is(*err, *e)) return false;
  }
  if (base::As<imap::Error>(*err)) return false;
  const std::string& t = err->Text();
  if (t.find("broken pipe") != std::string::npos) return false;
  return t.find("imapwire:") != std::string::npos || t.find("unsupported msg-att name:") != std::string::npos;
}

// ---- Fetch modes ----

int Engine::fetchMode(int64_t accountID) const {
  // The setting reads "mode:until" with until in Unix seconds: "1:90000" means mode 1 while the
  // clock is below 90000 and mode 0 from then on.
  std::string v = db().Setting(fetchModeKey(accountID), "");
  size_t colon = v.find(':');
  if (colon == std::string::npos) return 0;
  int mode = 0;
  int64_t until = 0;
  const char* b = v.data();
  auto r1 = std::from_chars(b, b + colon, mode);
  auto r2 = std::from_chars(b + colon + 1, b + v.size(), until);
  // Each number must fill its side of the colon, so "1x:90000" and "1:" both count as mode 0.
  if (r1.ec != std::errc() || r1.ptr != b + colon || r2.ec != std::errc() || r2.ptr != b + v.size()) return 0;
  if (mode != 1 && mode != 2) return 0;
  if (timings_.Wall->Now().Unix() >= until) return 0;
  return mode;
}

// Returns a copy, so a caller changes it freely and must hand it back through setFetchTrouble for
// the change to count.
Engine::FetchTrouble Engine::fetchTrouble(int64_t folderID) const {
  std::lock_guard lock(troubleMu_);
  auto it = trouble_.find(folderID);
  return it == trouble_.end() ? FetchTrouble{} : it->second;
}

void Engine::setFetchTrouble(int64_t folderID, FetchTrouble t) {
  std::lock_guard lock(troubleMu_);
  // A state with nothing to remember is erased, which reads back as the same default.
  if (t.failures == 0 && t.suspect == 0 && t.skipped.empty()) {
    trouble_.erase(folderID);
  } else {
    trouble_[folderID] = std::move(t);
  }
}

// Moves the account one mode down and answers whether there was a step left; in mode 2 there is
// none. Each step starts a new period of 24 * 3600 = 86400 seconds, after which the account goes
// straight back to mode 0.
bool Engine::stepFetchMode(int64_t accountID, const base::Error& err) {
  int mode = fetchMode(accountID);
  if (mode >= 2) return false;
  int next = mode + 1;
  log().Printf("account %d: server reply not understood, fetching summaries in mode %d: %v", accountID, next, err);
  int64_t until = timings_.Wall->Now().Unix() + kModeHours * 3600;
  if (auto st = db().SetSetting(fetchModeKey(accountID), base::Sprintf("%d:%d", next, until)); !st) {
    log().Printf("save fetch mode: %v", st.error());
  }
  return true;
}

// ---- Summaries ----

std::shared_ptr<imap::FetchCommand> Conn::sendSummaries(const std::vector<uint32_t>& uids, int mode) {
  imap::FetchOptions o;
  // These are asked in each mode. Mode 0 adds ENVELOPE, BODYSTRUCTURE and References, mode 1 drops
  // BODYSTRUCTURE, and mode 2 takes plain header fields instead of ENVELOPE. Without
  // BODYSTRUCTURE, summariesOf finds neither attachments nor a part to preview.
  o.UID = o.Flags = o.InternalDate = o.RFC822Size = true;
  if (mode < 2) o.Envelope = true;
  if (mode == 0) o.BodyStructure = imap::FetchItemBodyStructure{true};
  o.BodySection.push_back(mode < 2 ? refsSection() : fieldsSection());
  imap::UIDSet set;
  for (uint32_t u : uids) set.AddNum(u);
  return client().Fetch(set, &o);
}

base::Result<std::vector<store::Message>> Conn::fetchSummaries(const std::vector<uint32_t>& uids,
                                                              uint32_t snippetMin, const store::Folder& folder) {
  // The UIDs mean nothing until the folder is selected under its stored UIDVALIDITY, so this comes
  // before any fetch.
  if (auto st = selectChecked(*this, folder); !st) return base::Fail(st.error());
  const int mode = e.fetchMode(acc.ID);
  Engine::FetchTrouble t = e.fetchTrouble(folder.ID);
  // Messages that failed alone come in the simplest form; the one that
  // seems to have failed the last pass is asked alone first, so that it
  // shows whether it is the cause.
  std::vector<uint32_t> simple, suspect, rest;
  for (uint32_t u : uids) {
    // In mode 2 the whole batch already comes in the simplest form, so there is nothing to split
    // off.
    if (mode < 2 && t.skipped.count(u)) {
      simple.push_back(u);
    } else if (u == t.suspect && uids.size() > 1) {
      suspect.push_back(u);
    } else {
      rest.push_back(u);
    }
  }
  std::vector<store::Message> out;
  // The first group that fails ends the pass and discards what earlier groups gave. The result
  // follows the groups, not the order of uids.
  for (auto [asked, m] : {std::pair{&simple, 2}, std::pair{&suspect, mode}, std::pair{&rest, mode}}) {
    if (asked->empty()) continue;
    auto [msgs, err] = sendSummaries(*asked, m)->Collect();
    auto got = summariesOf(msgs, err, m, snippetMin, folder, *asked);
    if (!got) return base::Fail(got.error());
    for (auto& x : *got) out.push_back(std::move(x));
  }
  return out;
}

// Records an unreadable reply and builds the error for it. In mode 0, for example, a batch fails
// (failures 1, one UID suspect), the suspect fails alone (2, skipped), and the next pass fails on
// the rest (3), which steps the account to mode 1.
base::Error Conn::unreadable(const std::vector<imap::FetchMessageBuffer>& msgs, const base::Error& err, int mode,
                             const store::Folder& folder, const std::vector<uint32_t>& asked) {
  Engine::FetchTrouble t = e.fetchTrouble(folder.ID);
  ++t.failures;
  if (asked.size() == 1 && mode < 2) {
    // Alone, the message is the cause: it alone goes without the full form.
    t.skipped.insert(asked.front());
    t.suspect = 0;
    e.log().Printf("%s: message with UID %d skipped from the full fetch: %v", folder.Path, asked.front(), err);
  } else {
    std::set<uint32_t> came;
    // Messages read before the failure still tell how far the reply got: asked 5, 7 and 9 with
    // only 5 received makes 7 the suspect.
    for (const auto& b : msgs) came.insert(b.UID);
    // Servers answer in mailbox order: the first asked that did not come.
    std::vector<uint32_t> sorted = asked;
    std::sort(sorted.begin(), sorted.end());
    t.suspect = 0;
    for (uint32_t u : sorted) {
      if (!came.count(u)) {
        t.suspect = u;
        break;
      }
    }
  }
  // Only the same failure in pass after pass is the server's way, not one
  // odd message.
  if (t.failures >= kStepAfter && e.stepFetchMode(acc.ID, err)) {
    // The count starts afresh in the new mode, while the skipped messages stay remembered.
    t.failures = 0;
    t.suspect = 0;
    e.setFetchTrouble(folder.ID, std::move(t));
    return base::Errorf("fetch messages, to be asked another way: %w", err);
  }
  e.setFetchTrouble(folder.ID, std::move(t));
  return base::Errorf("fetch messages: %w", err);
}

base::Result<std::vector<store::Message>> Conn::summariesOf(const std::vector<imap::FetchMessageBuffer>& msgs,
                                                           const std::optional<base::Error>& err, int mode,
                                                           uint32_t snippetMin, const store::Folder& folder,
                                                           const std::vector<uint32_t>& asked) {
  // A failed fetch yields no summaries at all, not even for the messages that did arrive.
  if (err) {
    if (isParseErr(err)) return base::Fail(unreadable(msgs, *err, mode, folder, asked));
    return base::Fail(base::Errorf("fetch messages: %w", *err));
  }
  // Skipped messages read in mode 2 prove nothing about a lower account mode, so they do not reset
  // the count.
  if (mode == e.fetchMode(acc.ID)) {
    // A pass read in the account's form: the count starts again.
    Engine::FetchTrouble t = e.fetchTrouble(folder.ID);
    if (t.failures != 0 || (t.suspect != 0 && std::find(asked.begin(), asked.end(), t.suspect) != asked.end())) {
      t.failures = 0;
      // A suspect is cleared only by a pass that asked for it.
      if (std::find(asked.begin(), asked.end(), t.suspect) != asked.end()) t.suspect = 0;
      e.setFetchTrouble(folder.ID, std::move(t));
    }
  }

  std::vector<store::Message> out;
  std::vector<Planned> plan;
  out.reserve(msgs.size());
  for (const auto& b : msgs) {
    store::Message m;
    m.AccountID = acc.ID;
    m.FolderID = folder.ID;
    m.UID = b.UID;
    m.UIDValidity = validity;
    m.Size = b.RFC822Size;
    // The server's arrival date is the fallback; a usable date from the envelope or header
    // replaces it below.
    m.Date = b.InternalDate;
    store::Flags f = flagsOf(b.Flags);
    m.Seen = f.Seen;
    m.Flagged = f.Flagged;
    m.Answered = f.Answered;
    m.Forwarded = f.Forwarded;
    m.Draft = f.Draft;
    if (b.Envelope) {
      const auto& env = *b.Envelope;
      m.Subject = env.Subject;
      m.MessageID = env.MessageID;
      if (!env.Date.IsZero()) m.Date = env.Date;
      if (!env.InReplyTo.empty()) m.InReplyTo = env.InReplyTo.front();
      if (!env.From.empty()) m.From = {env.From.front().Name, env.From.front().Addr()};
      m.To = addresses(env.To);
      m.Cc = addresses(env.Cc);
    }
    if (mode < 2) {
      if (auto refs = b.FindBodySection(refsSection()); refs && !refs->empty()) m.References = parseRefs(*refs);
    } else if (auto fields = b.FindBodySection(fieldsSection()); fields && !fields->empty()) {
      if (auto st = summaryFromHeader(m, *fields); !st) e.log().Printf("message %d: %v", b.UID, st.error());
    }
    if (b.BodyStructure) {
      m.HasAttachments = hasAttachments(*b.BodyStructure);
      // Messages below snippetMin are stored without a preview.
      if (auto sp = snippetPart(*b.BodyStructure); sp && m.UID >= snippetMin) {
        Planned p;
        // Taken before the push_back below, so it is the index this message is about to get.
        p.index = out.size();
        p.section.Part = sp->path;
        p.section.Peek = true;
        bool html = base::EqualFoldASCII(sp->part.Subtype, "html");
        p.section.Partial = imap::SectionPartial{0, html ? kSnippetHTML : kSnippetPlain};
        p.part = std::move(sp->part);
        plan.push_back(std::move(p));
      }
    }
    out.push_back(std::move(m));
  }

  // Previews go out in groups: the commands of a group are all sent before the first reply is
  // read, which saves a round trip per message, and the group size bounds how many are in flight.
  for (size_t g = 0; g < plan.size(); g += kSnippetGroup) {
    size_t end = std::min(plan.size(), g + kSnippetGroup);
    std::vector<std::shared_ptr<imap::FetchCommand>> cmds;
    for (size_t i = g; i < end; ++i) {
      imap::FetchOptions po;
      po.UID = true;
      po.BodySection.push_back(plan[i].section);
      cmds.push_back(client().Fetch(imap::UIDSet::Of(out[plan[i].index].UID), &po));
    }
    std::optional<base::Error> failed;
    for (size_t i = g; i < end; ++i) {
      auto [got, cerr] = cmds[i - g]->Collect();
      if (failed) continue;  // the rest still finish before the batch fails
      if (cerr) {
        failed = cerr;
        continue;
      }
      // A message that has gone meanwhile, or a reply without the section, just keeps an empty
      // preview.
      if (got.empty()) continue;
      auto sec = got.front().FindBodySection(plan[i].section);
      if (!sec) continue;
      std::string text = decodePartial(*sec, plan[i].part);
      bool html = base::EqualFoldASCII(plan[i].part.Subtype, "html");
      out[plan[i].index].Snippet =
          html ? mime::Snippet("", text, kSnippetLength) : mime::Snippet(text, "", kSnippetLength);
    }
    if (failed) return base::Fail(base::Errorf("fetch snippet: %w", *failed));
  }
  return out;
}

// ---- Backfill ----

void Conn::setRest(const std::vector<uint32_t>& uids, uint32_t snippetMin, const store::Folder& folder) {
  // A folder has at most one entry: new UIDs replace the old ones and move it to the end of the
  // queue, and an empty list just removes it.
  std::erase_if(rest, [&](const Rest& r) { return r.folder.ID == folder.ID; });
  if (uids.empty()) return;
  rest.push_back(Rest{folder, uids, uids.size(), snippetMin});
}

namespace {

// A backfill batch read while the batch before was stored: its summaries
// and previews, or the failure that fetching them gave.
struct SummariesAhead : Conn::Ahead {
  // The folder, validity and UIDs the batch was read for; backfillStep uses got only if all three
  // still match.
  int64_t folderID = 0;
  uint32_t validity = 0;
  std::vector<uint32_t> uids;
  base::Result<std::vector<store::Message>> got = std::vector<store::Message>{};
  // Nothing stays in flight: the step that fetched it read every reply.
  void finish() override {}
};

// The next batch, at most kSummaryBatch UIDs from the front. backfillStep both fetches and reads
// ahead by it, so the two agree on what comes next.
std::vector<uint32_t> firstOf(const Rest& r) {
  size_t n = std::min(r.uids.size(), kSummaryBatch);
  return std::vector<uint32_t>(r.uids.begin(), r.uids.begin() + static_cast<std::ptrdiff_t>(n));
}

// Runs store on an engine task while beside runs here; answers the store's
// status once both ended. A stopping engine runs no task: then the store
// runs here first.
base::Status storeBeside(Engine& e, const std::function<base::Status()>& store, const std::function<void()>& beside) {
  struct Shared {
    base::Event done;
    base::Status st;
    std::exception_ptr thrown;
  };
  auto sh = std::make_shared<Shared>();
  // sh is shared with the task, but store is only borrowed, which is sound because this frame
  // waits for done.
  bool started = e.track([sh, &store] {
    try {
      sh->st = store();
    } catch (...) {
      // An exception is carried back to the calling thread, and done is set in either case;
      // otherwise the wait in Join would never end.
      sh->thrown = std::current_exception();
    }
    sh->done.Set();
  });
  if (!started) {
    base::Status st = store();
    beside();
    return st;
  }
  // The store holds references into this frame: it ends first, also when
  // beside throws.
  struct Join {
    const base::Event& done;
    ~Join() { done.Wait(); }
  };
  {
    // The inner block makes Join wait before thrown and st are read below.
    Join join{sh->done};
    beside();
  }
  if (sh->thrown) std::rethrow_exception(sh->thrown);
  return std::move(sh->st);
}

}  // namespace

// Handles one batch of the first folder in rest. False means nothing is left; true means a batch
// was stored or a stale folder dropped, and the caller may call again. On an error the UIDs stay
// queued, so a later step asks for them again.
base::Result<bool> Conn::backfillStep() {
  // What the step before read ahead; dropped when the entries changed since.
  auto a = takeAhead<SummariesAhead>();
  while (!rest.empty() && rest.front().uids.empty()) rest.erase(rest.begin());
  if (rest.empty()) return false;
  Rest& r = rest.front();
  int left = static_cast<int>(r.uids.size());
  // Counts what is already stored: with a total of 500 and 300 left, it reports 200 of 500.
  e.setProgress(worker, base::Sprintf("Descargando mensajes anteriores: '%s'", r.folder.Name),
                static_cast<int>(r.total) - left, static_cast<int>(r.total));
  std::vector<uint32_t> take = firstOf(r);
  size_t n = take.size();
  int64_t folderID = r.folder.ID;
  // Erasing the entry leaves r dangling, so this works on the copied folderID and both callers
  // return right after it.
  auto dropped = [&] {
    std::erase_if(rest, [&](const Rest& x) { return x.folder.ID == folderID; });
    if (worker) worker->poke(true);
  };
  base::Result<std::vector<store::Message>> got = std::vector<store::Message>{};
  // The batch read ahead counts only for the same folder, UIDs, selection and UIDVALIDITY. A
  // failure met while reading ahead arrives in got too and is reported here, in the step it
  // belongs to.
  if (a && a->folderID == folderID && a->uids == take && selected == r.folder.Path && validity == a->validity) {
    got = std::move(a->got);
  } else {
    got = fetchSummaries(take, r.snippetMin, r.folder);
  }
  a.reset();
  if (!got) {
    if (base::Is(got.error(), errMessageGone)) {
      dropped();
      return true;
    }
    return base::Fail(got.error());
  }
  // The folder's next batch, summaries and previews, is read while this one
  // is stored: the server's time and the store's overlap.
  AheadPtr<SummariesAhead> next;
  std::shared_ptr<imap::FetchCommand> cmd;
  // A folder with unreadable replies goes through fetchSummaries, which
  // asks the odd messages apart.
  bool troubled = e.fetchTrouble(folderID).failures != 0 || !e.fetchTrouble(folderID).skipped.empty();
  // Reading ahead sends UIDs without going through selectChecked, so the folder must still be
  // selected under its stored UIDVALIDITY. It also needs a free ahead slot and UIDs beyond this
  // batch.
  if (!ahead && !troubled && r.uids.size() > n && selected == r.folder.Path && validity == r.folder.UIDValidity) {
    next = AheadPtr<SummariesAhead>(new SummariesAhead);
    next->folderID = folderID;
    next->validity = validity;
    Rest after{r.folder, std::vector<uint32_t>(r.uids.begin() + static_cast<std::ptrdiff_t>(n), r.uids.end())};
    next->uids = firstOf(after);
  }
  const int mode = next ? e.fetchMode(acc.ID) : 0;
  // Sent before the store starts, so that the server works from the start.
  if (next) cmd = sendSummaries(next->uids, mode);
  const store::Folder folder = r.folder;
  const uint32_t snippetMin = r.snippetMin;
  base::Status st = storeBeside(
      e, [&] { return e.db().AddMessages(*got); },
      [&] {
        if (!next) return;
        // Only this side uses the connection while the task writes to the store. A failure is kept
        // in next->got and does not stop the current batch from being stored.
        auto [msgs, err] = cmd->Collect();
        cmd.reset();
        next->got = summariesOf(msgs, err, mode, snippetMin, folder, next->uids);
      });
  if (!st) {
    // The folder's UIDVALIDITY changed under the batch: the same as above.
    if (base::Is(st.error(), store::ErrNotFound)) {
      dropped();
      return true;
    }
    return base::Fail(st.error());
  }
  if (next) ahead = std::move(next);
  // The UIDs leave the queue only once their batch is stored. next was planned from the list
  // without them, so the next step's firstOf gives the same UIDs.
  r.uids.erase(r.uids.begin(), r.uids.begin() + static_cast<std::ptrdiff_t>(n));
  e.matchKept(folderID, *got);
  // Runs once the folder's last batch is stored and matched.
  if (r.uids.empty()) e.settleKept(folderID);
  Event ev;
  ev.AccountID = acc.ID;
  ev.Messages = true;
  e.emit(ev);
  return true;
}

}  // namespace ostrel::engine
