// Message commands on the client side: STORE arguments and the COPYUID and
// APPENDUID response codes.
#pragma once

#include "base/error.h"
#include "imap/decoder.h"
#include "imap/encoder.h"
#include "imap/types.h"

namespace ostrel::imap {

// "[(UNCHANGEDSINCE n) ][+|-]FLAGS[.SILENT] (flags)"; an unknown op is refused
// before anything is written ("imapclient: unknown store flags op: %v").
base::Status WriteStoreArgs(Encoder& enc, const StoreFlags& flags, const StoreOptions* opts);

// The value of a COPYUID code after its space: UIDVALIDITY, source and
// destination sets. A set holding "*" gives empty data without failure.
base::Result<CopyData> ReadRespCodeCopyUID(Decoder& dec);
// The value of an APPENDUID code after its space: UIDVALIDITY and UID.
base::Result<AppendData> ReadRespCodeAppendUID(Decoder& dec);

}  // namespace ostrel::imap
