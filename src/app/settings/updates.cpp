/*
 * Reads the update addresses, fetches the feed, compares versions and words the result for the
 * user. runFeedCheck ties the steps together: once a day it calls latestVersion, passes the answer
 * to newerVersion and hands a newer one to the newer callback. Failures come back as Result errors
 * that name the address or file, and the daily loop logs them and carries on.
 */
#include "app/settings/updates.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "app/data/dates.h"
#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"

namespace ostrel::app {

namespace {

bool isHTTPS(const std::string& url) { return url.rfind("https://", 0) == 0 && url.size() > 8; }

// Exactly three signed decimal integers between dots, else false.
bool versionParts(std::string_view v, int64_t (&out)[3]) {
  // "1.2" fails on the count, and "1.2.3-beta" fails because "-beta" is left over after the 3. A
  // number too large for int64_t fails too. On false, out may be partly filled and must not be
  // used.
  auto parts = base::Split(v, ".");
  if (parts.size() != 3) return false;
  for (int i = 0; i < 3; ++i) {
    std::string_view p = parts[i];
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), out[i]);
    if (p.empty() || ec != std::errc() || end != p.data() + p.size()) return false;
  }
  return true;
}

}  // namespace

base::Result<UpdateAddresses> ParseUpdateAddresses(std::string_view json) {
  auto j = base::ParseJson(json);
  if (!j) return base::Fail(base::Errorf("update addresses: %w", j.error()));
  // JSON that is not an object takes the end iterator, so one test below covers both a wrong type
  // and a missing key.
  auto it = j->is_object() ? j->find("updates") : j->end();
  if (it == j->end() || !it->is_object()) return base::Fail(base::Error("update addresses: no \"updates\" object"));
  UpdateAddresses a;
  // Both addresses must pass before a is returned, so a caller never gets one without the other.
  for (auto [key, field] : {std::pair{"feed", &a.Feed}, std::pair{"download", &a.Download}}) {
    auto f = it->find(key);
    if (f == it->end() || !f->is_string() || !isHTTPS(f->get<std::string>()))
      return base::Fail(base::Errorf("update addresses: %q must be an https address", key));
    *field = f->get<std::string>();
  }
  return a;
}

base::Result<UpdateAddresses> LoadUpdateAddresses(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::Errorf("update addresses: cannot open %q", path));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ParseUpdateAddresses(ss.str());
}

net::HTTPOptions feedOptions() {
  net::HTTPOptions o;
  o.timeout = kFeedTimeout;
  o.maxBody = kFeedMaxBody;
  o.maxRedirects = 5;
  return o;
}

// An empty string is a success: the feed is valid but has no entry for this platform. Everything
// else that goes wrong is an error starting with the address, apart from a failed request, whose
// own error is passed on.
base::Result<std::string> latestVersion(const base::Context& ctx, const net::HTTPClient& client,
                                        const std::string& url, const std::string& platform,
                                        const base::Clock& clock) {
  auto [c, cancel] = base::WithTimeout(ctx, kFeedTimeout, clock);
  auto resp = client.Get(c, url, true);
  cancel();
  if (!resp) return base::Fail(resp.error());
  if (resp->status != 200) return base::Fail(base::Errorf("%s: %s", url, resp->statusText));
  if (static_cast<int64_t>(resp->body.size()) > kFeedMaxBody)
    return base::Fail(base::Errorf("%s: the answer is over %d bytes", url, kFeedMaxBody));
  // nlohmann throws on type mismatches; the feed is outside input.
  try {
    auto j = base::ParseJson(resp->body);
    if (!j) return base::Fail(base::Errorf("%s: %w", url, j.error()));
    if (!j->is_object()) return base::Fail(base::Errorf("%s: the feed is not an object", url));
    const base::Json* entry = nullptr;
    // The platform's own key comes first. For {"version": "1.4.0"}, "macos" falls back to the
    // whole object and gets 1.4.0, while "windows" gets the empty string.
    if (auto it = j->find(platform); it != j->end())
      entry = &*it;
    else if (platform == "macos")
      entry = &*j;  // the older form: the version object itself
    if (!entry) return std::string();
    if (!entry->is_object()) return base::Fail(base::Errorf("%s: %q is not an object", url, platform));
    auto v = entry->find("version");
    if (v == entry->end() || !v->is_string())
      return base::Fail(base::Errorf("%s: %q has no version text", url, platform));
    return v->get<std::string>();
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("%s: %s", url, e.what()));
  }
}

bool newerVersion(std::string_view found, std::string_view current) {
  int64_t f[3], c[3];
  if (!versionParts(found, f) || !versionParts(current, c)) return false;
  for (int i = 0; i < 3; ++i)
    if (f[i] != c[i]) return f[i] > c[i];
  return false;
}

std::string lastCheckText(base::Time last, base::Time now) {
  if (last.IsZero()) return "Aún no ha comprobado si hay actualizaciones.";
  base::Time t = last.Local();
  std::string time = fmt::format("{:02}:{:02}", t.Hour(), t.Minute());
  // Differences other than 0 and 1 print the full date, as in "05/03/2024 a las 09:07".
  switch (data::dayDiff(last, now)) {
    case 0:
      return "Última comprobación: hoy a las " + time + ".";
    case 1:
      return "Última comprobación: ayer a las " + time + ".";
    default:
      return fmt::format("Última comprobación: {:02}/{:02}/{:04} a las {}.", t.Day(), t.Month(), t.Year(), time);
  }
}

bool feedCheckWanted(const FeedCheck& f) { return f.updater && !f.version.empty() && !f.ctx.Ended(); }

// Blocks its thread until ctx ends. The updater, client, clock and log are used without null
// checks, so they must all be set.
void runFeedCheck(const FeedCheck& f) {
  using namespace std::chrono_literals;
  while (!f.ctx.Ended()) {
    // The next check is a day after this one starts, however long it takes.
    auto next = f.clock->Now() + 24h;
    // Asked again each round: while automatic checks are off the loop keeps waiting, and turning
    // them on takes effect at the next round, up to a day later.
    if (f.updater->AutomaticChecks()) {
      auto v = latestVersion(f.ctx, *f.client, f.feed, "windows", *f.clock);
      if (!v) {
        // An error after ctx has ended comes with the shutdown and is not logged.
        if (!f.ctx.Ended()) f.log->Printf("new versions: %s", v.error().Text());
      } else if (newerVersion(*v, f.version) && f.newer) {
        f.newer(*v);
      }
    }
    // The wait ends at next or when f.ctx ends, whichever is first, so shutdown is not held up for
    // a day. A check begun at 09:00 that takes 20 seconds is still followed by one at 09:00.
    auto [day, stop] = base::WithDeadline(f.ctx, next, *f.clock);
    day.Done().Wait();
    stop();
  }
}

// The caller keeps told between calls, so each version is announced once in a row: "1.4.0" gives
// the text, "1.4.0" again gives nothing, and "1.5.0" gives a new text.
std::string newVersionNotice(std::string& told, const std::string& found) {
  if (found.empty() || told == found) return "";
  told = found;
  return "Ostrel " + found + " está disponible. Descárgala desde Ajustes › Sistema.";
}

}  // namespace ostrel::app
