// BODY and BODYSTRUCTURE: the client's reader and the server's writer of one
// form, so that what one side writes the other reads back as the same record.
#pragma once

#include "base/error.h"
#include "imap/decoder.h"
#include "imap/encoder.h"
#include "imap/envelope.h"
#include "imap/types.h"

namespace ostrel::imap {

// One body structure, nested parts included (the decoder bounds the depth).
// Lenient where servers are known to differ: spaces between multipart
// children, a multipart without children, a message part without a nested
// structure, extension values past the known ones (skipped), a NIL encoding
// (read as "7bit") and "-1" sizes. Encodings are kept in lower case. decode
// may be empty: texts are kept raw.
base::Result<BodyStructure> ReadBodyStructure(Decoder& dec, const TextDecodeFunc& decode);
// The same into *bs (a fresh record), without moving it on the way.
base::Status ReadBodyStructureInto(Decoder& dec, const TextDecodeFunc& decode, BodyStructure* bs);
// The syntax only: no text decoded, nested envelopes read raw
// (ReadRawEnvelopeInto). FinishBodyStructure does the rest, on any thread.
base::Status ReadRawBodyStructureInto(Decoder& dec, BodyStructure* bs);
// Decodes descriptions and parameter values and finishes nested envelopes.
void FinishBodyStructure(BodyStructure& bs, const TextDecodeFunc& decode);

// Writes bs: the extension data too when extended (NIL MD5). Encodings are
// written in lower case, an empty one as "7bit"; a description outside
// printable ASCII goes through encode (raw when it is empty). Refuses, part
// way through,
// a multipart without children, a message part without a nested structure,
// and with extended a part without extension data.
base::Status WriteBodyStructure(Encoder& enc, const BodyStructure& bs, bool extended, const TextEncodeFunc& encode);

}  // namespace ostrel::imap
