// Content-blocking rules: a JSON content-blocker rule list (the format of
// the public tracker lists) compiled into a matcher that the web view's
// request interceptor asks for every load. Plain C++ with no Qt.
//
// A rule is {"trigger": {...}, "action": {...}}. Trigger fields: "url-filter"
// (required; a regular expression in the list format's small dialect:
// literals, "\" escapes, ".", "[...]" classes with ranges and "^"
// negation, groups, the quantifiers "*", "+" and "?", "^" only at the start and
// "$" only at the end; no "|", no "{n}"; ASCII only), "url-filter-is-case-
// sensitive" (default false), "resource-type" (list of "document", "image",
// "style-sheet", "script", "font", "raw", "svg-document", "media", "popup",
// "ping", "fetch", "websocket", "other"; absent: every type), "load-type"
// (list of "first-party", "third-party"), and one of "if-domain" /
// "unless-domain" (lower-case host names of the page; "*name" also matches
// its subdomains). Action "type": "block", "block-cookies",
// "css-display-none" (with "selector") or "ignore-previous-rules".
//
// Rules apply in list order: the actions of every rule that matches are
// collected, and a matching "ignore-previous-rules" drops those collected
// before it.
//
// Hosts are matched in their canonical form (CanonicalHost), in the URL as in
// the domain lists and the page's host: the engine keeps a trailing "." that
// the resolver ignores, so "tracker.example." must meet the rules of
// "tracker.example".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ostrel::ui {

enum class ResourceType : uint16_t {
  Document = 1 << 0,
  Image = 1 << 1,
  StyleSheet = 1 << 2,
  Script = 1 << 3,
  Font = 1 << 4,
  Raw = 1 << 5,
  SVGDocument = 1 << 6,
  Media = 1 << 7,
  Popup = 1 << 8,
  Ping = 1 << 9,
  Fetch = 1 << 10,
  WebSocket = 1 << 11,
  Other = 1 << 12,
};

// One load as the matcher sees it.
struct ContentRequest {
  std::string_view url;           // the request's URL, percent-encoded; its host in any spelling
  std::string_view documentHost;  // host of the page that loads it, in any spelling ("" when it has none)
  ResourceType type = ResourceType::Other;
  bool thirdParty = true;  // decided by the caller; our pages have no host, so all their loads are
};

struct ContentDecision {
  bool block = false;
  bool blockCookies = false;
  bool operator==(const ContentDecision&) const = default;
};

class ContentRules;
// Compiled rules are immutable and shared by every web view that uses them;
// two views use the same rules when they hold the same object.
using ContentRulesPtr = std::shared_ptr<const ContentRules>;

class ContentRules {
 public:
  // Compiles a rule list under a name ("easyprivacy"). Fails with
  // "content rules: …" when the text is not a JSON array or no rule in it can
  // be used; single rules that are malformed or use what we do not support
  // (an unknown action, a filter outside the dialect) are left out and
  // counted in Skipped, so one odd rule of a downloaded list costs only
  // itself. Cost: one parse of each filter; nothing is compiled to a matcher
  // until a request first needs it.
  static base::Result<ContentRulesPtr> Compile(std::string_view name, std::string_view json);

  const std::string& Name() const { return name_; }
  size_t Size() const;
  size_t Skipped() const { return skipped_; }

  // What the rules say of one load (css-display-none rules do not take part).
  // Thread-safe. Cost: one pass over the URL plus the rules that share a
  // literal piece of their filter with it, not the whole list.
  ContentDecision Match(const ContentRequest& req) const;

  // The style sheet that hides the elements of the css-display-none rules
  // whose trigger matches this document (as a load of type document): one
  // "selector{display:none!important}" per rule, so one selector the engine
  // does not understand leaves the others in force. Selectors that could
  // end the sheet or the element holding it are left out.
  std::string StyleSheet(std::string_view documentURL, std::string_view documentHost) const;

  ~ContentRules();
  ContentRules(const ContentRules&) = delete;
  ContentRules& operator=(const ContentRules&) = delete;

  struct Rule;
  struct Program;

 private:
  ContentRules();
  bool matches(const Rule& r, const ContentRequest& req, std::string_view lowered) const;

  std::string name_;
  std::vector<Rule> rules_;
  size_t skipped_ = 0;
  struct Index;
  std::unique_ptr<Index> index_;
};

// The host as the resolver reads it: percent escapes undone, Unicode labels
// in their ASCII (IDNA) form, lower case, without trailing dots (all of
// them). A name IDNA refuses is only lower-cased: it resolves to nothing.
std::string CanonicalHost(std::string_view host);

// Whether a filter is in the dialect above; "" when it is, else the reason.
std::string CheckURLFilter(std::string_view filter);

}  // namespace ostrel::ui
