/*
 * Builds entities by cutting raw bytes into header and body, and walks down them by part number.
 * FindEntity starts at the whole message and calls Children once per number in the path, replacing
 * the current entity with the chosen child. Raw, Header and Body are views, so the caller's bytes
 * must outlive the Entity.
 */
#include "mime/entity.h"

#include <charconv>

#include "mime/media.h"
#include "mime/multipart.h"

namespace ostrel::mime {
namespace {

constexpr int kMaxDepth = 32;

Entity makeEntity(std::string_view raw, std::string_view defaultType, bool message) {
  Entity e;
  e.Raw = raw;
  EntitySplit split = SplitHeader(raw);
  e.Header = split.Header;
  e.Body = split.Body;
  Media m = parseMediaHeader(ParseHeader(split.Header).Get("Content-Type"));
  // A type without a slash takes the default.
  e.Type = m.type.find('/') == std::string::npos ? std::string(defaultType) : m.type;
  e.Message = message;
  return e;
}

}  // namespace

Entity MessageEntity(std::string_view raw) { return makeEntity(raw, "text/plain", true); }

std::vector<Entity> Children(const Entity& e, int depth) {
  std::vector<Entity> out;
  if (e.Type.rfind("multipart/", 0) != 0 || depth >= kMaxDepth) return out;
  Media m = parseMediaHeader(ParseHeader(e.Header).Get("Content-Type"));
  auto b = m.params.find("boundary");
  if (b == m.params.end() || b->second.empty()) return out;
  std::string_view childDefault = e.Type == "multipart/digest" ? "message/rfc822" : "text/plain";
  MultipartReader reader(e.Body, b->second);
  while (auto part = reader.Next()) out.push_back(makeEntity(*part, childDefault, false));
  return out;
}

std::optional<Entity> FindEntity(std::string_view raw, std::string_view path) {
  Entity cur = MessageEntity(raw);
  int depth = 0;
  while (!path.empty()) {
    size_t dot = path.find('.');
    std::string_view num = path.substr(0, dot);
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    size_t n = 0;
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
    // The whole piece must be a number from 1 up: "0", "2x", the empty piece in "1..2" and a value
    // too large for size_t name no part.
    if (ec != std::errc() || p != num.data() + num.size() || n == 0) return std::nullopt;
    // a message/rfc822 part: its numbers belong to the message inside
    if (!cur.Message && cur.Type == "message/rfc822") cur = makeEntity(cur.Body, "text/plain", true);
    std::vector<Entity> kids = Children(cur, depth);
    if (!kids.empty()) {
      if (n > kids.size()) return std::nullopt;
      cur = std::move(kids[n - 1]);
      // Entering an encapsulated message does not reset depth, so the limit spans the whole path.
      ++depth;
      continue;
    }
    if (!cur.Message || n != 1) return std::nullopt;
    // Clearing the flag makes "1.1" fail on a plain text message: the second step finds neither
    // children nor a message.
    cur.Message = false;  // part 1 of a single-part message is its body
  }
  return cur;
}

}  // namespace ostrel::mime
