// Extension commands: ACL, METADATA, NAMESPACE, NOTIFY and QUOTA.
#include "imap/extensions.h"

#include "base/format.h"
#include "base/strings.h"
#include "imap/mailbox.h"

namespace ostrel::imap {

namespace {


// A quoted single character, or NIL (the LIST delimiter rule).
bool readDelim(Decoder& dec, char32_t* out) {
  // Exactly one byte is accepted, so an empty string and a multi-byte UTF-8 character both fail.
  // The error is set on the decoder, where the caller's DecodeError finds it. NIL gives 0, meaning
  // no delimiter.
  std::string s;
  if (dec.Quoted(&s)) {
    if (s.size() != 1) {
      dec.SetErr(base::Error("mailbox delimiter must be a single rune"));
      return false;
    }
    *out = static_cast<unsigned char>(s[0]);
    return true;
  }
  *out = 0;
  return dec.ExpectNIL();
}

}  // namespace

// A null opts passes because WriteNotifyArgs turns it into NONE. An item with both fields set
// passes too; the writer then uses MailboxSpec and ignores Mailboxes.
base::Status CheckNotifyOptions(const NotifyOptions* opts) {
  if (!opts) return {};
  for (const auto& it : opts->Items) {
    if (it.MailboxSpec.empty() && it.Mailboxes.empty()) {
      return base::Fail(base::Error("invalid NOTIFY item: must specify either MailboxSpec or Mailboxes"));
    }
  }
  return {};
}

void WriteNotifyArgs(Encoder& enc, const NotifyOptions* opts) {
  // Without items the answer is NONE even when Status is set.
  if (!opts || opts->Items.empty()) {
    enc.SP().Atom("NONE");
    return;
  }
  enc.SP().Atom("SET");
  if (opts->Status) enc.SP().Special('(').Atom("STATUS").Special(')');
  // With Status on, an item with the spec "personal" and the events MessageNew and MessageExpunge
  // gives: SET (STATUS) (personal (MessageNew MessageExpunge)).
  for (const auto& it : opts->Items) {
    enc.SP().Special('(');
    if (!it.MailboxSpec.empty()) {
      enc.Atom(it.MailboxSpec);
    } else {
      if (it.Subtree) enc.Atom("SUBTREE").SP();
      enc.List(it.Mailboxes.size(), [&](size_t i) { WriteMailboxName(enc, it.Mailboxes[i]); });
    }
    if (!it.Events.empty()) {
      enc.SP().List(it.Events.size(), [&](size_t i) { enc.Atom(it.Events[i]); });
    }
    enc.Special(')');
  }
}

base::Status WriteGetMetadataArgs(Encoder& enc, const std::vector<std::string>& entries,
                                  const GetMetadataOptions* opts) {
  // Options are collected before anything is written, so an unknown depth returns with enc
  // untouched. A MaxSize of 1024 with depth 1 writes (MAXSIZE 1024 DEPTH 1) ahead of the entries;
  // with no MaxSize and depth 0 the option list is left out, not sent empty.
  std::vector<std::pair<std::string, std::string>> o;
  if (opts) {
    if (opts->MaxSize) o.emplace_back("MAXSIZE", std::to_string(*opts->MaxSize));
    switch (opts->Depth) {
      case 0:
        break;
      case 1:
        o.emplace_back("DEPTH", "1");
        break;
      case -1:
        o.emplace_back("DEPTH", "infinity");
        break;
      default:
        return base::Fail(base::Errorf("imapclient: unknown GETMETADATA depth %d", opts->Depth));
    }
  }
  if (!o.empty()) {
    enc.SP().List(o.size(), [&](size_t i) { enc.Atom(o[i].first).SP().Atom(o[i].second); });
  }
  enc.SP().List(entries.size(), [&](size_t i) { enc.String(entries[i]); });
  return {};
}

base::Result<MyRightsData> ReadMyRights(Decoder& dec, bool utf8) {
  MyRightsData d;
  if (!(ReadMailboxName(dec, utf8, &d.Mailbox) && dec.ExpectSP() && dec.ExpectAString(&d.Rights.Rights))) {
    return base::Fail(base::Errorf("in myrights-response: %w", DecodeError(dec)));
  }
  return d;
}

base::Result<GetACLData> ReadACL(Decoder& dec, bool utf8) {
  GetACLData d;
  if (!ReadMailboxName(dec, utf8, &d.Mailbox)) {
    return base::Fail(base::Errorf("in getacl-response: %w", DecodeError(dec)));
  }
  while (dec.SP()) {
    std::string id, rights;
    if (!(dec.ExpectAString(&id) && dec.ExpectSP() && dec.ExpectAString(&rights))) {
      return base::Fail(base::Errorf("in getacl-response: %w", DecodeError(dec)));
    }
    d.Rights[id] = RightSet{rights};
  }
  // SP is false both at the end of the pairs and after a failed read; the kept error tells which
  // of the two ended the loop.
  if (dec.Err()) return base::Fail(base::Errorf("in getacl-response: %w", DecodeError(dec)));
  return d;
}

// Reads two reply forms: a parenthesised list of entries with values fills EntryValues, and a bare
// run of names fills EntryList. At least one of the two is left empty, and handleExtension chooses
// its route by that.
base::Result<MetadataResponse> ReadMetadata(Decoder& dec, bool utf8) {
  MetadataResponse m;
  auto fail = [&](base::Error e) { return base::Fail(base::Errorf("in metadata-resp: %w", e)); };
  if (!(ReadMailboxName(dec, utf8, &m.Mailbox) && dec.ExpectSP())) return fail(DecodeError(dec));
  auto r = dec.List([&]() -> base::Status {
    std::string entry;
    if (!(dec.ExpectAString(&entry) && dec.ExpectSP())) return base::Fail(DecodeError(dec));
    std::string v;
    if (dec.String(&v)) {
      m.EntryValues[entry] = std::move(v);
    } else if (dec.ExpectNIL()) {
      // NIL keeps the key without a value, which stays distinct from an empty string.
      m.EntryValues[entry] = std::nullopt;
    } else {
      return base::Fail(DecodeError(dec));
    }
    return {};
  });
  if (!r) return fail(r.error());
  // True when a list was present; otherwise the reader is still at the first bare name.
  if (*r) return m;
  do {
    std::string entry;
    if (!dec.ExpectAString(&entry)) return fail(DecodeError(dec));
    m.EntryList.push_back(std::move(entry));
  } while (dec.SP());
  if (dec.Err()) return fail(DecodeError(dec));
  return m;
}

base::Result<NamespaceData> ReadNamespace(Decoder& dec) {
  NamespaceData d;
  auto group = [&](std::vector<NamespaceDescriptor>* out) -> base::Status {
    std::string nil;
    if (dec.Atom(&nil)) {
      if (nil == "NIL") return {};
      dec.Expect(false, "namespace");
      return base::Fail(DecodeError(dec));
    }
    return dec.ExpectList([&]() -> base::Status {
      NamespaceDescriptor desc;
      // Anything after the delimiter is extension data, discarded value by value so that the
      // closing parenthesis can be reached.
      bool ok = dec.ExpectSpecial('(') && dec.ExpectString(&desc.Prefix) && dec.ExpectSP() &&
                readDelim(dec, &desc.Delim);
      while (ok && dec.SP()) ok = dec.DiscardValue();
      ok = ok && dec.ExpectSpecial(')');
      if (!ok) return base::Fail(base::Errorf("in namespace-descr: %w", DecodeError(dec)));
      out->push_back(std::move(desc));
      return {};
    });
  };
  // st carries the first failure down the chain, and each later step runs only while it is good.
  // For (("" "/")) NIL NIL the result is one Personal descriptor with the delimiter '/' and two
  // empty groups.
  base::Status st = group(&d.Personal);
  if (st && !dec.ExpectSP()) st = base::Fail(DecodeError(dec));
  if (st) st = group(&d.Other);
  if (st && !dec.ExpectSP()) st = base::Fail(DecodeError(dec));
  if (st) st = group(&d.Shared);
  if (!st) return base::Fail(base::Errorf("in namespace-response: %w", st.error()));
  return d;
}

base::Result<QuotaData> ReadQuota(Decoder& dec) {
  QuotaData q;
  if (!(dec.ExpectAString(&q.Root) && dec.ExpectSP())) {
    return base::Fail(base::Errorf("in quota-response: %w", DecodeError(dec)));
  }
  auto st = dec.ExpectList([&]() -> base::Status {
    std::string name;
    QuotaResourceData r;
    if (!(dec.ExpectAtom(&name) && dec.ExpectSP() && dec.ExpectNumber64(&r.Usage) && dec.ExpectSP() &&
          dec.ExpectNumber64(&r.Limit))) {
      return base::Fail(base::Errorf("in quota-resource: %w", DecodeError(dec)));
    }
    // Upper-cased so that lookups do not depend on the server's spelling: storage 10 512 is kept
    // under STORAGE with Usage 10 and Limit 512. A repeated name keeps its later figures.
    q.Resources[base::ToUpperASCII(name)] = r;
    return {};
  });
  if (!st) return base::Fail(base::Errorf("in quota-response: %w", st.error()));
  return q;
}

base::Result<std::pair<std::string, std::vector<std::string>>> ReadQuotaRoot(Decoder& dec, bool utf8) {
  std::pair<std::string, std::vector<std::string>> out;
  if (!ReadMailboxName(dec, utf8, &out.first)) {
    return base::Fail(base::Errorf("in quotaroot-response: %w", DecodeError(dec)));
  }
  while (dec.SP()) {
    std::string root;
    if (!dec.ExpectAString(&root)) return base::Fail(base::Errorf("in quotaroot-response: %w", DecodeError(dec)));
    out.second.push_back(std::move(root));
  }
  if (dec.Err()) return base::Fail(base::Errorf("in quotaroot-response: %w", DecodeError(dec)));
  return out;
}

}  // namespace ostrel::imap

// The client's extension commands

#include "imap/families.h"

namespace ostrel::imap {

namespace {
// Returns the data beside the error, not instead of it, so what arrived before a failure can still
// be read. d must stay a reference: the copy is then made in here, after the caller's result() has
// returned, whatever the order in which the arguments are evaluated.
template <class D>
std::pair<D, std::optional<base::Error>> withErr(const base::Status& st, const D& d) {
  return {d, st ? std::nullopt : std::optional<base::Error>(st.error())};
}
// Case is ignored only when the reply names INBOX: a request for "inbox" matches "INBOX", but one
// for "work" does not match "Work".
bool sameName(const std::string& asked, const std::string& got) {
  return asked == got || (got == "INBOX" && base::EqualFoldASCII(asked, "INBOX"));
}
}  // namespace

std::pair<MyRightsData, std::optional<base::Error>> MyRightsCommand::Wait() { return withErr(result(), data_); }
std::pair<GetACLData, std::optional<base::Error>> GetACLCommand::Wait() { return withErr(result(), data_); }
std::pair<GetMetadataData, std::optional<base::Error>> GetMetadataCommand::Wait() {
  return withErr(result(), data_);
}
std::pair<NamespaceData, std::optional<base::Error>> NamespaceCommand::Wait() { return withErr(result(), data_); }

// Unlike the commands that use withErr, a failure here returns the error alone.
base::Result<std::optional<QuotaData>> GetQuotaCommand::Wait() {
  if (auto st = result(); !st) return base::Fail(st.error());
  return data_;
}

base::Result<std::vector<QuotaData>> GetQuotaRootCommand::Wait() {
  if (auto st = result(); !st) return base::Fail(st.error());
  return data_;
}

std::shared_ptr<MyRightsCommand> Client::MyRights(std::string_view mailbox) {
  std::shared_ptr<MyRightsCommand> cmd(new MyRightsCommand());
  auto enc = beginCommand("MYRIGHTS", cmd);
  WriteMailboxName(enc->Enc().SP(), mailbox);
  enc->End();
  return cmd;
}

std::shared_ptr<Command> Client::SetACL(std::string_view mailbox, const RightsIdentifier& id, RightModification mod,
                                        const RightSet& rights) {
  std::shared_ptr<Command> cmd(new Command());
  // mod is a leading character or zero: '+' with the rights "lr" sends "+lr", while zero sends
  // "lr" alone.
  std::string r = mod ? std::string(1, mod) + rights.Rights : rights.Rights;
  auto enc = beginCommand("SETACL", cmd);
  WriteMailboxName(enc->Enc().SP(), mailbox).SP().String(id).SP().String(r);
  enc->End();
  return cmd;
}

std::shared_ptr<GetACLCommand> Client::GetACL(std::string_view mailbox) {
  std::shared_ptr<GetACLCommand> cmd(new GetACLCommand());
  auto enc = beginCommand("GETACL", cmd);
  WriteMailboxName(enc->Enc().SP(), mailbox);
  enc->End();
  return cmd;
}

std::shared_ptr<GetMetadataCommand> Client::GetMetadata(std::string_view mailbox,
                                                        const std::vector<std::string>& entries,
                                                        const GetMetadataOptions* opts) {
  std::shared_ptr<GetMetadataCommand> cmd(new GetMetadataCommand());
  // Set before the command is begun, so that a reply handler that finds the command can already
  // compare names.
  cmd->mailbox_ = std::string(mailbox);
  // The same depth test as in WriteGetMetadataArgs, made before the command line is begun. A bad
  // depth completes the command with the error, so the caller gets it from Wait, and the status of
  // the later call can be ignored.
  if (opts && opts->Depth != 0 && opts->Depth != 1 && opts->Depth != -1) {
    completeCommand(cmd, base::Errorf("imapclient: unknown GETMETADATA depth %d", opts->Depth));
    return cmd;
  }
  auto enc = beginCommand("GETMETADATA", cmd);
  WriteMailboxName(enc->Enc().SP(), mailbox);
  (void)WriteGetMetadataArgs(enc->Enc(), entries, opts);
  enc->End();
  return cmd;
}

std::shared_ptr<Command> Client::SetMetadata(std::string_view mailbox,
                                             const std::map<std::string, std::optional<std::string>>& entries) {
  std::shared_ptr<Command> cmd(new Command());
  auto enc = beginCommand("SETMETADATA", cmd);
  Encoder& e = enc->Enc();
  WriteMailboxName(e.SP(), mailbox).SP().Special('(');
  size_t i = 0;
  for (const auto& [k, v] : entries) {
    if (i++ > 0) e.SP();
    e.String(k).SP();
    // An entry without a value is sent as NIL, which asks the server to remove it; an empty value
    // is sent as "" and stays a value.
    if (v) {
      e.String(*v);
    } else {
      e.NIL();
    }
  }
  e.Special(')');
  enc->End();
  return cmd;
}

std::shared_ptr<NamespaceCommand> Client::Namespace() {
  std::shared_ptr<NamespaceCommand> cmd(new NamespaceCommand());
  beginCommand("NAMESPACE", cmd)->End();
  return cmd;
}

base::Result<std::shared_ptr<Command>> Client::Notify(const NotifyOptions* opts) {
  // Checked first: a line broken off halfway would still reach the server.
  if (auto st = CheckNotifyOptions(opts); !st) return base::Fail(st.error());
  std::shared_ptr<Command> cmd(new Command());
  auto enc = beginCommand("NOTIFY", cmd);
  WriteNotifyArgs(enc->Enc(), opts);
  enc->End();
  return cmd;
}

std::shared_ptr<GetQuotaCommand> Client::GetQuota(std::string_view root) {
  std::shared_ptr<GetQuotaCommand> cmd(new GetQuotaCommand());
  // Compared byte for byte with the root named in a QUOTA reply, so it has to be in place before
  // the command is begun.
  cmd->root_ = std::string(root);
  auto enc = beginCommand("GETQUOTA", cmd);
  enc->Enc().SP().String(root);
  enc->End();
  return cmd;
}

std::shared_ptr<GetQuotaRootCommand> Client::GetQuotaRoot(std::string_view mailbox) {
  std::shared_ptr<GetQuotaRootCommand> cmd(new GetQuotaRootCommand());
  cmd->mailbox_ = std::string(mailbox);
  auto enc = beginCommand("GETQUOTAROOT", cmd);
  WriteMailboxName(enc->Enc().SP(), mailbox);
  enc->End();
  return cmd;
}

std::shared_ptr<Command> Client::SetQuota(std::string_view root, const std::map<QuotaResourceType, int64_t>& limits) {
  std::shared_ptr<Command> cmd(new Command());
  auto enc = beginCommand("SETQUOTA", cmd);
  Encoder& e = enc->Enc();
  e.SP().String(root).SP().Special('(');
  size_t i = 0;
  for (const auto& [k, v] : limits) {
    if (i++ > 0) e.SP();
    e.Atom(k).SP().Number64(v);
  }
  e.Special(')');
  enc->End();
  return cmd;
}

// Reads one reply, whose type word is already consumed, and gives it to a waiting command. Each
// reply is parsed before a command is looked up, so it leaves the decoder even if nobody waits for
// it, and a parse failure touches no command. A type that no branch names is read as QUOTA, so
// callers must pass only the types handled here.
base::Status Client::families::handleExtension(Client& c, const std::string& type) {
  Decoder& dec = *c.dec_;
  bool u8 = utf8(c);
  if (type == "MYRIGHTS") {
    auto d = ReadMyRights(dec, u8);
    if (!d) return base::Fail(d.error());
    if (auto cmd = findPending<MyRightsCommand>(c)) cmd->data_ = std::move(*d);
    return {};
  }
  if (type == "ACL") {
    auto d = ReadACL(dec, u8);
    if (!d) return base::Fail(d.error());
    if (auto cmd = findPending<GetACLCommand>(c)) cmd->data_ = std::move(*d);
    return {};
  }
  if (type == "NAMESPACE") {
    auto d = ReadNamespace(dec);
    if (!d) return base::Fail(d.error());
    if (auto cmd = findPending<NamespaceCommand>(c)) cmd->data_ = std::move(*d);
    return {};
  }
  if (type == "METADATA") {
    auto m = ReadMetadata(dec, u8);
    if (!m) return base::Fail(m.error());
    auto cmd = findPending<GetMetadataCommand>(c, [&](GetMetadataCommand& g) { return sameName(g.mailbox_, m->Mailbox); });
    // Entries are merged into data_, not swapped in, so an answer split over several replies adds
    // up; a repeated entry takes the later value.
    if (cmd && !m->EntryValues.empty()) {
      cmd->data_.Mailbox = m->Mailbox;
      for (auto& [k, v] : m->EntryValues) cmd->data_.Entries[k] = std::move(v);
      return {};
    }
    // Bare names are a change notice, not an answer, so they go to the handler even while a
    // GETMETADATA for that mailbox is pending. Values that match no command also get here and are
    // dropped.
    if (!m->EntryList.empty() && c.options_.UnilateralDataHandler.Metadata) {
      c.options_.UnilateralDataHandler.Metadata(m->Mailbox, m->EntryList);
    }
    return {};
  }
  if (type == "QUOTAROOT") {
    auto r = ReadQuotaRoot(dec, u8);
    if (!r) return base::Fail(r.error());
    auto cmd = findPending<GetQuotaRootCommand>(c, [&](GetQuotaRootCommand& g) { return sameName(g.mailbox_, r->first); });
    // The kept roots are what lets later QUOTA replies find this command in the search below; one
    // that came before them would not match.
    if (cmd) cmd->roots_ = std::move(r->second);
    return {};
  }
  auto q = ReadQuota(dec);
  if (!q) return base::Fail(q.error());
  std::shared_ptr<CommandBase> taker;
  {
    // The lock covers only the walk over pendingCmds_. taker shares ownership, so the command
    // stays alive after the unlock.
    std::lock_guard lk(c.mu_);
    for (const auto& p : c.pendingCmds_) {
      // The first match in list order takes the reply alone: a GETQUOTA and a GETQUOTAROOT waiting
      // for the same root do not both get it from one QUOTA.
      if (auto g = families::as<GetQuotaCommand>(p); g && g->root_ == q->Root) {
        taker = p;
        break;
      }
      if (auto g = families::as<GetQuotaRootCommand>(p);
          g && std::find(g->roots_.begin(), g->roots_.end(), q->Root) != g->roots_.end()) {
        taker = p;
        break;
      }
    }
  }
  if (auto g = families::as<GetQuotaCommand>(taker)) g->data_ = std::move(*q);
  // A GETQUOTAROOT gathers one record per matching reply, where a GETQUOTA holds a single one that
  // a later reply replaces.
  if (auto g = families::as<GetQuotaRootCommand>(taker)) g->data_.push_back(std::move(*q));
  return {};
}

}  // namespace ostrel::imap
