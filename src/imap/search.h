// SEARCH on the client side: the search-key writer (shared with SORT and
// THREAD) and the readers of SEARCH and ESEARCH responses.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "imap/decoder.h"
#include "imap/encoder.h"
#include "imap/types.h"

namespace ostrel::imap {

// Writes the criteria as one search key; empty criteria write "ALL". A flag
// that is not a valid flag is recorded as the encoder's error.
void WriteSearchKey(Encoder& enc, const SearchCriteria& criteria);
// Every header, body and text string (under Not and Or too) is ASCII.
bool SearchCriteriaIsASCII(const SearchCriteria& criteria);
// The search key of a system flag ("SEEN" for "\Seen", exact case); empty
// for any other flag.
std::string FlagSearchKey(std::string_view flag);

// The rest of an untagged SEARCH after its name: numbers into data->All
// (which must hold a set of the command's kind), or a trailing
// "(MODSEQ n)". Without data the numbers are read and dropped.
base::Status ReadSearchResponse(Decoder& dec, SearchData* data);

struct ESearchResponse {
  std::string Tag;  // the correlator's tag; empty without one
  bool UID = false;
  SearchData Data;
};
// The rest of an ESEARCH after its name. A dynamic ALL set fails.
base::Result<ESearchResponse> ReadESearchResponse(Decoder& dec);

}  // namespace ostrel::imap
