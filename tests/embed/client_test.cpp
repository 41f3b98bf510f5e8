/*
 * Checks how vectors are quantized and compared, how a configuration names its vector space, and
 * how the embedding call reports its failures. The pure functions are held against values worked
 * out by hand. The call is tried first against a loopback port where nothing listens, then through
 * a runtime that starts the server double, whose mode picks the answer. Error texts are compared
 * literally, so rewording one in the client breaks these tests.
 */
#include "embed/client.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "double_vectors.h"
#include "runtime_fixture.h"

namespace ostrel::embed {
namespace {

using testing::DoubleVector;
using testing::RuntimeFixture;

// The step through int8_t fixes the byte pattern whether or not plain char is signed: -127 becomes
// 0x81.
std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int x : v) s.push_back(static_cast<char>(static_cast<int8_t>(x)));
  return s;
}

TEST(Quantize, UnitLengthTimes127RoundedHalfAwayFromZero) {
  // {3, 4} has length 5, so 3/5*127 = 76.2 gives 76 and 4/5*127 = 101.6 gives 102. A zero vector
  // has no direction and must come back as zeros, not as the result of a division by zero.
  struct Case {
    std::vector<float> in;
    std::string want;
  };
  // (1, 253, 21, 8, 1) has length 254 exactly, so its components scale to
  // 0.5, 126.5, 10.5 and 4: halves that rounding to even would take down.
  const Case cases[] = {
      {{3, 4}, bytes({76, 102})},
      {{0, 0, 0}, bytes({0, 0, 0})},
      {{5}, bytes({127})},
      {{-5}, bytes({-127})},
      {{1, 253, 21, 8, 1}, bytes({1, 127, 11, 4, 1})},
      {{-1, -253, -21, -8, -1}, bytes({-1, -127, -11, -4, -1})},
      {{}, ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(Quantize(tc.in), tc.want) << ::testing::PrintToString(tc.in);
}

TEST(Similarity, OfQuantizedVectors) {
  Vector v = Quantize({3, 4});
  // Rounding can push a vector's similarity with itself past 1: (5776 + 10404) / 16129 is about
  // 1.003. Code that uses the score can't take 1 as its upper bound.
  EXPECT_FLOAT_EQ(Similarity(v, v), (76.0f * 76 + 102 * 102) / 16129.0f);
  EXPECT_GT(Similarity(v, v), 1.0f);
  EXPECT_FLOAT_EQ(Similarity(v, Quantize({-3, -4})), -(76.0f * 76 + 102 * 102) / 16129.0f);
  // Vectors of different lengths, like two empty ones, score 0 instead of being compared over
  // their common part.
  EXPECT_EQ(Similarity(v, Quantize({3, 4, 0})), 0.0f);
  EXPECT_EQ(Similarity("", ""), 0.0f);
}

TEST(Config, SpaceDropsTrailingSlashes) {
  EXPECT_EQ(Config("http://127.0.0.1:8080/v1/", "bge-m3", "k").Space(), "bge-m3 @ http://127.0.0.1:8080/v1");
  EXPECT_EQ(Config("https://api.example.com/v1//", "m", "").Space(), "m @ https://api.example.com/v1");
}

TEST(Embed, EmptyListSendsNothing) {
  // Nothing listens on port 1: a request would fail.
  auto got = Embed(base::Context(), "http://127.0.0.1:1/v1", "bge-m3", "", {});
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_TRUE(got->empty());
}

TEST(Embed, NoAnswerNamesTheAddress) {
  auto got = Embed(base::Context(), "http://127.0.0.1:1/v1/", "bge-m3", "", {"hola"});
  ASSERT_FALSE(got);
  // The address appears as it was passed, trailing slash included. Just the prefix is compared,
  // because the reason after it isn't fixed here.
  EXPECT_EQ(got.error().Text().rfind("no se puede conectar con http://127.0.0.1:1/v1/: ", 0), 0u) << got.error().Text();
}

// Through the runtime and the server double, each mode a fault of the server.
TEST(Embed, ServerAnswers) {
  const std::vector<std::string> texts = {"primero", "segundo", "tercero"};
  std::vector<Vector> want;
  for (const auto& t : texts) want.push_back(Quantize(DoubleVector(t)));
  struct Case {
    std::string mode;
    std::string err;  // empty: the vectors in text order
  };
  // In "long" the server sends 400 x's and the error keeps 300 plus an ellipsis. In "infinite" the
  // status is 200 but 1e39 doesn't fit a float, so the body itself is quoted as the error.
  const Case cases[] = {
      {"", ""},
      {"reverse", ""},
      {"401", "401 Unauthorized: invalid api key"},
      {"502", "502 Bad Gateway: upstream gone"},
      {"long", "500 Internal Server Error: " + std::string(300, 'x') + "…"},
      {"redirect", "302 Found: moved"},
      {"count", "el servidor devolvió 2 vectores para 3 textos"},
      {"duplicate", "el servidor devolvió un vector vacío o fuera de orden"},
      {"missing", "el servidor devolvió un vector vacío o fuera de orden"},
      {"infinite", "200 OK: {\"data\":[{\"index\":0,\"embedding\":[1e39,1]}]}"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.mode);
    // The double reads its mode from the environment when it starts, so the fixture has to set it
    // before the runtime launches the process.
    RuntimeFixture f(tc.mode);
    f.install("Q8");
    auto rt = f.runtime();
    auto got = rt->Embed(base::Context(), "Q8", texts);
    if (tc.err.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), tc.err);
    }
  }
}

}  // namespace
}  // namespace ostrel::embed
