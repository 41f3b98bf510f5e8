// URLs as mail bodies, headers and web services need them: a parser and
// serialiser (RFC 3986 with the browser-world leniencies links rely on),
// reference resolution, percent escaping and query strings.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ostrel::base {

// The user name and optional password before "@" in an authority (unescaped).
struct Userinfo {
  std::string Username;
  std::string Password;
  bool PasswordSet = false;

  // "user" or "user:password", escaped for the authority.
  std::string String() const;
  bool operator==(const Userinfo&) const = default;
};

// A parsed URL. Text fields hold unescaped values; RawPath and RawFragment
// keep the original escaping only when it differs from the default one, so
// String() gives back what was parsed.
//
//   scheme:opaque?query#fragment            (Opaque set: "mailto:a@b")
//   scheme://user:pass@host/path?query#fragment
//   //host/path                             (no scheme: a relative reference)
struct URL {
  std::string Scheme;  // lower case; empty for a relative reference
  std::string Opaque;  // the rest of an opaque URL after "scheme:", escaped as it came
  std::optional<Userinfo> User;
  std::string Host;     // host or host:port; IPv6 literals in brackets
  std::string Path;     // unescaped; "/a b" for "/a%20b"
  std::string RawPath;  // the escaped path when Path alone would re-escape differently
  bool OmitHost = false;    // "scheme:/path" (no "//"), kept on output
  bool ForceQuery = false;  // a bare "?" with no query text
  std::string RawQuery;     // escaped, without the "?"
  std::string Fragment;     // unescaped, without the "#"
  std::string RawFragment;  // like RawPath, for the fragment

  // The URL in its serialised form: escaping is normalised where the parsed
  // form had none to keep, a first path segment with ":" gets "./" in front so
  // it cannot read as a scheme, and a lone "#" or empty fragment is dropped.
  std::string String() const;
  // True when the URL has a scheme ("//host" alone is relative).
  bool IsAbs() const { return !Scheme.empty(); }
  // The host without port and without IPv6 brackets; the port digits, or "".
  std::string Hostname() const;
  std::string Port() const;
  // The path as it goes on the wire: RawPath when it is a valid escaping of Path.
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  // Path and query as an HTTP request line wants them ("/" for an empty path).
  std::string RequestURI() const;
  // The query parsed with ParseQuery; bad pairs are dropped silently.
  std::map<std::string, std::vector<std::string>> Query() const;

  // Resolves ref against this URL as base (RFC 3986 section 5.2), with dot
  // segments removed; never fails.
  URL ResolveReference(const URL& ref) const;
  // Parses ref and resolves it against this URL.
  Result<URL> Parse(std::string_view ref) const;

  bool operator==(const URL&) const = default;
};

// Parses an absolute URL or a relative reference with an optional fragment.
// Refuses: control bytes (below 0x20 and 0x7f), a scheme that does not start
// with a letter followed by ":" ("missing protocol scheme" for a leading ":"),
// a colon in the first segment of a scheme-less path, bad percent escapes
// ("%zz", "%" at the end), a host with a character outside the host set or an
// escape of an ASCII byte, a bad port, an unclosed "[" and userinfo with
// characters no authority may hold. Errors read `parse "<url>": <reason>`.
Result<URL> ParseURL(std::string_view raw);

// A query string as an ordered map: keys sorted, values in order of arrival.
using QueryValues = std::map<std::string, std::vector<std::string>>;

// Splits a query at "&" into name=value pairs (a pair without "=" has an empty
// value), unescaping each side with QueryUnescape ("+" is a space). A pair
// with a bad escape, or containing ";" (no second separator: a proxy and the
// server must split alike), is dropped; empty pairs are skipped. The first
// error met is stored in *firstError when given; the good pairs are kept.
QueryValues ParseQuery(std::string_view query, std::optional<Error>* firstError = nullptr);
// Encodes values as "a=1&b=2&b=3": keys sorted, values in their order, both
// sides escaped with QueryEscape. Empty map gives "".
std::string EncodeQuery(const QueryValues& values);
// First value of key in values, or "" when the key is absent.
std::string QueryGet(const QueryValues& values, std::string_view key);

// Escapes s for a query component: space becomes "+", everything but ASCII
// letters, digits and "-_.~" becomes %XX (upper-case hex).
std::string QueryEscape(std::string_view s);
// Undoes QueryEscape ("+" is a space); refuses malformed "%" escapes.
Result<std::string> QueryUnescape(std::string_view s);
// Escapes s for one path segment ("/" included is escaped, space is %20).
std::string PathEscape(std::string_view s);
// Undoes percent escapes of a path segment; "+" stays "+"; refuses malformed escapes.
Result<std::string> PathUnescape(std::string_view s);

}  // namespace ostrel::base
