/*
 * Drives the content rule compiler and matcher from outside: JSON lists go in through
 * ContentRules::Compile, and the tests read back request decisions, style sheets, counts and error
 * texts. Filter cases go through oneRule, which wraps a filter in a list of one rule, and blocks,
 * which builds a request and keeps only its block flag. Tables pair URLs and page hosts with the
 * wanted result. The size and thread tests share the numbered tracker list that bigList generates.
 */
#include "ui/core/content_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/json.h"

namespace ostrel::ui {
namespace {

// A list of one block rule with this filter and case sensitivity.
ContentRulesPtr oneRule(const std::string& filter, bool caseSensitive = false) {
  // Dumping the filter as JSON adds the quotes and doubles its backslashes, so the filter \.js$
  // travels as "\\.js$" and the parser gives back the same text.
  std::string json = base::Sprintf(R"([{"trigger":{"url-filter":%s,"url-filter-is-case-sensitive":%s},"action":{"type":"block"}}])",
                                   nlohmann::json(filter).dump(), caseSensitive ? "true" : "false");
  auto r = ContentRules::Compile("test", json);
  // An ASSERT cannot be used in a function that returns a value, so a failed compile is reported
  // here and then handed on as null, which callers must check before dereferencing.
  EXPECT_TRUE(r) << filter << ": " << (r ? "" : r.error().Text());
  return r ? *r : nullptr;
}

// The defaults describe a third-party image request from a page with no host. The braces below
// follow the order url, host, type, party, which differs from the parameter order here. A request
// that only loses its cookies counts as not blocked.
bool blocks(const ContentRules& rules, std::string_view url, ResourceType type = ResourceType::Image,
            std::string_view host = "", bool thirdParty = true) {
  return rules.Match({url, host, type, thirdParty}).block;
}

// A filter is searched for anywhere in the URL unless ^ or $ ties it down. In the tracker filter
// the optional group must end in a dot, so nottracker.com fails, and [:/] must follow .com, so
// tracker.com.evil.org fails too. The filter /a?b*c$ matches a URL ending in /c because a? and b*
// may both take nothing. In []a] the first ] is a member of the class, not its end.
TEST(ContentRulesFilter, Dialect) {
  struct Case {
    std::string filter;
    std::string url;
    bool caseSensitive;
    bool want;
  } cases[] = {
      {"track\\.gif", "http://x.com/a/track.gif?u=1", false, true},
      {"track\\.gif", "http://x.com/a/trackXgif", false, false},
      {"track.gif", "http://x.com/a/trackXgif", false, true},
      {"^https?://", "https://a.com/", false, true},
      {"^https?://", "ftp://https://a.com/", false, false},
      {"\\.js$", "http://a.com/x.js", false, true},
      {"\\.js$", "http://a.com/x.json", false, false},
      {"[0-9]+\\.png", "http://a.com/12.png", false, true},
      {"[0-9]+\\.png", "http://a.com/a.png", false, false},
      {"/[^a-z]x", "http://a.com/1x", false, true},
      {"/[^a-z]x", "http://a.com/ax", false, false},
      {"(ab)+c", "http://a.com/ababc", false, true},
      {"/(ab)+c", "http://a.com/c", false, false},
      {"/a?b*c$", "http://a.com/c", false, true},
      {"^[^:]+://+([^:/]+\\.)?tracker\\.com[:/]", "https://cdn.tracker.com/p.gif", false, true},
      {"^[^:]+://+([^:/]+\\.)?tracker\\.com[:/]", "https://tracker.com:8080/p", false, true},
      {"^[^:]+://+([^:/]+\\.)?tracker\\.com[:/]", "https://nottracker.com/p", false, false},
      {"^[^:]+://+([^:/]+\\.)?tracker\\.com[:/]", "https://tracker.com.evil.org/p", false, false},
      {"/PIXEL", "http://a.com/pixel", false, true},
      {"/PIXEL", "http://a.com/pixel", true, false},
      {"/PIXEL", "http://a.com/PIXEL", true, true},
      {"[A-C]x", "http://a.com/bx", false, true},
      {"[A-C]x", "http://a.com/bx", true, false},
      {".*", "http://a.com/", false, true},
      {"a\\$", "http://a.com/a$b", false, true},
      {"[]a]", "http://x.com/]", false, true},
      // Nested stars would take a backtracking matcher exponential time.
      {"(a*)*b", "http://x.com/" + std::string(5000, 'a') + "c", false, false},
  };
  for (const Case& c : cases) {
    auto rules = oneRule(c.filter, c.caseSensitive);
    // Stops the whole test, since the next line dereferences the pointer.
    ASSERT_TRUE(rules);
    EXPECT_EQ(blocks(*rules, c.url), c.want) << c.filter << " on " << c.url;
  }
}

// CheckURLFilter returns an empty string for a filter it accepts and some text for one it refuses.
// Only that difference is tested, so the wording may change freely.
TEST(ContentRulesFilter, RefusesWhatTheDialectLacks) {
  // Covers, among others, alternation, counted repeats, class escapes, unbalanced groups, a repeat
  // with nothing before it, anchors in mid-filter, a reversed range, non-ASCII bytes and a
  // trailing backslash.
  for (const char* bad : {"", "a|b", "a{2}", "\\d+", "(a", "a)", "*a", "a^b", "a$b", "a**", "[a", "[z-a]", "caf\xc3\xa9",
                          "a\\"}) {
    EXPECT_NE(CheckURLFilter(bad), "") << bad;
  }
  // These sit just inside the limits: a+? passes although a** does not, a hyphen at either edge of
  // a class forms no range, and a backslash may precede punctuation although \d is refused.
  for (const char* good : {"a", "^a$", "a\\$", "a+?", "(a(b(c)?)*)+", "[-a]", "[a-]", "\\/\\."}) {
    EXPECT_EQ(CheckURLFilter(good), "") << good;
  }
  // The brackets balance, so only the depth can cause the refusal. Three levels pass in the list
  // above and twenty fail here.
  EXPECT_NE(CheckURLFilter(std::string(20, '(') + "a" + std::string(20, ')')), "");  // nesting is bounded
}

// Compile fails for text that is not a JSON array and for a list with rules of which none is
// usable. A list with at least one usable rule compiles and counts the rest as skipped.
TEST(ContentRules, CompileErrorsAndSkippedRules) {
  EXPECT_FALSE(ContentRules::Compile("x", "not json"));
  EXPECT_FALSE(ContentRules::Compile("x", R"({"trigger":{}})"));
  auto none = ContentRules::Compile("x", R"([{"trigger":{"url-filter":"a|b"},"action":{"type":"block"}}])");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "content rules: none of 1 rules can be used");
  // An empty list differs from a list of unusable rules: it compiles, holds nothing and blocks
  // nothing.
  auto empty = ContentRules::Compile("x", "[]");
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)->Size(), 0u);
  EXPECT_FALSE((*empty)->Match({"http://a/", "", ResourceType::Image, true}).block);

  // Only the first entry is usable. The others fail on the filter, an unknown action, resource
  // type or load type, both domain conditions at once, a missing or unfit selector, a filter that
  // is no string, an entry that is no object, or a missing trigger. Braces in a selector matter
  // because it is written straight in front of a {display:none} block.
  auto mixed = ContentRules::Compile("easyprivacy", R"([
    {"trigger":{"url-filter":"good"},"action":{"type":"block"}},
    {"trigger":{"url-filter":"a|b"},"action":{"type":"block"}},
    {"trigger":{"url-filter":"x"},"action":{"type":"make-https"}},
    {"trigger":{"url-filter":"x","resource-type":["picture"]},"action":{"type":"block"}},
    {"trigger":{"url-filter":"x","load-type":["second-party"]},"action":{"type":"block"}},
    {"trigger":{"url-filter":"x","if-domain":["a.com"],"unless-domain":["b.com"]},"action":{"type":"block"}},
    {"trigger":{"url-filter":".*"},"action":{"type":"css-display-none","selector":"a{}"}},
    {"trigger":{"url-filter":".*"},"action":{"type":"css-display-none","selector":"</style><img src=x>"}},
    {"trigger":{"url-filter":".*"},"action":{"type":"css-display-none"}},
    {"trigger":{"url-filter":7},"action":{"type":"block"}},
    "rule",
    {"action":{"type":"block"}}
  ])");
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(mixed) << mixed.error().Text();
  EXPECT_EQ((*mixed)->Name(), "easyprivacy");
  EXPECT_EQ((*mixed)->Size(), 1u);
  // Twelve entries less the one that was kept.
  EXPECT_EQ((*mixed)->Skipped(), 11u);
  EXPECT_TRUE(blocks(**mixed, "http://a.com/good"));
}

// Matching rules act in list order, and ignore-previous-rules cancels only what came before it.
// For /allowed/but-not-this the first rule blocks, the second clears that and the third blocks
// again, so moving a rule changes the results.
TEST(ContentRules, ActionsApplyInListOrder) {
  auto r = ContentRules::Compile("t", R"([
    {"trigger":{"url-filter":"tracker\\.example"},"action":{"type":"block"}},
    {"trigger":{"url-filter":"tracker\\.example/allowed"},"action":{"type":"ignore-previous-rules"}},
    {"trigger":{"url-filter":"tracker\\.example/allowed/but-not-this"},"action":{"type":"block"}},
    {"trigger":{"url-filter":"cookies\\.example"},"action":{"type":"block-cookies"}},
    {"trigger":{"url-filter":"images\\.example","resource-type":["image"]},"action":{"type":"block"}},
    {"trigger":{"url-filter":"party\\.example","load-type":["third-party"]},"action":{"type":"block"}},
    {"trigger":{"url-filter":"own\\.example","load-type":["first-party"]},"action":{"type":"block"}},
    {"trigger":{"url-filter":"only\\.example","if-domain":["*shop.com"]},"action":{"type":"block"}},
    {"trigger":{"url-filter":"except\\.example","unless-domain":["news.com"]},"action":{"type":"block"}}
  ])");
  ASSERT_TRUE(r) << r.error().Text();
  const ContentRules& rules = **r;
  struct Case {
    const char* url;
    ResourceType type;
    const char* host;
    bool third;
    ContentDecision want;
  } cases[] = {
      {"http://tracker.example/p.gif", ResourceType::Image, "", true, {true, false}},
      {"http://tracker.example/allowed/p.gif", ResourceType::Image, "", true, {false, false}},
      {"http://tracker.example/allowed/but-not-this", ResourceType::Image, "", true, {true, false}},
      {"http://cookies.example/", ResourceType::Image, "", true, {false, true}},
      {"http://images.example/a", ResourceType::Image, "", true, {true, false}},
      {"http://images.example/a", ResourceType::StyleSheet, "", true, {false, false}},
      {"http://party.example/a", ResourceType::Image, "", true, {true, false}},
      {"http://party.example/a", ResourceType::Image, "", false, {false, false}},
      {"http://own.example/a", ResourceType::Image, "", true, {false, false}},
      {"http://own.example/a", ResourceType::Image, "", false, {true, false}},
      {"http://only.example/a", ResourceType::Image, "shop.com", true, {true, false}},
      {"http://only.example/a", ResourceType::Image, "www.shop.com", true, {true, false}},
      {"http://only.example/a", ResourceType::Image, "myshop.com", true, {false, false}},
      {"http://only.example/a", ResourceType::Image, "", true, {false, false}},
      {"http://except.example/a", ResourceType::Image, "news.com", true, {false, false}},
      {"http://except.example/a", ResourceType::Image, "www.news.com", true, {true, false}},
      {"http://except.example/a", ResourceType::Image, "", true, {true, false}},
  };
  for (const Case& c : cases) {
    // Calls Match directly because blocks would drop the cookie flag.
    EXPECT_EQ(rules.Match({c.url, c.host, c.type, c.third}), c.want) << c.url << " from " << c.host;
  }
}

// Hosts are compared in one canonical form, on both the request side and in the rules' domain
// lists. The host is lowercased even for a case-sensitive filter, which is why EXACT.example.
// matches the exact\.example rule.
TEST(ContentRules, HostsInEverySpelling) {
  auto r = ContentRules::Compile("t", R"([
    {"trigger":{"url-filter":"^[^:]+://+([^:/]+\\.)?tracker\\.example[:/]"},"action":{"type":"block"}},
    {"trigger":{"url-filter":"^https://exact\\.example/","url-filter-is-case-sensitive":true},"action":{"type":"block"}},
    {"trigger":{"url-filter":"^https://([^/]+\\.)?xn--bcher-kva\\.example/"},"action":{"type":"block"}},
    {"trigger":{"url-filter":"only\\.example","if-domain":["*Shop.Example."]},"action":{"type":"block"}},
    {"trigger":{"url-filter":"except\\.example","unless-domain":["b\u00fccher.example"]},"action":{"type":"block"}}
  ])");
  ASSERT_TRUE(r) << r.error().Text();
  // Literals are split after \xbc and \x9c because the c of "cher" is a hex digit and would
  // otherwise join the escape. Trailing dots go even before a port, so tracker.example.:8080 still
  // meets [:/] with its colon. An escaped slash, %2f, does not end the host, so that URL is not
  // blocked.
  struct Case {
    const char* url;
    const char* host;
    bool want;
  } cases[] = {
      {"http://tracker.example/p.gif", "", true},
      {"http://tracker.example./p.gif", "", true},
      {"http://tracker.example../p.gif", "", true},
      {"http://TRACKER.Example./p.gif", "", true},
      {"http://www.tracker.example./p.gif", "", true},
      {"http://tracker.example.:8080/p.gif", "", true},
      {"http://tracker.example\xef\xbc\x8e/p.gif", "", true},  // a wide full stop
      {"http://nottracker.example./p.gif", "", false},
      {"http://tracker.example.evil.org./p.gif", "", false},
      {"http://tracker.example%2fx/p.gif", "", false},
      {"https://EXACT.example./a", "", true},
      {"https://exact.example/A", "", true},
      {"https://www.b\xc3\xbc" "cher.example./a", "", true},
      {"https://www.B%C3%9Ccher.example/a", "", true},
      {"http://only.example/a", "www.shop.example.", true},
      {"http://only.example/a", "SHOP.EXAMPLE", true},
      {"http://only.example/a", "myshop.example", false},
      {"http://except.example/a", "xn--bcher-kva.example..", false},
      {"http://except.example/a", "B\xc3\x9c" "cher.example", false},
      {"http://except.example/a", "news.example", true},
  };
  for (const Case& c : cases) EXPECT_EQ(blocks(**r, c.url, ResourceType::Image, c.host), c.want) << c.url << " from " << c.host;

  // A host of nothing but dots becomes empty, a bracketed address is left as it is, and %2F is
  // lowercased but not decoded.
  struct Host {
    const char* in;
    const char* want;
  } hosts[] = {
      {"Tracker.Example.", "tracker.example"}, {"a...", "a"}, {"...", ""}, {"", ""},
      {"b\xc3\xbc" "cher.example", "xn--bcher-kva.example"}, {"[::1]", "[::1]"}, {"a%2Fb", "a%2fb"},
  };
  for (const Host& h : hosts) EXPECT_EQ(CanonicalHost(h.in), h.want) << h.in;
}

// The page's URL and host choose the css rules, and their selectors come out in list order, one
// line each.
TEST(ContentRules, StyleSheet) {
  auto r = ContentRules::Compile("t", R"([
    {"trigger":{"url-filter":".*"},"action":{"type":"css-display-none","selector":".ad"}},
    {"trigger":{"url-filter":".*","if-domain":["mail.com"]},"action":{"type":"css-display-none","selector":"#banner > img"}},
    {"trigger":{"url-filter":"^https://reset\\.com/"},"action":{"type":"ignore-previous-rules"}},
    {"trigger":{"url-filter":".*"},"action":{"type":"css-display-none","selector":"[data-track]"}},
    {"trigger":{"url-filter":".*"},"action":{"type":"block"}}
  ])");
  ASSERT_TRUE(r) << r.error().Text();
  // With no host the if-domain rule stays out, while .* matches a page of any scheme.
  EXPECT_EQ((*r)->StyleSheet("ostrel-page:1", ""),
            ".ad{display:none!important}\n[data-track]{display:none!important}\n");
  EXPECT_EQ((*r)->StyleSheet("https://mail.com/x", "mail.com"),
            ".ad{display:none!important}\n#banner > img{display:none!important}\n[data-track]{display:none!important}\n");
  // The reset rule drops .ad, collected before it, but not [data-track], which is listed after it.
  EXPECT_EQ((*r)->StyleSheet("https://reset.com/", "reset.com"), "[data-track]{display:none!important}\n");
  // The css rules take no part in request decisions; the block rule does.
  EXPECT_TRUE(blocks(**r, "http://a/"));
}

// Tens of thousands of host rules, shaped as the public tracker lists are,
// with a few short and literal-less filters among them.
std::string bigList(int n) {
  // Yields n + 3 rules. Every rule but the last ends in a comma, so the closing one must stay last
  // to keep the JSON valid. It must also follow the host rules, since it can only cancel the
  // tracker77 block if that comes earlier.
  std::string json = "[";
  for (int i = 0; i < n; ++i) {
    json += base::Sprintf(R"({"trigger":{"url-filter":"^[^:]+://+([^:/]+\\.)?tracker%d\\.com[:/]","load-type":["third-party"]},"action":{"type":"block"}},)",
                          i);
  }
  json += R"({"trigger":{"url-filter":"/px\\?"},"action":{"type":"block"}},)";
  json += R"({"trigger":{"url-filter":"^http://[0-9]+\\."},"action":{"type":"block"}},)";
  json += R"({"trigger":{"url-filter":"tracker77\\.com/ok"},"action":{"type":"ignore-previous-rules"}}])";
  return json;
}

TEST(ContentRules, LargeList) {
  auto r = ContentRules::Compile("big", bigList(30000));
  ASSERT_TRUE(r) << r.error().Text();
  const ContentRules& rules = **r;
  // The 30000 host rules and the three fixed ones; none may be skipped.
  EXPECT_EQ(rules.Size(), 30003u);
  EXPECT_TRUE(blocks(rules, "https://tracker0.com/a.gif"));
  EXPECT_TRUE(blocks(rules, "https://cdn.tracker29999.com/a.gif"));
  EXPECT_TRUE(blocks(rules, "https://TRACKER12345.COM/a.gif"));
  // The host rules run from 0 to 29999, so this number is one past the end. It also shows that
  // tracker3000 does not match as a mere prefix.
  EXPECT_FALSE(blocks(rules, "https://tracker30000.com/a.gif"));
  EXPECT_FALSE(blocks(rules, "https://xtracker5.com/a.gif"));
  EXPECT_FALSE(blocks(rules, "https://tracker5.com/a.gif", ResourceType::Image, "", false));
  EXPECT_FALSE(blocks(rules, "https://tracker77.com/ok.gif"));
  EXPECT_TRUE(blocks(rules, "https://a.org/px?u=1"));
  EXPECT_TRUE(blocks(rules, "http://10.0.0.1/"));
  EXPECT_FALSE(blocks(rules, "https://example.org/image.png"));
}

TEST(ContentRules, MatchFromManyThreads) {
  auto r = ContentRules::Compile("big", bigList(2000));
  ASSERT_TRUE(r);
  ContentRulesPtr rules = *r;
  // Each thread writes only its own element. Neighbouring ints are separate objects, so no lock is
  // needed; a vector<bool> would pack them together and race.
  std::vector<int> wrong(4, 0);
  {
    // The jthreads join when this vector is destroyed at the end of the block, so the counts are
    // read only after all threads have finished.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      // The index is captured by value because the loop changes t while earlier threads still run.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 2000; ++i) {
          // 7 and 2000 share no factor, so each thread asks for all 2000 trackers once, in an
          // order shifted by t.
          std::string hit = base::Sprintf("https://tracker%d.com/p", (i * 7 + t) % 2000);
          // The tracker's name stands in the path and ends in .org, so a matcher that looked only
          // for the name would wrongly block it.
          std::string miss = base::Sprintf("https://site%d.com/tracker%d.org", i, i);
          if (!blocks(*rules, hit) || blocks(*rules, miss)) ++wrong[t];
        }
      });
    }
  }
  for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace ostrel::ui
