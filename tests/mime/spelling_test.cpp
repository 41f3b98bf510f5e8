/*
 * Checks that Words cuts text into runs of letters whose Start and End count code points, End
 * exclusive: in "😀 ok" the emoji and the blank take one position each, so the word spans 2 to 4.
 */
#include "mime/spelling.h"

#include <gtest/gtest.h>

namespace ostrel::mime {

// googletest finds this by argument-dependent lookup, so it must stand in the namespace of Word
// and not in the unnamed one below.
void PrintTo(const Word& w, std::ostream* os) { *os << "{" << w.Start << "," << w.End << "," << w.Text << "}"; }

namespace {

using W = std::vector<Word>;

TEST(Words, Table) {
  struct Case {
    const char* in;
    W want;
  } cases[] = {
      {"", {}},
      {"123 -- !!", {}},
      {"Año niño", {{0, 3, "Año"}, {4, 8, "niño"}}},
      {"l'amic d'en", {{0, 6, "l'amic"}, {7, 11, "d'en"}}},
      {"l\u2019home", {{0, 6, "l\u2019home"}}},
      {"dogs' toys", {{0, 5, "dogs'"}, {6, 10, "toys"}}},
      {"'quoted", {{1, 7, "quoted"}}},
      {"bien-estar", {{0, 4, "bien"}, {5, 10, "estar"}}},
      {"abc123def", {{0, 3, "abc"}, {6, 9, "def"}}},
      {"snake_case", {{0, 5, "snake"}, {6, 10, "case"}}},
      {"¿Qué tal?", {{1, 4, "Qué"}, {5, 8, "tal"}}},
      {"日本語 text", {{0, 3, "日本語"}, {4, 8, "text"}}},
      {"😀 ok", {{2, 4, "ok"}}},
      {"a\xFFz", {{0, 1, "a"}, {2, 3, "z"}}},
      {"final", {{0, 5, "final"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Words(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace ostrel::mime
