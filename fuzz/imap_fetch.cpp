// Response data of the command families as the client's readers see it: the
// first byte picks the reader (FETCH items, STATUS, LIST, ESEARCH, THREAD,
// NAMESPACE, METADATA, QUOTA), the rest is the server's text after the type.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imap/extensions.h"
#include "imap/fetch_items.h"
#include "imap/list.h"
#include "imap/mailbox.h"
#include "imap/search.h"
#include "imap/sort_thread.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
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
    default: {
      imap::SearchData d;
      d.All = imap::NumSet(imap::UIDSet());
      (void)imap::ReadSearchResponse(dec, &d);
      break;
    }
  }
  return 0;
}
