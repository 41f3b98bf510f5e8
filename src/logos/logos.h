// Sender logos: the logo of a sender's organisation, from its BIMI record,
// its web site's icons or (when the user allows it) a public icon service,
// kept in memory and in a disk cache that is believed for a time to live.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/semaphore.h"
#include "base/single_flight.h"
#include "net/dns.h"
#include "net/http_client.h"

namespace ostrel::logos {

using Format = std::string;  // "svg" or "png"

struct Logo {
  std::string Domain;
  logos::Format Format;
  std::string Data;  // the SVG document or the PNG image
};

// "no logo": a known miss.
extern const base::Error ErrNoLogo;
// "logo: site unreachable": nothing found and the site did not answer.
extern const base::Error ErrUnreachable;

// The registrable domain of the address's part after its first "@" (trimmed,
// lower-cased, IDNA to ASCII, by the public suffix list). Empty without "@",
// for a part that is not letters, digits and inner hyphens in labels of at
// most 63 between dots (253 in all), for a public suffix, and for the
// consumer mail providers, whose logo says nothing of the sender.
std::string Domain(std::string_view address);
// The registrable domain of a host name (trimmed, lower-cased, IDNA to ASCII,
// by the public suffix list); empty for a public suffix or a bad name.
std::string RegistrableDomain(std::string_view host);
// The consumer mail domains Domain gives nothing for.
const std::set<std::string, std::less<>>& ConsumerDomains();
// True for a domain Domain could have given: ASCII labels as above.
bool validDomain(std::string_view domain);

struct Options {
  std::string dir;                                        // the cache folder
  std::chrono::nanoseconds ttl = std::chrono::hours(24 * 14);  // how long a cache file is believed
  net::TXTResolver resolver = net::LookupTXT;
  // Whether the domain's web site answers; empty: TCP to port 443 of the
  // domain, then of "www." + domain, within 5 s.
  std::function<bool(const base::Context&, const std::string& domain)> reachable;
  std::string iconService = "https://icons.duckduckgo.com";
  std::chrono::nanoseconds budget = std::chrono::seconds(45);  // per lookup
  // For tests only: a CA and host mapping for every request.
  std::string testCAPEM;
  std::vector<net::HTTPTestHost> testHosts;
};

class Finder {
 public:
  explicit Finder(Options opts);
  // Ends running lookups and waits for their threads.
  ~Finder();
  Finder(const Finder&) = delete;
  Finder& operator=(const Finder&) = delete;

  // The domain's logo, ErrNoLogo for a known miss (and at once for a domain
  // validDomain refuses), or an error that does not
  // decide (ErrUnreachable, the lookup's budget, an unreadable cache file),
  // which is remembered nowhere. One lookup per domain runs at a time, on a
  // thread of its own within its budget whatever ctx does; the caller waits
  // for it or for ctx's end (then ctx's error; the result is still kept).
  // At most 4 lookups search the network at once.
  base::Result<Logo> Find(const base::Context& ctx, const std::string& domain);
  // What memory holds: a logo, a miss (nullopt), or nothing (false).
  std::pair<std::optional<Logo>, bool> Cached(const std::string& domain) const;
  // Forgets every miss, in memory and on disk; logos found stay.
  void ForgetMissing();
  // Whether the public icon service may be asked (off at first).
  void SetThirdParty(bool allowed) { thirdParty_ = allowed; }
  // Lookups waiting for a network slot now (tests wait on it).
  size_t Waiting() const { return sem_.Waiting(); }
  // Callers sharing the domain's running lookup (tests wait on it).
  int Sharing(const std::string& domain) const { return group_.Callers(domain); }

 private:
  base::Result<Logo> lookup(const std::string& domain);
  base::Result<std::optional<Logo>> fromDisk(const std::string& domain);
  base::Result<std::optional<Logo>> search(const base::Context& ctx, const std::string& domain);
  std::optional<Logo> bimi(const base::Context& ctx, const std::string& domain);
  std::optional<Logo> iconService(const base::Context& ctx, const std::string& domain);
  void remember(const std::string& domain, const std::optional<Logo>& logo);
  void writeDisk(const std::string& domain, const std::optional<Logo>& logo);
  void reap();

  Options opts_;
  net::HTTPClient client_;
  base::SingleFlight<Logo> group_;
  base::WeightedSemaphore sem_{4};
  mutable std::mutex mu_;
  std::map<std::string, std::optional<Logo>> memory_;
  std::atomic<bool> thirdParty_{false};
  // Lookups' threads; the stop context ends them with the finder.
  base::Context stop_;
  base::CancelFunc cancel_;
  std::mutex threadsMu_;
  std::list<std::pair<std::jthread, std::shared_ptr<std::atomic<bool>>>> threads_;
};

// A finder of the cache folder dir whose files are believed for ttl.
std::unique_ptr<Finder> New(std::string dir, std::chrono::nanoseconds ttl);

}  // namespace ostrel::logos
