// Server responses as the client reads them: the bytes go either through a
// whole client (reader thread, dispatch, deadlines) or straight through the
// decoder's readers. The first byte picks the road.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imap/client.h"
#include "imap/decoder.h"
#include "imap/types.h"

using namespace ostrel;

namespace {

// Feeds bytes posing as server output to the client side of the IMAP code and compares no result,
// so a crash, a hang or a sanitizer report is the finding. The client road issues its command
// before writing, so a tagged reply in the input can meet a pending command, then closes the
// server end to let both waits finish. The reader road needs no socket: it takes an atom, then
// hands what follows to the reader that atom selects.
void throughClient(std::string data) {
  auto pair = net::Conn::Pair();
  if (!pair) return;
  auto server = std::move(pair->second);
  imap::Options opts;
  opts.UnilateralDataHandler.Mailbox = [](const imap::UnilateralDataMailbox&) {};
  opts.UnilateralDataHandler.Expunge = [](uint32_t) {};
  auto c = imap::Client::New(std::move(pair->first), std::move(opts));
  auto noop = c->Noop();
  (void)server->Write(data);
  (void)server->Close();
  (void)noop->Wait();
  c->Closed().Wait();
}

void throughReaders(std::string data) {
  base::StringReader src(std::move(data));
  base::BufferedReader br(&src);
  imap::Decoder dec(&br, imap::ConnSide::Client);
  dec.CheckBufferedLiteralFunc = [](int64_t size, bool) -> std::optional<base::Error> {
    if (size > (1 << 20)) return base::Error("too big");
    return std::nullopt;
  };
  // The 64 rounds bound the work for one input; a decoder error or the end of the text stops it
  // sooner.
  for (int i = 0; i < 64 && !dec.Err() && !dec.AtEOF(); ++i) {
    std::string s;
    unsigned char op = 0;
    if (!dec.Atom(&s)) {
      dec.DiscardValue();
      dec.DiscardResponse();
      continue;
    }
    op = static_cast<unsigned char>(s[0]);
    dec.SP();
    // For example 'F' is 70, and 70 % 10 = 0 reads a flag list.
    switch (op % 10) {
      case 0:
        (void)imap::ExpectFlagList(dec);
        break;
      case 1:
        (void)imap::ExpectMailboxAttrList(dec);
        break;
      case 2:
        (void)imap::ExpectDateTime(dec);
        break;
      case 3:
        (void)imap::ExpectDate(dec);
        break;
      case 4: {
        imap::NumSet set;
        // 'T' (84) has bit 16 set and reads UIDs; 'J' (74) lacks it and reads sequence numbers.
        if (dec.ExpectNumSet(op & 16 ? imap::NumKind::UID : imap::NumKind::Seq, &set)) (void)set.String();
        break;
      }
      case 5:
        dec.ExpectMailbox(&s);
        break;
      case 6: {
        std::unique_ptr<imap::LiteralReader> lr;
        bool nonSync;
        if (dec.ExpectNStringReader(&lr, &nonSync) && lr) (void)lr->ReadAll(1 << 20);
        break;
      }
      case 7:
        (void)imap::ExpectCap(dec);
        break;
      case 8: {
        uint32_t n;
        dec.ExpectBodyFldOctets(&n);
        break;
      }
      default:
        dec.DiscardValue();
    }
    dec.DiscardResponse();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
  // A larger input with an even first byte is dropped.
  if (data[0] & 1) {
    throughReaders(std::move(in));
  } else if (size < (1 << 16)) {
    throughClient(std::move(in));
  }
  return 0;
}
