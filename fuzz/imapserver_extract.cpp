// Raw messages as the demo server's FETCH answers them: body and binary
// sections along part paths, the envelope and the body structure. The first
// bytes pick the path.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imapserver/extract.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::vector<int> path;
  for (size_t i = 0; i < (data[0] & 3u); ++i) path.push_back(1 + (data[1] >> (2 * i) & 3));
  std::string msg(reinterpret_cast<const char*>(data + 2), size - 2);
  imap::FetchItemBodySection s;
  s.Part = path;
  for (const char* spec : {"", "HEADER", "TEXT", "MIME"}) {
    s.Specifier = spec;
    (void)imapserver::ExtractBodySection(msg, s);
  }
  s.Specifier = "HEADER";
  s.HeaderFields = {"subject", "FROM"};
  (void)imapserver::ExtractBodySection(msg, s);
  imap::FetchItemBinarySection b;
  b.Part = path;
  b.Partial = imap::SectionPartial{1, 7};
  (void)imapserver::ExtractBinarySection(msg, b);
  (void)imapserver::ExtractEnvelope(imapserver::ReadEntity(msg));
  (void)imapserver::ExtractBodyStructure(msg);
  return 0;
}
