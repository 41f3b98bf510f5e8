/*
 * Looks up TXT records through the Windows DNS API in one blocking query. The call hands back a
 * linked list; LookupTXT copies its TXT records into joined strings and then frees it. The context
 * is checked again after the query, so that an answer arriving after a cancellation is dropped.
 */
#ifdef _WIN32

#include <windows.h>
#include <windns.h>

#include "base/format.h"
#include "net/dns.h"

namespace ostrel::net {

const base::Error ErrNoRecords("no such host");

base::Result<std::vector<std::string>> LookupTXT(const base::Context& ctx, std::string_view name) {
  if (auto err = ctx.Err()) return base::Fail(base::Errorf("lookup TXT %s: %w", name, *err));
  if (name.empty() || name.size() > 253) return base::Fail(base::Errorf("lookup TXT %s: bad name", name));
  std::string n(name);
  PDNS_RECORDA records = nullptr;
  DNS_STATUS st = DnsQuery_A(n.c_str(), DNS_TYPE_TEXT, DNS_QUERY_STANDARD, nullptr,
                             reinterpret_cast<PDNS_RECORD*>(&records), nullptr);
  if (auto err = ctx.Err()) {
    // This way out must free the list too, as the query may have succeeded.
    if (records) DnsRecordListFree(records, DnsFreeRecordList);
    return base::Fail(base::Errorf("lookup TXT %s: %w", name, *err));
  }
  if (st == DNS_ERROR_RCODE_NAME_ERROR || st == DNS_INFO_NO_RECORDS) return base::Fail(ErrNoRecords);
  if (st != 0) return base::Fail(base::Errorf("lookup TXT %s: error %d", name, static_cast<long long>(st)));
  std::vector<std::string> out;
  for (PDNS_RECORDA r = records; r; r = r->pNext) {
    // The list can hold other types, such as a CNAME.
    if (r->wType != DNS_TYPE_TEXT) continue;
    std::string text;
    for (DWORD i = 0; i < r->Data.TXT.dwStringCount; i++) text += r->Data.TXT.pStringArray[i];
    out.push_back(std::move(text));
  }
  DnsRecordListFree(records, DnsFreeRecordList);
  if (out.empty()) return base::Fail(ErrNoRecords);
  return out;
}

}  // namespace ostrel::net

#endif
