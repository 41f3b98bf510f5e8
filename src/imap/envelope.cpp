// Envelope and address lists, read and written.
#include "imap/envelope.h"

#include "base/format.h"
#include "base/mail_date.h"
#include "base/msgid.h"
#include "imap/scan.h"

namespace ostrel::imap {

namespace {

// The second of the four fields is read only to keep the position right; its text is dropped.
base::Status readAddress(Decoder& dec, Address* a) {
  std::string adl;
  bool ok = dec.ExpectSpecial('(') && dec.ExpectNString(&a->Name) && dec.ExpectSP() && dec.ExpectNString(&adl) &&
            dec.ExpectSP() && dec.ExpectNString(&a->Mailbox) && dec.ExpectSP() && dec.ExpectNString(&a->Host) &&
            dec.ExpectSpecial(')');
  if (!ok) return base::Fail(base::Errorf("in address: %w", DecodeError(dec)));
  return {};
}

base::Result<std::vector<Address>> readAddressList(Decoder& dec) {
  std::string nil;
  if (dec.Atom(&nil)) {
    if (nil == "NIL") return std::vector<Address>{};
    // The atom has already been consumed, so a failing Expect records the error in the decoder,
    // from where DecodeError fetches it.
    dec.Expect(false, "address list");
    return base::Fail(DecodeError(dec));
  }
  if (!dec.ExpectSpecial('(')) return base::Fail(DecodeError(dec));
  std::vector<Address> out;
  for (;;) {
    if (dec.Special(')')) return out;
    // The record is appended before it is parsed; a failure leaves it half filled, but out is then
    // discarded along with it.
    if (auto st = readAddress(dec, &out.emplace_back()); !st) return base::Fail(st.error());
    // Some servers put spaces between the addresses.
    while (dec.Special(' ')) {
    }
  }
}

// The usual envelope read from the buffer in one pass: quoted strings
// without escapes, NIL, single spaces (any between addresses).
class OnePass {
 public:
  explicit OnePass(std::string_view w) : s_(w) {}

  // False means only that this quick form did not fit, not that the envelope is malformed. By then
  // env may be partly filled, and the caller reads the whole envelope again through the decoder.
  bool Envelope(imap::Envelope& env) {
    if (!(s_.Byte('(') && s_.NString(env.DateText) && s_.Byte(' ') && s_.NString(env.Subject) && s_.Byte(' '))) {
      return false;
    }
    for (auto* l : {&env.From, &env.Sender, &env.ReplyTo, &env.To, &env.Cc, &env.Bcc}) {
      if (!(addressList(*l) && s_.Byte(' '))) return false;
    }
    return s_.NString(env.InReplyToText) && s_.Byte(' ') && s_.NString(env.MessageIDText) && s_.Byte(')');
  }
  size_t Used() const { return s_.Used(); }

 private:
  bool addressList(std::vector<Address>& out) {
    out.clear();
    if (s_.NIL()) return true;
    if (!s_.Byte('(')) return false;
    for (;;) {
      if (s_.Byte(')')) return true;
      auto& a = out.emplace_back();
      if (!(s_.Byte('(') && s_.NString(a.Name) && s_.Byte(' ') && s_.NString(adl_) && s_.Byte(' ') &&
            s_.NString(a.Mailbox) && s_.Byte(' ') && s_.NString(a.Host) && s_.Byte(')'))) {
        return false;
      }
      while (s_.Byte(' ')) {
      }
    }
  }

  BufferScan s_;
  // Scratch for the address field that is dropped, kept as a member so that one string serves all
  // the addresses.
  std::string adl_;
};

void decodeNames(std::vector<Address>& list, const TextDecodeFunc& decode) {
  if (!decode) return;
  for (auto& a : list) {
    if (!a.Name.empty()) a.Name = decode(a.Name);
  }
}

// In-Reply-To: the identifiers up to the first malformed one.
std::vector<std::string> parseMsgIDList(std::string_view text) {
  // The whole-list parser goes first. When it refuses, the loop below cuts after each '>' and
  // stops at the first piece that is unterminated or does not parse, so "<a@x> junk" still yields
  // its first identifier.
  if (auto all = base::ParseMsgIDList(text)) return *all;
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('>', pos);
    if (end == std::string_view::npos) break;
    auto id = base::ParseMsgID(text.substr(pos, end + 1 - pos));
    if (!id) break;
    out.push_back(std::move(*id));
    pos = end + 1;
  }
  return out;
}

std::string parseMsgID(std::string_view text) {
  auto id = base::ParseMsgID(text);
  return id ? *id : std::string();
}

bool needsWordEncoding(std::string_view s) {
  for (unsigned char c : s) {
    // Tab is the one control character let through; CR, LF, DEL and 8-bit bytes all ask for
    // encoding.
    if ((c < 0x20 || c > 0x7e) && c != '\t') return true;
  }
  return false;
}

void writeNString(Encoder& enc, std::string_view s) { WriteNText(enc, s, nullptr); }

}  // namespace

base::Result<std::vector<Address>> ReadAddressList(Decoder& dec, const TextDecodeFunc& decode) {
  auto list = readAddressList(dec);
  if (list) decodeNames(*list, decode);
  return list;
}

base::Result<Envelope> ReadEnvelope(Decoder& dec, const TextDecodeFunc& decode) {
  Envelope env;
  if (auto st = ReadEnvelopeInto(dec, decode, &env); !st) return base::Fail(st.error());
  return env;
}

base::Status ReadEnvelopeInto(Decoder& dec, const TextDecodeFunc& decode, Envelope* env) {
  if (auto st = ReadRawEnvelopeInto(dec, env); !st) return st;
  FinishEnvelope(*env, decode);
  return {};
}

base::Status ReadRawEnvelopeInto(Decoder& dec, Envelope* out) {
  Envelope& env = *out;
  // Nothing is taken from the decoder until the one-pass read has matched the whole envelope, so
  // after a mismatch the slower path below starts at the same opening parenthesis. That path
  // handles what the quick one leaves out, such as escapes, literals and an envelope that is not
  // yet fully buffered.
  if (OnePass p(dec.Buffered()); p.Envelope(env)) {
    dec.Take(p.Used());
    return {};
  }
  if (!(dec.ExpectSpecial('(') && dec.ExpectNString(&env.DateText) && dec.ExpectSP() &&
        dec.ExpectNString(&env.Subject) && dec.ExpectSP())) {
    return base::Fail(DecodeError(dec));
  }
  // The array order is the wire order and must stay so, since the lists carry no tag of their own;
  // the names serve only to label errors.
  struct {
    const char* name;
    std::vector<Address>* list;
  } lists[] = {{"env-from", &env.From}, {"env-sender", &env.Sender}, {"env-reply-to", &env.ReplyTo},
               {"env-to", &env.To},     {"env-cc", &env.Cc},         {"env-bcc", &env.Bcc}};
  for (auto& l : lists) {
    auto r = readAddressList(dec);
    if (!r) return base::Fail(base::Errorf("in %v: %w", l.name, r.error()));
    *l.list = std::move(*r);
    if (!dec.ExpectSP()) return base::Fail(base::Errorf("in %v: %w", l.name, DecodeError(dec)));
  }
  if (!(dec.ExpectNString(&env.InReplyToText) && dec.ExpectSP() && dec.ExpectNString(&env.MessageIDText) &&
        dec.ExpectSpecial(')'))) {
    return base::Fail(DecodeError(dec));
  }
  return {};
}

// Each parked text is cleared once handled, so a second call leaves the date and identifiers
// alone, but it would run decode over the subject and names again. Call it once per envelope.
void FinishEnvelope(Envelope& env, const TextDecodeFunc& decode) {
  if (!env.DateText.empty()) {
    // A date that does not parse leaves env.Date as it was, and its text is cleared all the same.
    if (auto t = base::ParseMailDate(env.DateText)) env.Date = *t;
    env.DateText.clear();
  }
  if (!env.InReplyToText.empty()) {
    env.InReplyTo = parseMsgIDList(env.InReplyToText);
    env.InReplyToText.clear();
  }
  if (!env.MessageIDText.empty()) {
    env.MessageID = parseMsgID(env.MessageIDText);
    env.MessageIDText.clear();
  }
  if (decode) {
    if (!env.Subject.empty()) env.Subject = decode(env.Subject);
    for (auto* l : {&env.From, &env.Sender, &env.ReplyTo, &env.To, &env.Cc, &env.Bcc}) decodeNames(*l, decode);
  }
}

void WriteNText(Encoder& enc, std::string_view s, const TextEncodeFunc& encode) {
  // An empty text and an absent one cannot be told apart on the wire: both go out as NIL, never as
  // "".
  if (s.empty()) {
    enc.NIL();
  } else if (encode && needsWordEncoding(s)) {
    enc.String(encode(s));
  } else {
    enc.String(s);
  }
}

void WriteAddressList(Encoder& enc, const std::vector<Address>& list, const TextEncodeFunc& encode) {
  if (list.empty()) {
    enc.NIL();
    return;
  }
  // Addresses follow one another without a space. A list of one reads (("Ann" NIL "ann" "host")),
  // with NIL in the field that readAddress drops.
  enc.Special('(');
  for (const auto& a : list) {
    enc.Special('(');
    WriteNText(enc, a.Name, encode);
    enc.SP().NIL().SP();
    writeNString(enc, a.Mailbox);
    enc.SP();
    writeNString(enc, a.Host);
    enc.Special(')');
  }
  enc.Special(')');
}

void WriteEnvelope(Encoder& enc, const Envelope& e, const TextEncodeFunc& encode) {
  enc.Special('(');
  if (!e.DateText.empty()) {
    enc.String(e.DateText);
  } else if (e.Date.IsZero()) {
    enc.NIL();
  } else {
    enc.String(e.Date.Format("Mon, 02 Jan 2006 15:04:05 -0700"));
  }
  enc.SP();
  WriteNText(enc, e.Subject, encode);
  // These are references, not copies, so their addresses can go into the loop below. With both
  // lists empty, From is written three times.
  const auto& sender = e.Sender.empty() ? e.From : e.Sender;
  const auto& replyTo = e.ReplyTo.empty() ? e.From : e.ReplyTo;
  for (const auto* l : {&e.From, &sender, &replyTo, &e.To, &e.Cc, &e.Bcc}) {
    enc.SP();
    WriteAddressList(enc, *l, encode);
  }
  enc.SP();
  if (e.InReplyTo.empty()) {
    enc.NIL();
  } else {
    // Identifiers are held without angle brackets, so they are added here: the two entries a and b
    // become "<a> <b>".
    std::string s = "<";
    for (size_t i = 0; i < e.InReplyTo.size(); ++i) {
      if (i) s += "> <";
      s += e.InReplyTo[i];
    }
    s += ">";
    enc.String(s);
  }
  enc.SP();
  if (!e.MessageIDText.empty()) {
    enc.String(e.MessageIDText);
  } else if (e.MessageID.empty()) {
    enc.NIL();
  } else {
    enc.String("<" + e.MessageID + ">");
  }
  enc.Special(')');
}

}  // namespace ostrel::imap
