/*
 * Asks the system's resolver library for the TXT records of a name, blocking the caller's thread.
 * LookupTXT turns the context's deadline into the resolver's timeout, sends the query through a
 * resolver state of its own, and walks the answer section into joined strings. The context is
 * checked before and after the query, as nothing stops the query in between.
 */
#ifndef _WIN32

#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/format.h"
#include "net/dns.h"

namespace ostrel::net {

const base::Error ErrNoRecords("no such host");

base::Result<std::vector<std::string>> LookupTXT(const base::Context& ctx, std::string_view name) {
  auto fail = [&](std::string_view why) { return base::Fail(base::Errorf("lookup TXT %s: %s", name, why)); };
  if (auto err = ctx.Err()) return base::Fail(base::Errorf("lookup TXT %s: %w", name, *err));
  // The resolver takes a C string, so a zero byte would cut the name short.
  if (name.empty() || name.size() > 253 || name.find('\0') != std::string_view::npos) return fail("bad name");

  auto wait = std::chrono::seconds(10);
  if (auto d = ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::seconds>(*d - ctx.DeadlineClock().Now());
    // Whole seconds, as the resolver counts them: 3.7 s left gives 3, 0.4 s gives 0 and is raised
    // to 1, and 60 s is cut to 10.
    wait = std::clamp(left, std::chrono::seconds(1), wait);
  }
  struct __res_state st;
  std::memset(&st, 0, sizeof st);
  if (res_ninit(&st) != 0) return fail("resolver not available");
  st.retrans = static_cast<int>(wait.count());
  st.retry = 1;
  std::string n(name);
  std::vector<unsigned char> answer(65536);
  int len = res_nquery(&st, n.c_str(), ns_c_in, ns_t_txt, answer.data(), static_cast<int>(answer.size()));
  int herr = st.res_h_errno;
  res_nclose(&st);
  if (auto err = ctx.Err()) return base::Fail(base::Errorf("lookup TXT %s: %w", name, *err));
  if (len < 0) {
    if (herr == HOST_NOT_FOUND || herr == NO_DATA) return base::Fail(ErrNoRecords);
    return fail(herr == TRY_AGAIN ? "server failure or time-out" : "no answer");
  }
  ns_msg msg;
  if (ns_initparse(answer.data(), len, &msg) != 0) return fail("malformed answer");
  std::vector<std::string> out;
  int count = ns_msg_count(msg, ns_s_an);
  for (int i = 0; i < count; i++) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) != 0) return fail("malformed answer");
    // The answer section may also hold CNAME records that led to the name.
    if (ns_rr_type(rr) != ns_t_txt) continue;
    const unsigned char* p = ns_rr_rdata(rr);
    const unsigned char* end = p + ns_rr_rdlen(rr);
    std::string text;
    // A record is a run of strings, each with its length in front.
    while (p < end) {
      size_t n1 = *p++;
      // A length of 5 with 3 bytes left would read past the record.
      if (n1 > static_cast<size_t>(end - p)) return fail("malformed answer");
      text.append(reinterpret_cast<const char*>(p), n1);
      p += n1;
    }
    out.push_back(std::move(text));
  }
  if (out.empty()) return base::Fail(ErrNoRecords);
  return out;
}

}  // namespace ostrel::net

#endif
