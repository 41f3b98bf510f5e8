// Autoconfiguration documents come from any domain: reading one never
// crashes, and settings it gives always name both servers.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "accounts/accounts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto s = ostrel::accounts::readConfig(in, "ana@example.org", "ana", "example.org");
  if (s && (s->IMAP.Host.empty() || s->SMTP.Host.empty())) std::abort();
  return 0;
}
