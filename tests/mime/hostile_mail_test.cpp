// Every text path over one hostile mail stays linear: no mail may hold a
// core for minutes because its text was shaped to make some step quadratic.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "../../bench/hostile_mail.h"
#include "mime/html_tokenizer.h"
#include "mime/html_tree.h"

namespace ostrel::mime {
namespace {

double seconds(const bench::TextPath& path, const std::string& raw, const Parsed& p) {
  double best = 1e9;
  for (int i = 0; i < 3; i++) {
    auto t0 = std::chrono::steady_clock::now();
    path.run(raw, p);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// Each path on each kind of hostile mail either stays within 10x of the
// same path on a plain mail of the same size, or, where its work is linear
// but heavier per byte (thousands of parts or addresses really are that
// many records), grows with the size no worse than a generous linear bound.
// A quadratic path misses both by orders of magnitude. The tight figures
// are the HTML benchmark's.
TEST(HostileMailTest, EveryPathStaysLinear) {
  const size_t size = 256 << 10, small = size / 16;
  const double floor = 1e-4;  // below this a timing is mostly noise
  std::string plain = bench::plainMail(size);
  auto plainParsed = Parse(plain);
  ASSERT_TRUE(plainParsed);
  for (const auto& kind : bench::hostileKinds()) {
    std::string raw = bench::hostileMail(kind.kind, size), rawSmall = bench::hostileMail(kind.kind, small);
    auto parsed = Parse(raw), parsedSmall = Parse(rawSmall);
    ASSERT_TRUE(parsed && parsedSmall) << kind.name;
    for (const auto& path : bench::textPaths()) {
      double control = std::max(floor, seconds(path, plain, *plainParsed));
      double grown = std::max(floor, seconds(path, rawSmall, *parsedSmall)) * (size / small);
      double t = seconds(path, raw, *parsed);
      EXPECT_TRUE(t < 10 * control || t < 3 * grown)
          << kind.name << " " << path.name << ": " << t << " s against " << control << " s plain and "
          << grown << " s scaled up from a sixteenth";
    }
  }
}

// One tag keeps its first kMaxAttributes distinct attributes, the first of
// each name, in the tokenizer and in the tree gumbo builds from it.
TEST(HostileMailTest, OneTagKeepsABoundedSetOfAttributes) {
  std::string tag = "<div";
  for (int i = 0; i < 300; i++) tag += " a" + std::to_string(i) + "=\"v" + std::to_string(i) + "&quot;\"";
  tag += " a20=late a299=late>x</div>";
  HTMLTokenizer tz(tag);
  HTMLToken tok;
  ASSERT_TRUE(tz.Next(tok));
  EXPECT_TRUE(tok.capped);
  ASSERT_EQ(tok.attrs.size(), kMaxAttributes);
  EXPECT_EQ(*tok.Attr("a20"), "v20\"");
  EXPECT_EQ(tok.Attr("a299"), nullptr);

  Document doc = parseHTML(tag);
  Node* div = findElement(doc.Root(), "div");
  ASSERT_NE(div, nullptr);
  EXPECT_EQ(div->attrs.size(), kMaxAttributes);
  EXPECT_EQ(*div->Attr("a255"), "v255\"");
  EXPECT_EQ(textContent(div), "x");
}

}  // namespace
}  // namespace ostrel::mime
