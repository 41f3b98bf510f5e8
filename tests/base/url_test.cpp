#include "base/url.h"

#include <gtest/gtest.h>

namespace ostrel::base {
namespace {

struct ParseCase {
  const char* in;
  const char* scheme;
  const char* opaque;
  const char* host;
  const char* path;
  const char* query;
  const char* fragment;
  const char* out;  // String() of the parsed URL
};

TEST(URL, ParseAndSerialise) {
  const ParseCase cases[] = {
      {"http://www.example.com", "http", "", "www.example.com", "", "", "", "http://www.example.com"},
      {"HTTP://www.Example.com/", "http", "", "www.Example.com", "/", "", "", "http://www.Example.com/"},
      {"https://h.es/a%20b/c?q=1&r=%41#frag", "https", "", "h.es", "/a b/c", "q=1&r=%41", "frag",
       "https://h.es/a%20b/c?q=1&r=%41#frag"},
      {"http://h/file%2fone", "http", "", "h", "/file/one", "", "", "http://h/file%2fone"},
      {"mailto:ana@example.com?subject=Hola%20t%C3%BA", "mailto", "ana@example.com", "", "", "subject=Hola%20t%C3%BA",
       "", "mailto:ana@example.com?subject=Hola%20t%C3%BA"},
      {"cid:part1.ABC@x", "cid", "part1.ABC@x", "", "", "", "", "cid:part1.ABC@x"},
      {"tel:+34-600", "tel", "+34-600", "", "", "", "", "tel:+34-600"},
      {"//cdn.example.com/x.png", "", "", "cdn.example.com", "/x.png", "", "", "//cdn.example.com/x.png"},
      {"///triple", "", "", "", "///triple", "", "", "///triple"},
      {"a/b?c", "", "", "", "a/b", "c", "", "a/b?c"},
      {"#only", "", "", "", "", "", "only", "#only"},
      {"http://h/p?", "http", "", "h", "/p", "", "", "http://h/p?"},
      {"http://h/p#", "http", "", "h", "/p", "", "", "http://h/p"},
      {"http://[fe80::1%25en0]:8080/", "http", "", "[fe80::1%en0]:8080", "/", "", "", "http://[fe80::1%25en0]:8080/"},
      {"http://[fe80::1%25\xC3\xB1]/", "http", "", "[fe80::1%\xC3\xB1]", "/", "", "", "http://[fe80::1%25%C3%B1]/"},
      {"/%2f\xFF:1/x", "", "", "", "//\xFF:1/x", "", "", "/%2F%FF:1/x"},
      {"http:/%2fh:1/x", "http", "", "", "//h:1/x", "", "", "http:/%2fh:1/x"},
      {"http:/%2f%2fx", "http", "", "", "///x", "", "", "http:/%2f%2fx"},
      {"file:/etc/hosts", "file", "", "", "/etc/hosts", "", "", "file:/etc/hosts"},
      {"http://h/a#b%20c", "http", "", "h", "/a", "", "b c", "http://h/a#b%20c"},
      {"http://h/x#%7e", "http", "", "h", "/x", "", "~", "http://h/x#%7e"},
      {"http://h/a b", "http", "", "h", "/a b", "", "", "http://h/a%20b"},
      {"x1+.-:rest", "x1+.-", "rest", "", "", "", "", "x1+.-:rest"},
      {"*", "", "", "", "*", "", "", "*"},
      {"", "", "", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = ParseURL(c.in);
    ASSERT_TRUE(u) << u.error().Text();
    EXPECT_EQ(u->Scheme, c.scheme);
    EXPECT_EQ(u->Opaque, c.opaque);
    EXPECT_EQ(u->Host, c.host);
    EXPECT_EQ(u->Path, c.path);
    EXPECT_EQ(u->RawQuery, c.query);
    EXPECT_EQ(u->Fragment, c.fragment);
    EXPECT_EQ(u->String(), c.out);
    // The serialised form parses to the same URL.
    auto again = ParseURL(u->String());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->String(), u->String());
  }
}

TEST(URL, UserinfoAndPort) {
  auto u = ParseURL("imaps://ana%40x:p%3Ass@mail.example.com:993/INBOX");
  ASSERT_TRUE(u);
  ASSERT_TRUE(u->User);
  EXPECT_EQ(u->User->Username, "ana@x");
  EXPECT_EQ(u->User->Password, "p:ss");
  EXPECT_TRUE(u->User->PasswordSet);
  EXPECT_EQ(u->Hostname(), "mail.example.com");
  EXPECT_EQ(u->Port(), "993");
  EXPECT_EQ(u->String(), "imaps://ana%40x:p%3Ass@mail.example.com:993/INBOX");

  auto v6 = ParseURL("http://[::1]:80/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->Hostname(), "::1");
  EXPECT_EQ(v6->Port(), "80");
  auto noPort = ParseURL("http://h:/");
  ASSERT_TRUE(noPort);
  EXPECT_EQ(noPort->Hostname(), "h");
  EXPECT_EQ(noPort->Port(), "");
}

TEST(URL, Refusals) {
  const char* bad[] = {
      ":foo",                   // missing protocol scheme
      "http://h/\x01",          // control byte
      "http://h/a\x7f",         // DEL
      "1http://h",              // not a scheme, so a colon in the first segment
      "http://h/%zz",           // bad escape
      "http://h/%4",            // truncated escape
      "http://h/%",             // lone percent
      "http://h:port/",         // port not digits
      "http://[::1/",           // unclosed bracket
      "http://[::1]x/",         // junk after bracket
      "http://a b.com/",        // space in host
      "http://h%41.com/",       // ASCII escaped in host
      "http://us er@h/",        // bad userinfo
      "http://h/#%g1",          // bad fragment escape
  };
  for (const char* in : bad) {
    SCOPED_TRACE(in);
    auto u = ParseURL(in);
    EXPECT_FALSE(u) << u->String();
  }
  auto colon = ParseURL("this:that/x");  // a scheme "this"
  ASSERT_TRUE(colon);
  EXPECT_EQ(colon->Scheme, "this");
  auto seg = ParseURL("1a:b");  // no scheme (leading digit) and a colon in the first segment
  ASSERT_FALSE(seg);
  EXPECT_EQ(seg.error().Text(), "parse \"1a:b\": first path segment in URL cannot contain colon");
  EXPECT_EQ(ParseURL(":x").error().Text(), "parse \":x\": missing protocol scheme");
}

TEST(URL, PathWithColonGetsDotSlash) {
  URL u;
  u.Path = "a:b";
  EXPECT_EQ(u.String(), "./a:b");
  auto back = ParseURL(u.String());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Path, "./a:b");
}

TEST(URL, ResolveReference) {
  // RFC 3986 section 5.4 examples.
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"https://x/./y/../z", "https://x/z"},
  };
  auto base = ParseURL("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  for (const auto& [ref, want] : cases) {
    SCOPED_TRACE(ref);
    auto r = base->Parse(ref);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->String(), want);
  }
  auto opaque = ParseURL("mailto:a@b");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->Parse("?subject=x")->String(), "mailto:a@b?subject=x");
  EXPECT_FALSE(base->Parse("%zz"));
}

TEST(URL, RequestURI) {
  EXPECT_EQ(ParseURL("http://h")->RequestURI(), "/");
  EXPECT_EQ(ParseURL("http://h/a%20b?x=1")->RequestURI(), "/a%20b?x=1");
  EXPECT_EQ(ParseURL("http://h/p?")->RequestURI(), "/p?");
}

TEST(Query, ParseDropsBadPairsAndRefusesSemicolons) {
  std::optional<Error> err;
  auto v = ParseQuery("a=1&b=x+y&a=2&bad=%zz&c&&semi=1;x=2&=empty&d=%C3%B1", &err);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "invalid URL escape \"%zz\"");
  EXPECT_EQ(v["a"], (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(v["b"], (std::vector<std::string>{"x y"}));
  EXPECT_EQ(v["c"], (std::vector<std::string>{""}));
  EXPECT_EQ(v[""], (std::vector<std::string>{"empty"}));
  EXPECT_EQ(v["d"], (std::vector<std::string>{"ñ"}));
  EXPECT_EQ(v.count("bad"), 0u);
  EXPECT_EQ(v.count("semi"), 0u);
  EXPECT_EQ(v.count("x"), 0u);
  EXPECT_EQ(QueryGet(v, "a"), "1");
  EXPECT_EQ(QueryGet(v, "zzz"), "");

  std::optional<Error> semi;
  ParseQuery("a=1;b=2", &semi);
  ASSERT_TRUE(semi);
  EXPECT_EQ(semi->Text(), "invalid semicolon separator in query");
  std::optional<Error> none;
  ParseQuery("a=1", &none);
  EXPECT_FALSE(none);
}

TEST(Query, EncodeSortsKeysAndUsesPlus) {
  QueryValues v{{"z", {"last"}}, {"a b", {"1 2", "x&y=z"}}, {"id", {"ñ/?"}}};
  EXPECT_EQ(EncodeQuery(v), "a+b=1+2&a+b=x%26y%3Dz&id=%C3%B1%2F%3F&z=last");
  EXPECT_EQ(EncodeQuery({}), "");
  EXPECT_EQ(ParseQuery(EncodeQuery(v)), v);
}

TEST(Escape, Components) {
  EXPECT_EQ(QueryEscape("a b+c/~-_."), "a+b%2Bc%2F~-_.");
  EXPECT_EQ(PathEscape("a b/c+;"), "a%20b%2Fc+%3B");
  EXPECT_EQ(*QueryUnescape("a+b%20c"), "a b c");
  EXPECT_EQ(*PathUnescape("a+b%20c%3C%3E"), "a+b c<>");
  EXPECT_FALSE(PathUnescape("%"));
  EXPECT_FALSE(QueryUnescape("%x1"));
  EXPECT_EQ(PathUnescape("%4").error().Text(), "invalid URL escape \"%4\"");
}

}  // namespace
}  // namespace ostrel::base
