// FETCH response items: the records a FETCH response yields and their readers
// on the wire decoder (flags, UID, dates, sizes, mod-sequences, body and
// binary sections; envelopes and body structures through their own files),
// plus the collected form of one message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/event.h"
#include "base/time.h"
#include "imap/body_structure.h"
#include "imap/decoder.h"
#include "imap/encoder.h"
#include "imap/envelope.h"
#include "imap/types.h"

namespace ostrel::imap {

// A section's content as the consumer sees it: the open literal (which must
// be read to its end before the connection can go on) or bytes already held.
class FetchLiteral : public base::Reader {
 public:
  explicit FetchLiteral(std::unique_ptr<LiteralReader> lit) : lit_(std::move(lit)), size_(lit_->Size()) {}
  explicit FetchLiteral(std::string bytes) : bytes_(std::move(bytes)), size_(static_cast<int64_t>(bytes_.size())) {}
  int64_t Size() const { return size_; }
  // Ends with base::ErrEOF; a failed read gives the same error again.
  base::Result<size_t> Read(char* p, size_t n) override;
  // The rest, refusing more than max bytes.
  base::Result<std::string> ReadAll(int64_t max = INT64_MAX);
  // Reads and drops the rest.
  base::Status Discard();
  bool AtEnd() const { return ended_; }
  // Set once a read ended, at the end of the body or on a failure; the
  // client's reader waits for it before it reads on.
  const base::Event& Done() const { return done_; }
  // The failure that ended reading; none at a clean end.
  std::optional<base::Error> Failure() const;

 private:
  void finish(base::Error e);
  std::unique_ptr<LiteralReader> lit_;
  std::string bytes_;
  size_t pos_ = 0;
  int64_t size_;
  bool ended_ = false;
  std::optional<base::Error> err_;
  base::Event done_;
};

struct FetchItemDataBodySection {
  FetchItemBodySection Section;
  std::shared_ptr<FetchLiteral> Literal;  // none for NIL
  // Whether this item answers the requested section (same path, specifier,
  // header names and partial offset).
  bool MatchCommand(const FetchItemBodySection& item) const;
};
struct FetchItemDataBinarySection {
  FetchItemBinarySection Section;
  std::shared_ptr<FetchLiteral> Literal;
  bool MatchCommand(const FetchItemBinarySection& item) const;
};
struct FetchItemDataFlags {
  std::vector<Flag> Flags;
};
struct FetchItemDataEnvelope {
  imap::Envelope Envelope;
};
struct FetchItemDataInternalDate {
  base::Time Time;
};
struct FetchItemDataRFC822Size {
  int64_t Size = 0;
};
struct FetchItemDataUID {
  imap::UID UID = 0;
};
struct FetchItemDataBodyStructure {
  imap::BodyStructure BodyStructure;
  bool IsExtended = false;
};
struct FetchItemDataBinarySectionSize {
  std::vector<int> Part;
  uint32_t Size = 0;
  bool MatchCommand(const FetchItemBinarySectionSize& item) const { return Part == item.Part; }
};
struct FetchItemDataModSeq {
  uint64_t ModSeq = 0;
};

using FetchItemData =
    std::variant<FetchItemDataBodySection, FetchItemDataBinarySection, FetchItemDataFlags, FetchItemDataEnvelope,
                 FetchItemDataInternalDate, FetchItemDataRFC822Size, FetchItemDataUID, FetchItemDataBodyStructure,
                 FetchItemDataBinarySectionSize, FetchItemDataModSeq>;

// Two sections name the same data: same path, specifier and header names,
// and the same partial offset (a response names only the offset).
bool MatchFetchItemBodySection(const FetchItemBodySection& a, const FetchItemBodySection& b);

struct FetchBodySectionBuffer {
  FetchItemBodySection Section;
  std::string Bytes;
};
struct FetchBinarySectionBuffer {
  FetchItemBinarySection Section;
  std::string Bytes;
};

// One message collected whole; an item that did not come keeps its zero value.
struct FetchMessageBuffer {
  uint32_t SeqNum = 0;
  std::vector<Flag> Flags;
  std::optional<imap::Envelope> Envelope;
  base::Time InternalDate;
  int64_t RFC822Size = 0;
  imap::UID UID = 0;
  std::optional<imap::BodyStructure> BodyStructure;
  std::vector<FetchBodySectionBuffer> BodySection;
  std::vector<FetchBinarySectionBuffer> BinarySection;
  std::vector<FetchItemDataBinarySectionSize> BinarySectionSize;
  uint64_t ModSeq = 0;

  // The bytes of the first body section matching section; none when none does.
  std::optional<std::string> FindBodySection(const FetchItemBodySection& section) const;
  // The bytes of the first binary section with the same part path.
  std::optional<std::string> FindBinarySection(const FetchItemBinarySection& section) const;
  std::pair<uint32_t, bool> FindBinarySectionSize(const std::vector<int>& part) const;
  // Adds one item, reading a section's literal whole (at most max bytes).
  base::Status Populate(FetchItemData item, int64_t max = INT64_MAX);
};

// Readers; each reads one production and returns its record or an error
// (decoder errors included). decode may be empty: texts are then kept raw.
// The section after "BODY[" up to and including "]" and its "<offset>".
base::Result<FetchItemBodySection> ReadSectionSpec(Decoder& dec);

// One item of a FETCH response's list. An item this client does not know is
// skipped with its value and gives none (a server's private extension must
// not end the connection). A section's literal is left open in the record.
base::Result<std::optional<FetchItemData>> ReadFetchItem(Decoder& dec, const TextDecodeFunc& decode);
// The same into *out (replaced); false when the item was skipped.
base::Result<bool> ReadFetchItemInto(Decoder& dec, const TextDecodeFunc& decode, FetchItemData* out);
// The syntax only: an envelope or body structure comes raw (see
// ReadRawEnvelopeInto), to be finished with FinishFetchItem on any thread.
base::Result<bool> ReadRawFetchItemInto(Decoder& dec, FetchItemData* out);
// Finishes an envelope or a body structure item; other items are left alone.
void FinishFetchItem(FetchItemData& item, const TextDecodeFunc& decode);

// The parenthesised item list of "* n FETCH", read whole into a buffer with
// every literal held in memory (at most maxLiteral bytes each).
base::Result<FetchMessageBuffer> ReadFetchMessage(Decoder& dec, uint32_t seqNum, const TextDecodeFunc& decode,
                                                  int64_t maxLiteral = INT64_MAX);

// The item list of FETCH: "(UID FLAGS … BODY.PEEK[1.2]<0.2048>)", UID first
// whenever asked or uid is set; then the CHANGEDSINCE modifier when set.
void WriteFetchItems(Encoder& enc, const FetchOptions* opts, bool uid);
void WriteFetchItemBodySection(Encoder& enc, const FetchItemBodySection& s);

}  // namespace ostrel::imap
