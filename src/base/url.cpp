/*
 * Parses URL text into components, writes them back, resolves references against a base and
 * converts query strings. Escaping goes through one pair of functions, escape and unescape,
 * steered by a Mode that tells which component the text belongs to. ParseURL cuts off the
 * fragment, then parseNoFragment peels off scheme, query and authority and leaves the path. Path
 * and fragment are stored decoded, with the raw spelling beside them only when escaping again
 * would not reproduce it.
 */
#include "base/url.h"

#include <algorithm>

#include "base/codecs.h"
#include "base/format.h"
#include "base/strings.h"

namespace ostrel::base {

namespace {

// Zone is the part of an IPv6 literal from "%25" up to the closing bracket. PathSegment is
// stricter than Path: it also escapes "/", ";" and ",", so that a value stays within one segment.
enum class Mode { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };

bool isHex(char c) { return HexValue(c) >= 0; }

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// RFC 3986 section 2: which bytes a component must escape.
bool shouldEscape(char c, Mode mode) {
  if (isAlnum(c)) return false;
  if (mode == Mode::Host || mode == Mode::Zone) {
    // Sub-delimiters and the IPv6 brackets stay literal in a host.
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      // The modes differ mainly on these reserved characters. A query component escapes them all,
      // so that "&" or "=" inside a value cannot be read back as a separator, while a path keeps
      // "/" and gives up only "?".
      switch (mode) {
        case Mode::Path: return c == '?';
        case Mode::PathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::UserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::QueryComponent: return true;
        case Mode::Fragment: return false;
        default: break;
      }
      break;
    default:
      break;
  }
  if (mode == Mode::Fragment) {
    switch (c) {
      case '!': case '(': case ')': case '*': return false;
      default: break;
    }
  }
  return true;
}

// Works in two passes: the first validates every escape and character, so the second can read two
// digits after each "%" without checking bounds.
Result<std::string> unescape(std::string_view s, Mode mode) {
  bool hasPercent = false;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '%') {
      hasPercent = true;
      // i + 2 must still be an index into s, so "%4" at the end fails. The substr in the message
      // is cut short there rather than running past the end.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        return Fail(Errorf("invalid URL escape %q", s.substr(i, 3)));
      }
      // In a host only non-ASCII bytes may be escaped (RFC 3986 3.2.2); "%25"
      // is the zone separator of an IPv6 literal.
      if (mode == Mode::Host && HexValue(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return Fail(Errorf("invalid URL escape %q", s.substr(i, 3)));
      }
      if (mode == Mode::Zone) {
        // "%2F" gives "/", which a host would have to escape, so it is refused; "%20" passes
        // through the exception for a space.
        char v = static_cast<char>(HexValue(s[i + 1]) << 4 | HexValue(s[i + 2]));
        // Non-ASCII bytes stand raw in a zone, and String() writes them escaped.
        if (s.substr(i, 3) != "%25" && v != ' ' && static_cast<unsigned char>(v) < 0x80 &&
            shouldEscape(v, Mode::Host)) {
          return Fail(Errorf("invalid URL escape %q", s.substr(i, 3)));
        }
      }
      i += 3;
      continue;
    }
    if ((mode == Mode::Host || mode == Mode::Zone) && static_cast<unsigned char>(c) < 0x80 &&
        shouldEscape(c, mode)) {
      return Fail(Errorf("invalid character %q in host name", s.substr(i, 1)));
    }
    ++i;
  }
  // Nothing to decode, so the text is copied as is. A "+" counts as something to decode only in a
  // query component, where it stands for a space.
  if (!hasPercent && (mode != Mode::QueryComponent || s.find('+') == std::string_view::npos)) {
    return std::string(s);
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // "%2F" gives 2 << 4 | 15 = 0x2F, a "/". The loop's own ++i steps over the last of the three
      // bytes.
      out.push_back(static_cast<char>(HexValue(s[i + 1]) << 4 | HexValue(s[i + 2])));
      i += 2;
    } else if (c == '+' && mode == Mode::QueryComponent) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Works byte by byte, so a multi-byte UTF-8 character becomes one escape per byte: "é" is written
// "%C3%A9".
std::string escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (!shouldEscape(c, mode)) {
      out.push_back(c);
    } else if (c == ' ' && mode == Mode::QueryComponent) {
      out.push_back('+');
    } else {
      // Unsigned, so that b >> 4 stays within 0..15; a negative char would index before the start
      // of kHex.
      auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

// Whether s is a valid escaping in mode: only bytes that need no escape,
// sub-delimiters and "%" appear in it.
bool validEncoded(std::string_view s, Mode mode) {
  for (char c : s) {
    switch (c) {
      // Some of these pass although escape would encode them, so a path read as "/a[1]" keeps its
      // brackets. The digits after "%" are not checked here; the callers do that by running
      // unescape next.
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '@': case '[': case ']': case '%':
        break;
      default:
        if (shouldEscape(c, mode)) return false;
    }
  }
  return true;
}

// The string includes its colon. A bare ":" is accepted as an empty port.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool validUserinfo(std::string_view s) {
  static constexpr std::string_view kAllowed = "-._:~!$&'()*+,;=%@";
  return std::all_of(s.begin(), s.end(), [](char c) { return isAlnum(c) || kAllowed.find(c) != std::string_view::npos; });
}

// Returns the decoded host with brackets and port still attached; splitHostPort separates them
// later. In the bracketed form the port is looked for only after the last "]", so the colons of an
// IPv6 address are not taken for it.
Result<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Fail(Error("missing ']' in host"));
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) return Fail(Errorf("invalid port %q after host", colonPort));
    // An IPv6 zone ("%25eth0") may hold bytes a host may not.
    size_t zone = host.substr(0, close).find("%25");
    // "[fe80::1%25en0]:80" is cut into "[fe80::1", "%25en0" and "]:80", each decoded by its own
    // rules, and joined as "[fe80::1%en0]:80".
    if (zone != std::string_view::npos) {
      auto h1 = unescape(host.substr(0, zone), Mode::Host);
      if (!h1) return Fail(h1.error());
      auto h2 = unescape(host.substr(zone, close - zone), Mode::Zone);
      if (!h2) return Fail(h2.error());
      auto h3 = unescape(host.substr(close), Mode::Host);
      if (!h3) return Fail(h3.error());
      return *h1 + *h2 + *h3;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) return Fail(Errorf("invalid port %q after host", colonPort));
  }
  return unescape(host, Mode::Host);
}

Status parseAuthority(std::string_view authority, URL& u) {
  // The last "@" ends the userinfo, so "a@b@h" has the user "a@b" and the host "h".
  size_t at = authority.rfind('@');
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return Fail(host.error());
  u.Host = std::move(*host);
  if (at == std::string_view::npos) return {};
  std::string_view info = authority.substr(0, at);
  if (!validUserinfo(info)) return Fail(Error("invalid userinfo"));
  Userinfo ui;
  // The first colon separates the password, which may hold more of them: "u:a:b" gives "a:b".
  // PasswordSet keeps "u:" (empty password) apart from "u" (none).
  size_t colon = info.find(':');
  auto name = unescape(info.substr(0, colon), Mode::UserPassword);
  if (!name) return Fail(name.error());
  ui.Username = std::move(*name);
  if (colon != std::string_view::npos) {
    auto pass = unescape(info.substr(colon + 1), Mode::UserPassword);
    if (!pass) return Fail(pass.error());
    ui.Password = std::move(*pass);
    ui.PasswordSet = true;
  }
  u.User = std::move(ui);
  return {};
}

// "/a%2Fb" decodes to "/a/b", which escapes to "/a/b" and not to the input, so RawPath keeps
// "/a%2Fb". "/a%20b" survives the round trip and leaves RawPath empty. p must not point into
// u.Path, which is overwritten before p is compared. On failure u is unchanged.
Status setPath(URL& u, std::string_view p) {
  auto path = unescape(p, Mode::Path);
  if (!path) return Fail(path.error());
  u.Path = std::move(*path);
  u.RawPath = escape(u.Path, Mode::Path) == p ? std::string() : std::string(p);
  return {};
}

Status setFragment(URL& u, std::string_view f) {
  auto frag = unescape(f, Mode::Fragment);
  if (!frag) return Fail(frag.error());
  u.Fragment = std::move(*frag);
  u.RawFragment = escape(u.Fragment, Mode::Fragment) == f ? std::string() : std::string(f);
  return {};
}

// Splits "scheme:rest". A string whose first ":" comes after a byte that no
// scheme may hold has no scheme at all (it is a path such as "a/b:c").
Result<std::pair<std::string_view, std::string_view>> getScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (isLetter(c)) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // Digits and "+-." may follow a letter but not start a scheme, so "1a:b" has none.
      if (i == 0) return std::pair{std::string_view(), raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail(Error("missing protocol scheme"));
      return std::pair{raw.substr(0, i), raw.substr(i + 1)};
    }
    return std::pair{std::string_view(), raw};
  }
  return std::pair{std::string_view(), raw};
}

Result<URL> parseNoFragment(std::string_view raw) {
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return Fail(Error("invalid control character in URL"));
  }
  URL u;
  if (raw == "*") {
    u.Path = "*";
    return u;
  }
  auto sch = getScheme(raw);
  if (!sch) return Fail(sch.error());
  u.Scheme = ToLowerASCII(sch->first);
  std::string_view rest = sch->second;
  // A single "?" at the very end is an empty query, and ForceQuery remembers it so that String can
  // write it back. In "a?b?" the first "?" starts the query and the second belongs to it: "b?".
  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.ForceQuery = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (!u.Scheme.empty()) {
      // "mailto:a@b", "tel:+34…": the rest is not a hierarchical path.
      u.Opaque = std::string(rest);
      return u;
    }
    // "a:b/c" without a scheme would read back as scheme "a".
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return Fail(Error("first path segment in URL cannot contain colon"));
    }
  }
  if ((!u.Scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (auto st = parseAuthority(authority, u); !st) return Fail(st.error());
  } else if (!u.Scheme.empty() && !rest.empty() && rest[0] == '/') {
    u.OmitHost = true;
  }
  if (auto st = setPath(u, rest); !st) return Fail(st.error());
  return u;
}

std::string resolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    // The reference replaces everything after the base's last "/": "/a/b" with "c" gives "/a/c".
    size_t slash = base.rfind('/');
    full = std::string(slash == std::string_view::npos ? std::string_view() : base.substr(0, slash + 1));
    full += ref;
  } else {
    full = ref;
  }
  if (full.empty()) return {};
  // Remove dot segments (RFC 3986 5.2.4); the result is always rooted.
  std::string dst = "/";
  // True while dst holds no segment, when the next one needs no "/" before it. A rooted path
  // starts with an empty segment, so "/a/b/../c" grows as "//a", "//a/b", "//a", "//a/c", and the
  // extra leading slash goes at the end.
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    size_t slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      std::string str = dst.substr(1);
      size_t idx = str.rfind('/');
      dst = "/";
      // Nothing is left to remove, so ".." stops at the root: "/../a" gives "/a".
      if (idx == std::string::npos) {
        first = true;
      } else {
        dst += str.substr(0, idx);
      }
    } else {
      if (!first) dst += '/';
      dst += elem;
      first = false;
    }
  }
  // A final dot segment names a directory and keeps its slash: "/a/b/.." becomes "/a/".
  if (elem == "." || elem == "..") dst += '/';
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

}  // namespace

std::string Userinfo::String() const {
  std::string s = escape(Username, Mode::UserPassword);
  if (PasswordSet) s += ":" + escape(Password, Mode::UserPassword);
  return s;
}

Result<URL> ParseURL(std::string_view raw) {
  size_t hash = raw.find('#');
  std::string_view main = raw.substr(0, hash);
  auto u = parseNoFragment(main);
  if (!u) return Fail(Errorf("parse %q: %w", main, u.error()));
  // An empty fragment is dropped, so "a#" is written back as "a".
  if (hash == std::string_view::npos || hash + 1 == raw.size()) return u;
  if (auto st = setFragment(*u, raw.substr(hash + 1)); !st) return Fail(Errorf("parse %q: %w", raw, st.error()));
  return u;
}

std::string URL::EscapedPath() const {
  // RawPath is only a hint: it is used while it still decodes to Path. Code that changes Path
  // alone therefore gets the default escaping, not a stale spelling.
  if (!RawPath.empty() && validEncoded(RawPath, Mode::Path)) {
    auto p = unescape(RawPath, Mode::Path);
    if (p && *p == Path) return RawPath;
  }
  // escape would turn the lone "*" into "%2A".
  if (Path == "*") return "*";
  return escape(Path, Mode::Path);
}

std::string URL::EscapedFragment() const {
  if (!RawFragment.empty() && validEncoded(RawFragment, Mode::Fragment)) {
    auto f = unescape(RawFragment, Mode::Fragment);
    if (f && *f == Fragment) return RawFragment;
  }
  return escape(Fragment, Mode::Fragment);
}

std::string URL::String() const {
  std::string out;
  if (!Scheme.empty()) out += Scheme + ":";
  if (!Opaque.empty()) {
    out += Opaque;
  } else {
    bool authority = false;
    if (!Scheme.empty() || !Host.empty() || User) {
      if (!(OmitHost && Host.empty() && !User)) {
        // A scheme with no host, user or path is written without slashes, as "x:".
        if (!Host.empty() || !Path.empty() || User) {
          out += "//";
          authority = true;
        }
        if (User) out += User->String() + "@";
        if (!Host.empty()) out += escape(Host, Mode::Host);
      }
    }
    std::string path = EscapedPath();
    // Without this slash a relative path would run into the host name.
    if (!path.empty() && path[0] != '/' && !Host.empty()) out += '/';
    // A leading "a:b" would be read back as scheme "a"; "./a:b" keeps it a path.
    if (out.empty()) {
      std::string_view segment = std::string_view(path).substr(0, path.find('/'));
      if (segment.find(':') != std::string_view::npos) out += "./";
    }
    // Without an authority before it, a path "//x" (from "/%2fx") would read back as the authority
    // "x"; "///x" reads back whole unless a scheme precedes it.
    if (!authority && path.rfind("//", 0) == 0 && (!Scheme.empty() || path.rfind("///", 0) != 0)) {
      path.replace(1, 1, "%2F");
    }
    out += path;
  }
  if (ForceQuery || !RawQuery.empty()) out += "?" + RawQuery;
  if (!Fragment.empty()) out += "#" + EscapedFragment();
  return out;
}

namespace {
std::pair<std::string_view, std::string_view> splitHostPort(std::string_view hp) {
  std::string_view host = hp, port;
  size_t colon = host.rfind(':');
  // The text after the last colon must be all digits to count as a port. "[::1]" fails that test
  // on "1]" and stays whole until its brackets are removed, while "[::1]:80" gives "::1" and "80".
  if (colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {host, port};
}
}  // namespace

std::string URL::Hostname() const { return std::string(splitHostPort(Host).first); }
std::string URL::Port() const { return std::string(splitHostPort(Host).second); }

std::string URL::RequestURI() const {
  std::string r = Opaque;
  if (r.empty()) {
    r = EscapedPath();
    if (r.empty()) r = "/";
  } else if (r.rfind("//", 0) == 0) {
    // An opaque part that starts with "//" needs its scheme in front, or it would read as an
    // authority without one.
    r = Scheme + ":" + r;
  }
  if (ForceQuery || !RawQuery.empty()) r += "?" + RawQuery;
  return r;
}

QueryValues URL::Query() const { return ParseQuery(RawQuery); }

// Starts from a copy of ref and fills in from the base what ref leaves out, so the order of the
// cases matters: each early return stops further inheritance.
URL URL::ResolveReference(const URL& ref) const {
  URL u = ref;
  if (ref.Scheme.empty()) u.Scheme = Scheme;
  // With its own scheme or authority, ref takes no path from the base; resolving against an empty
  // reference only removes its dot segments.
  if (!ref.Scheme.empty() || !ref.Host.empty() || ref.User) {
    (void)setPath(u, resolvePath(ref.EscapedPath(), ""));
    return u;
  }
  if (!ref.Opaque.empty()) {
    u.User.reset();
    u.Host.clear();
    u.Path.clear();
    u.RawPath.clear();
    return u;
  }
  if (ref.Path.empty() && !ref.ForceQuery && ref.RawQuery.empty()) {
    u.RawQuery = RawQuery;
    if (ref.Fragment.empty()) {
      u.Fragment = Fragment;
      u.RawFragment = RawFragment;
    }
  }
  if (ref.Path.empty() && !Opaque.empty()) {
    u.Opaque = Opaque;
    u.User.reset();
    u.Host.clear();
    u.Path.clear();
    u.RawPath.clear();
    return u;
  }
  // The status of setPath can be dropped: both paths come from EscapedPath as well-formed escapes,
  // and resolvePath cuts only at "/", never inside one.
  u.Host = Host;
  u.User = User;
  (void)setPath(u, resolvePath(EscapedPath(), ref.EscapedPath()));
  return u;
}

Result<URL> URL::Parse(std::string_view ref) const {
  auto r = ParseURL(ref);
  if (!r) return r;
  return ResolveReference(*r);
}

// A malformed pair is skipped and the rest is still read. firstError may be null; otherwise it
// receives the first failure, unless it already holds an error.
QueryValues ParseQuery(std::string_view query, std::optional<Error>* firstError) {
  QueryValues m;
  auto note = [&](const Error& e) {
    if (firstError && !*firstError) *firstError = e;
  };
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) {
      note(Error("invalid semicolon separator in query"));
      continue;
    }
    if (pair.empty()) continue;
    // Only the first "=" separates: "a=b=c" gives "b=c" for "a", and "a" alone gives an empty
    // value.
    size_t eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    if (!key) {
      note(key.error());
      continue;
    }
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) {
      note(value.error());
      continue;
    }
    // Values of a repeated key are kept in the order they appear.
    m[std::move(*key)].push_back(std::move(*value));
  }
  return m;
}

// Writes one "key=value" for each value, so a key with an empty list leaves no trace.
std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [k, vs] : values) {
    std::string key = QueryEscape(k);
    for (const auto& v : vs) {
      if (!out.empty()) out += '&';
      out += key;
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

// A missing key and an empty first value both give an empty string; use the map itself to tell
// them apart.
std::string QueryGet(const QueryValues& values, std::string_view key) {
  auto it = values.find(std::string(key));
  if (it == values.end() || it->second.empty()) return {};
  return it->second.front();
}

std::string QueryEscape(std::string_view s) { return escape(s, Mode::QueryComponent); }
Result<std::string> QueryUnescape(std::string_view s) { return unescape(s, Mode::QueryComponent); }
// Escapes for one segment, so "a/b" becomes "a%2Fb" and adds no level to the path.
std::string PathEscape(std::string_view s) { return escape(s, Mode::PathSegment); }
// Unlike QueryUnescape, leaves "+" as it is.
Result<std::string> PathUnescape(std::string_view s) { return unescape(s, Mode::PathSegment); }

}  // namespace ostrel::base
