// Parse on arbitrary bytes: never throws, never fails for readable input,
// and whatever comes out as text is valid UTF-8 and stores as JSON.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/strings.h"
#include "mime/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto parsed = ostrel::mime::Parse(raw);
  if (!parsed) std::abort();  // nothing in memory is unreadable
  using ostrel::base::ValidUTF8;
  if (!ValidUTF8(parsed->Subject) || !ValidUTF8(parsed->Text) || !ValidUTF8(parsed->HTML)) std::abort();
  for (const auto& a : parsed->From) {
    if (!ValidUTF8(a.Name)) std::abort();
  }
  for (const auto& p : parsed->Parts) {
    if (p.Size != static_cast<int64_t>(p.Data.size()) || !ValidUTF8(p.Filename)) std::abort();
  }
  (void)ostrel::mime::PartsJSON(parsed->Parts);
  (void)ostrel::mime::AddressListJSON(parsed->To);
  for (const auto& inv : parsed->Invitations) {
    (void)inv.Attendee({"a@example.com"});
    (void)inv.Reply("a@example.com", "ACCEPTED");
  }
  return 0;
}
