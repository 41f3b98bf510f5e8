// LIST on the client side: the command's arguments with the LIST-EXTENDED
// selection and return options, and the reader of LIST responses.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "imap/decoder.h"
#include "imap/encoder.h"
#include "imap/types.h"

namespace ostrel::imap {

// Everything after "LIST": selection options, reference, pattern, return
// options (each group only when one of its options is set).
void WriteListArgs(Encoder& enc, std::string_view ref, std::string_view pattern, const ListOptions* opts);

// The rest of an untagged LIST after its space ("in LIST: %w" on failure).
// With utf8 names are raw UTF-8 (an "&" in one is an ordinary character).
// An entry whose mailbox name is not valid modified UTF-7 (or UTF-8), or
// holds NUL, is read to its end and refused with an InvalidListName detail,
// so that the caller may skip it and read on.
base::Result<ListData> ReadList(Decoder& dec, bool utf8);

struct InvalidListName {
  std::string Raw;  // the name as the server sent it
};

}  // namespace ostrel::imap
