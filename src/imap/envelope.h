// ENVELOPE: the client's reader and the server's writer of one form, so
// that what one side writes the other reads back as the same record.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "imap/decoder.h"
#include "imap/encoder.h"
#include "imap/types.h"

namespace ostrel::imap {

// Turns a header text that may hold RFC 2047 encoded words into UTF-8; a
// text that does not decode stays as it came.
using TextDecodeFunc = std::function<std::string(std::string_view)>;
// Turns a text with bytes outside printable ASCII into encoded words.
using TextEncodeFunc = std::function<std::string(std::string_view)>;

// An envelope or NIL-free address list. decode may be empty: texts are then
// kept raw. Dates that do not parse and malformed message ids are dropped
// (the rest of the envelope still reads); the In-Reply-To list keeps the
// identifiers before the first malformed one.
base::Result<Envelope> ReadEnvelope(Decoder& dec, const TextDecodeFunc& decode);
// The same into *env (a fresh record), without moving it on the way.
base::Status ReadEnvelopeInto(Decoder& dec, const TextDecodeFunc& decode, Envelope* env);
// The syntax only: no text decoded, the date and identifier texts parked in
// DateText, InReplyToText and MessageIDText. FinishEnvelope does the rest,
// on any thread (the client's reader leaves it to the consumer).
base::Status ReadRawEnvelopeInto(Decoder& dec, Envelope* env);
// Parses the parked texts (clearing them) and decodes the subject and the
// display names; what ReadEnvelopeInto does after the syntax.
void FinishEnvelope(Envelope& env, const TextDecodeFunc& decode);
// An address list or NIL (an empty list); spaces between addresses are taken.
base::Result<std::vector<Address>> ReadAddressList(Decoder& dec, const TextDecodeFunc& decode);

// Writes env; empty texts and lists as NIL; DateText and MessageIDText, when
// set, as they are. An envelope without Sender or Reply-To addresses gets
// From in their place, as clients expect them filled.
// Subject and display names outside printable ASCII go through encode (raw
// when it is empty).
void WriteEnvelope(Encoder& enc, const Envelope& env, const TextEncodeFunc& encode);
void WriteAddressList(Encoder& enc, const std::vector<Address>& list, const TextEncodeFunc& encode);
// A header text as an nstring: NIL when empty, the words encode gives when it
// holds bytes outside printable ASCII, else the text itself.
void WriteNText(Encoder& enc, std::string_view s, const TextEncodeFunc& encode);

}  // namespace ostrel::imap
