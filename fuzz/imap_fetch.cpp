// Response data of the command families as the client's readers see it: the
// first byte picks the reader (FETCH items, STATUS, LIST, ESEARCH, THREAD,
// NAMESPACE, METADATA, QUOTA), the rest is the server's text after the type.
// FETCH items are also read in small chunks with consumption deferred, as
// the client reads them, and must give the same result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "imap/extensions.h"
#include "imap/fetch_items.h"
#include "imap/list.h"
#include "imap/mailbox.h"
#include "imap/search.h"
#include "imap/sort_thread.h"
#include "../tests/imap/wire.h"

using namespace ostrel;

namespace {

// The outcome of one read, kept for comparison: the parsed message or its error, the decoder's
// byte count, and the input left unread after it.
struct Reading {
  base::Result<imap::FetchMessageBuffer> msg;
  int64_t read;
  std::string rest;
};

Reading readFetch(const std::string& in, size_t chunk, bool defer) {
  imap::testing::ChunkReader src(in, chunk);
  // A 64-byte buffer is small enough that modest inputs already make the reader refill in the
  // middle of an item.
  base::BufferedReader br(&src, 64);
  imap::Decoder dec(&br, imap::ConnSide::Client);
  dec.DeferConsume = defer;
  dec.MaxLine = 200;
  dec.CheckBufferedLiteralFunc = [](int64_t n, bool) -> std::optional<base::Error> {
    // A literal of exactly 1048576 bytes still passes; a larger one is refused with an error,
    // which both readings must then report alike.
    if (n > (1 << 20)) return base::Error("too big");
    return std::nullopt;
  };
  auto msg = imap::ReadFetchMessage(dec, 1, [](std::string_view s) { return std::string(s); }, 1 << 20);
  int64_t read = dec.ReadBytes();
  // Deferred bytes have to be consumed before the buffer is drained, or the rest would begin with
  // text the decoder has already read.
  dec.Sync();
  std::string rest;
  char buf[256];
  while (auto n = br.Read(buf, sizeof buf)) rest.append(buf, *n);
  return {std::move(msg), read, std::move(rest)};
}

void checkSplitReads(const std::string& in, size_t chunk) {
  // The reference reading gets the whole input as one chunk; the added 1 keeps the chunk size
  // above zero for empty input.
  auto a = readFetch(in, in.size() + 1, false), b = readFetch(in, chunk, true);
  if (a.read != b.read || a.rest != b.rest || a.msg.has_value() != b.msg.has_value()) std::abort();
  if (!a.msg) {
    // Both readings have failed here, as the check above made them agree on success, so the error
    // texts must agree too.
    if (a.msg.error().Text() != b.msg.error().Text()) std::abort();
    return;
  }
  const auto &x = *a.msg, &y = *b.msg;
  bool same = x.UID == y.UID && x.Flags == y.Flags && x.RFC822Size == y.RFC822Size && x.ModSeq == y.ModSeq &&
              x.InternalDate == y.InternalDate && x.Envelope == y.Envelope && x.BodyStructure == y.BodyStructure &&
              x.BodySection.size() == y.BodySection.size();
  // The section counts were compared first, so the index is valid in both messages, and the loop
  // ends at the first difference.
  for (size_t i = 0; same && i < x.BodySection.size(); ++i) same = x.BodySection[i].Bytes == y.BodySection[i].Bytes;
  if (!same) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] % 9 == 0) {
    // The high four bits give chunks of 1 to 16 bytes: a first byte of 144 picks FETCH and chunks
    // of 10.
    checkSplitReads(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), 1 + (data[0] >> 4));
  }
  base::StringReader src(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  base::BufferedReader br(&src);
  imap::Decoder dec(&br, imap::ConnSide::Client);
  dec.CheckBufferedLiteralFunc = [](int64_t n, bool) -> std::optional<base::Error> {
    if (n > (1 << 20)) return base::Error("too big");
    return std::nullopt;
  };
  auto decode = [](std::string_view s) { return std::string(s); };
  switch (data[0] % 9) {
    case 0:
      (void)imap::ReadFetchMessage(dec, 1, decode, 1 << 20);
      break;
    // The top bit of the selector byte sets the reader's flag: 1 and 136 both leave remainder 1,
    // but only 136 passes true.
    case 1:
      (void)imap::ReadStatus(dec, data[0] & 0x80);
      break;
    case 2:
      (void)imap::ReadList(dec, data[0] & 0x80);
      break;
    case 3:
      (void)imap::ReadESearchResponse(dec);
      break;
    case 4: {
      std::vector<imap::ThreadData> t;
      (void)imap::ReadThreadResponse(dec, &t);
      break;
    }
    case 5:
      (void)imap::ReadNamespace(dec);
      break;
    case 6:
      (void)imap::ReadMetadata(dec, data[0] & 0x80);
      break;
    case 7:
      (void)imap::ReadQuota(dec);
      break;
    // Only remainder 8 gets here. The result starts out holding an empty UID set before the search
    // reader fills it.
    default: {
      imap::SearchData d;
      d.All = imap::NumSet(imap::UIDSet());
      (void)imap::ReadSearchResponse(dec, &d);
      break;
    }
  }
  return 0;
}
