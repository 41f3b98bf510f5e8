/*
 * Drives four text helpers with fixed tables: byte counts, durations, shell-like word splitting
 * and .env text. The table tests are pure input and output, so a new case is one more row. Only
 * the last test has side effects: it writes a file in a temporary folder, changes the process
 * environment and undoes both at its end.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/byte_size.h"
#include "base/dotenv.h"
#include "base/duration_text.h"
#include "base/shell_words.h"

namespace ostrel::base {
namespace {

TEST(HumanBytes, Table) {
  // Units step by 1000, with rows on both sides of each change of form. The last two rows are the
  // largest signed and unsigned 64-bit values, so a count narrowed to a signed type would show.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {7, "7 B"},
      {9, "9 B"},
      {10, "10 B"},
      {834, "834 B"},
      {999, "999 B"},
      {1000, "1.0 kB"},
      {1234, "1.2 kB"},
      {1250, "1.3 kB"},  // half up
      {1249, "1.2 kB"},
      {9949, "9.9 kB"},
      {9950, "10 kB"},  // rounding adds a digit: no decimal
      {9999, "10 kB"},
      {15300, "15 kB"},
      {15500, "16 kB"},
      {999499, "999 kB"},
      {999500, "1000 kB"},
      {999999, "1000 kB"},  // stays in kB: the unit comes from the digits, not the rounding
      {2500000, "2.5 MB"},
      {1000000000000000000ULL, "1.0 EB"},
      {9223372036854775807ULL, "9.2 EB"},
      {18446744073709551615ULL, "18 EB"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(HumanBytes(n), want) << n;
}

TEST(DurationText, Table) {
  using namespace std::chrono_literals;
  // Once a larger unit appears the smaller ones stay, even at zero: 3725 s is 3600 + 2 * 60 + 5,
  // so "1h2m5s", and 60 s is "1m0s". Fractions are cut at milliseconds, not rounded, so 999 us
  // gives "0s". The sign is written once, in front.
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {0s, "0s"},          {1s, "1s"},          {45s, "45s"},        {60s, "1m0s"},
      {180s, "3m0s"},      {3600s, "1h0m0s"},   {3725s, "1h2m5s"},   {1500ms, "1.5s"},
      {1001ms, "1.001s"},  {90500ms, "1m30.5s"}, {999us, "0s"},      {-2s, "-2s"},
      {-61s, "-1m1s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(DurationText(d), want) << d.count();
}

TEST(SplitWords, Table) {
  struct Case {
    const char* in;
    std::vector<std::string> want;
  };
  // Quotes join with the text they touch, and an empty pair still makes a word. Inside double
  // quotes a backslash escapes only some characters: before x it stays in the word. Variables,
  // pipes and # have no special meaning here.
  const Case cases[] = {
      {"", {}},
      {"  \t\n ", {}},
      {"a b\tc\nd", {"a", "b", "c", "d"}},
      {"from:ana 'dos  palabras' \"tres y\"cuatro", {"from:ana", "dos  palabras", "tres ycuatro"}},
      {"'' \"\"", {"", ""}},
      {"a\\ b c", {"a b", "c"}},
      {"\"a\\\"b\\\\c\\$d\\`e\\x\"", {"a\"b\\c$d`e\\x"}},
      {"'it\\'s", {"it\\s"}},  // no escapes inside single quotes
      {"a\\\nb", {"ab"}},
      {"\"x\\\ny\"", {"xy"}},
      {"'$HOME' \"$HOME\"", {"$HOME", "$HOME"}},
      {"a|b | c", {"a|b", "|", "c"}},
      {"#tag", {"#tag"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto w = SplitWords(c.in);
    ASSERT_TRUE(w) << w.error().Text();
    EXPECT_EQ(*w, c.want);
  }
  // In the third row the backslash escapes nothing, so the second quote closes the word and the
  // last one opens another that never ends. In the fourth the escaped quote doesn't close.
  const std::pair<const char*, const Error*> errors[] = {
      {"'open", &ErrUnclosedQuote},  {"\"open", &ErrUnclosedQuote},
      {"'it\\'s'", &ErrUnclosedQuote}, {"a \"b\\\"", &ErrUnclosedQuote},
      {"end\\", &ErrTrailingBackslash},
  };
  for (const auto& [in, want] : errors) {
    SCOPED_TRACE(in);
    auto w = SplitWords(in);
    ASSERT_FALSE(w);
    EXPECT_TRUE(Is(w.error(), *want)) << w.error().Text();
  }
}

TEST(DotEnv, Parse) {
  // A # starts a comment only after a blank, so F keeps its own. Backslash-n stays two characters
  // in single quotes and becomes a line break in double quotes. The last line ends in CRLF, and
  // the CR must not reach the value.
  auto vars = ParseEnv(
      "# comment\n"
      "\n"
      "A=1\n"
      "export B = two words  # trailing\n"
      "C='single # not comment \\n'\n"
      "D=\"line1\\nline2 \\\"q\\\" \\$x\"\n"
      "E=\"multi\n"
      "line\"  # ok\n"
      "F=a#b\n"
      "G=\n"
      "H.i_9=x\r\n");
  ASSERT_TRUE(vars) << vars.error().Text();
  std::vector<std::pair<std::string, std::string>> want = {
      {"A", "1"}, {"B", "two words"}, {"C", "single # not comment \\n"}, {"D", "line1\nline2 \"q\" $x"},
      {"E", "multi\nline"}, {"F", "a#b"}, {"G", ""}, {"H.i_9", "x"},
  };
  EXPECT_EQ(*vars, want);

  // An unclosed quote is reported at the line where it opens, 2 here, not where the input runs
  // out.
  const std::pair<const char*, const char*> bad[] = {
      {"A=1\nNOEQUALS\n", "line 2: missing \"=\" after NOEQUALS"},
      {"1A=x", "line 1: invalid variable name"},
      {"=x", "line 1: invalid variable name"},
      {"A=1\nB=\"open\n\n", "line 2: unclosed quote"},
      {"A='x' junk", "line 1: unexpected text after quoted value"},
  };
  for (const auto& [in, text] : bad) {
    auto r = ParseEnv(in);
    ASSERT_FALSE(r) << in;
    EXPECT_EQ(r.error().Text(), text);
  }
}

TEST(DotEnv, LoadSetsOnlyUnset) {
  auto dir = std::filesystem::temp_directory_path() / ("ostrel_dotenv_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = (dir / ".env").string();
  {
    // The inner block closes the stream, so the text is on disk before the loader reads it.
    std::ofstream f(file);
    f << "OSTREL_T_SET=from-file\nOSTREL_T_NEW=new\nOSTREL_T_EMPTY=file\nOSTREL_T_NEW=second\n";
  }
  ::setenv("OSTREL_T_SET", "from-env", 1);
  ::setenv("OSTREL_T_EMPTY", "", 1);
  ::unsetenv("OSTREL_T_NEW");
  auto n = LoadEnvFile(file);
  ASSERT_TRUE(n) << n.error().Text();
  // Only OSTREL_T_NEW counts: its first line sets it, so the second finds it set. A variable that
  // is set but empty also keeps its value.
  EXPECT_EQ(*n, 1);
  EXPECT_STREQ(std::getenv("OSTREL_T_SET"), "from-env");
  EXPECT_STREQ(std::getenv("OSTREL_T_EMPTY"), "");
  EXPECT_STREQ(std::getenv("OSTREL_T_NEW"), "new");

  auto missing = LoadEnvFile((dir / "absent.env").string());
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, 0);
  // A folder in place of the file is a real failure, not a missing file.
  auto folder = LoadEnvFile(dir.string());
  EXPECT_FALSE(folder && *folder != 0);

  {
    std::ofstream f(file);
    // The good line comes first, so a loader that set variables while still parsing would leave it
    // behind.
    f << "OSTREL_T_BAD1=x\nbroken line\n";
  }
  ::unsetenv("OSTREL_T_BAD1");
  EXPECT_FALSE(LoadEnvFile(file));
  EXPECT_EQ(std::getenv("OSTREL_T_BAD1"), nullptr);  // nothing set on a parse error
  ::unsetenv("OSTREL_T_SET");
  ::unsetenv("OSTREL_T_NEW");
  ::unsetenv("OSTREL_T_EMPTY");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostrel::base
