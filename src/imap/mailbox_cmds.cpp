// Mailbox commands: SELECT and EXAMINE, UNSELECT and CLOSE, CREATE, DELETE,
// RENAME, (UN)SUBSCRIBE and STATUS, with the STATUS reader.
#include "imap/mailbox.h"

#include <charconv>

#include "base/format.h"
#include "base/strings.h"

namespace ostrel::imap {

namespace {
base::Error decErr(Decoder& dec) { return dec.Err() ? *dec.Err() : base::Error("imapwire: syntax error"); }
}  // namespace

bool ReadMailboxName(Decoder& dec, bool utf8, std::string* out) {
  if (!utf8) return dec.ExpectMailbox(out);
  if (!dec.ExpectAString(out)) return false;
  if (base::EqualFoldASCII(*out, "INBOX")) *out = "INBOX";
  return true;
}

void WriteStatusItems(Encoder& enc, const StatusOptions& o) {
  std::vector<std::string_view> items;
  if (o.NumMessages) items.push_back("MESSAGES");
  if (o.UIDNext) items.push_back("UIDNEXT");
  if (o.UIDValidity) items.push_back("UIDVALIDITY");
  if (o.NumUnseen) items.push_back("UNSEEN");
  if (o.NumDeleted) items.push_back("DELETED");
  if (o.Size) items.push_back("SIZE");
  if (o.AppendLimit) items.push_back("APPENDLIMIT");
  if (o.DeletedStorage) items.push_back("DELETED-STORAGE");
  if (o.HighestModSeq) items.push_back("HIGHESTMODSEQ");
  enc.List(items.size(), [&](size_t i) { enc.Atom(items[i]); });
}

base::Result<StatusData> ReadStatus(Decoder& dec, bool utf8) {
  StatusData data;
  if (!ReadMailboxName(dec, utf8, &data.Mailbox) || !dec.ExpectSP()) {
    return base::Fail(base::Errorf("in status: %w", decErr(dec)));
  }
  auto st = dec.ExpectList([&]() -> base::Status {
    std::string name;
    if (!dec.ExpectAtom(&name) || !dec.ExpectSP()) return base::Fail(decErr(dec));
    name = base::ToUpperASCII(name);
    bool ok = true;
    uint32_t n = 0;
    int64_t n64 = 0;
    if (name == "MESSAGES" || name == "UNSEEN" || name == "DELETED" || name == "UIDNEXT" || name == "UIDVALIDITY") {
      ok = dec.ExpectNumber(&n);
      if (name == "MESSAGES") data.NumMessages = n;
      if (name == "UNSEEN") data.NumUnseen = n;
      if (name == "DELETED") data.NumDeleted = n;
      if (name == "UIDNEXT") data.UIDNext = n;
      if (name == "UIDVALIDITY") data.UIDValidity = n;
    } else if (name == "SIZE" || name == "DELETED-STORAGE") {
      ok = dec.ExpectNumber64(&n64);
      (name == "SIZE" ? data.Size : data.DeletedStorage) = n64;
    } else if (name == "HIGHESTMODSEQ") {
      ok = dec.ExpectModSeq(&data.HighestModSeq);
    } else if (name == "APPENDLIMIT") {
      std::string nil;
      if (dec.Atom(&nil)) {
        if (nil == "NIL") {
          data.AppendLimit = UINT32_MAX;
        } else {
          auto [p, ec] = std::from_chars(nil.data(), nil.data() + nil.size(), n);
          ok = ec == std::errc() && p == nil.data() + nil.size();
          if (!ok) dec.SetErr(base::Errorf("imapwire: expected number or NIL, got %q", nil));
          data.AppendLimit = n;
        }
      } else {
        ok = dec.ExpectNumber(&n);
        data.AppendLimit = n;
      }
    } else {
      ok = dec.DiscardValue();
    }
    if (!ok) return base::Fail(base::Errorf("in status-att-val: %w", decErr(dec)));
    return {};
  });
  if (!st) return base::Fail(base::Errorf("in status: %w", st.error()));
  return data;
}

}  // namespace ostrel::imap
