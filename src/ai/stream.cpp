/*
 * Decodes the JSON lines the assistant tools print and builds up the answer they spell out.
 * decodeEvent flattens a line into one event shape common to all tools, and parser::line
 * interprets it according to kind, updating parts, final or err. parser::text can be asked at any
 * moment for the answer so far. Lines must be fed in output order, since later events append to or
 * replace earlier text. The small text helpers choose which error message is shown.
 */
#include "ai/stream.h"

#include "base/json.h"
#include "base/strings.h"

namespace ostrel::ai {

namespace {

using base::Json;

// Reads member key of obj into out when it is a string; null and absence
// leave out empty, any other type refuses the whole line.
bool str(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// An absent or null nested object is empty; any other non-object refuses.
const Json* obj(const Json& parent, const char* key, bool& ok) {
  auto it = parent.find(key);
  if (it == parent.end() || it->is_null()) return nullptr;
  // ok is only ever lowered here, never raised, so one flag can gather the outcome of several
  // calls.
  if (!it->is_object()) ok = false;
  return it->is_object() ? &*it : nullptr;
}

}  // namespace

bool decodeEvent(std::string_view line, event& out) {
  auto parsed = base::ParseJson(line);
  if (!parsed || !parsed->is_object()) return false;
  const Json& j = *parsed;
  // The event is built aside and moved out at the very end, so a refused line leaves out
  // untouched.
  event ev;
  bool ok = str(j, "type", ev.type) && str(j, "result", ev.result) && str(j, "text", ev.text) &&
            str(j, "source", ev.source) && str(j, "message", ev.message);
  if (auto it = j.find("is_error"); ok && it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return false;
    ev.isError = it->get<bool>();
  }
  // Kept as JSON text because tools send either a string or an object here; errorMessage parses it
  // again. A string therefore still has its quotes at this point.
  if (auto it = j.find("error"); it != j.end() && !it->is_null()) ev.error = base::Dump(*it);
  // For "claude" the text sits two levels down: {"event":{"delta":{"text":"Ho"}}} ends up in
  // inner.delta.text.
  if (const Json* e = obj(j, "event", ok)) {
    ok = ok && str(*e, "type", ev.inner.type);
    if (const Json* d = obj(*e, "delta", ok)) {
      ok = ok && str(*d, "type", ev.inner.delta.type) && str(*d, "text", ev.inner.delta.text);
    }
  }
  if (const Json* it = obj(j, "item", ok)) {
    ok = ok && str(*it, "type", ev.item.type) && str(*it, "text", ev.item.text);
  }
  if (const Json* p = obj(j, "part", ok)) {
    ok = ok && str(*p, "id", ev.part.id) && str(*p, "type", ev.part.type) && str(*p, "text", ev.part.text);
  }
  if (!ok) return false;
  out = std::move(ev);
  return true;
}

bool parser::line(std::string_view l) {
  event ev;
  if (!decodeEvent(l, ev)) return false;
  const std::string& t = ev.type;
  if (kind == "apple") {
    if (t == "text") {
      // Each event carries the whole answer so far.
      parts.assign(1, ev.text);
      return true;
    }
    if (t == "error") err = firstNonEmpty({ev.message, "error"});
    return false;
  }
  if (kind == "codex") {
    if (t == "item.completed") {
      // Codex also completes items that are not part of the answer; only non-empty agent messages
      // count, each a whole paragraph.
      if (ev.item.type != "agent_message" || ev.item.text.empty()) return false;
      parts.push_back(ev.item.text);
      return true;
    }
    if (t == "turn.failed") err = firstNonEmpty({errorMessage(ev.error), "error"});
    if (t == "error") err = firstNonEmpty({ev.message, errorMessage(ev.error), "error"});
    return false;
  }
  if (kind == "claude") {
    if (t == "stream_event") {
      // Deltas of other types are ignored, so just the visible answer text is collected.
      if (ev.inner.type != "content_block_delta" || ev.inner.delta.type != "text_delta") return false;
      parts.push_back(ev.inner.delta.text);
      return true;
    }
    if (t == "result") {
      if (ev.isError) {
        err = firstNonEmpty({ev.result, "error"});
        return false;
      }
      // From here on text() returns this instead of the joined deltas. If the result is empty,
      // final stays empty and the deltas remain the answer.
      final = ev.result;
      return true;
    }
    return false;
  }
  if (kind == "opencode") {
    if (t == "text") {
      const std::string& id = ev.part.id;
      auto it = index.find(id);
      size_t at;
      // A known id replaces its part in place, a new one is added at the end: a "Ho", b "X", a
      // "Hola" gives "Hola" and "X". Parts without an id are never merged, although the empty key
      // is stored too.
      if (id.empty() || it == index.end()) {
        at = parts.size();
        parts.emplace_back();
        index[id] = at;
      } else {
        at = it->second;
      }
      parts[at] = ev.part.text;
      return true;
    }
    if (t == "error") err = firstNonEmpty({errorMessage(ev.error), "error"});
    return false;
  }
  return false;
}

std::string parser::text() const {
  if (!final.empty()) return final;
  // Claude's parts are deltas of one text; the others are whole paragraphs.
  return base::Join(parts, kind == "claude" ? "" : "\n\n");
}

std::string errorMessage(std::string_view raw) {
  if (raw.empty()) return "";
  auto j = base::ParseJson(raw);
  if (!j) return "";
  if (j->is_string()) return j->get<std::string>();
  if (!j->is_object()) return "";
  std::string dataMsg, msg;
  if (auto d = j->find("data"); d != j->end() && d->is_object()) {
    if (auto m = d->find("message"); m != d->end() && m->is_string()) dataMsg = m->get<std::string>();
  }
  if (auto m = j->find("message"); m != j->end() && m->is_string()) msg = m->get<std::string>();
  // The nested message wins when both are present: {"message":"x","data":{"message":"y"}} gives
  // "y". A blank one falls through to the outer message.
  return firstNonEmpty({dataMsg, msg});
}

// Returns a copy, which callers need: some of the views they pass point into temporaries that end
// with the call's expression.
std::string firstNonEmpty(const std::vector<std::string_view>& texts) {
  for (std::string_view t : texts) {
    std::string_view s = base::TrimSpace(t);
    if (!s.empty()) return std::string(s);
  }
  return "";
}

std::string lastLine(std::string_view text) {
  // Trimming first keeps a final line break from making the last line empty: "a\nb\n" gives "b".
  std::string_view s = base::TrimSpace(text);
  size_t nl = s.rfind('\n');
  if (nl != std::string_view::npos) s.remove_prefix(nl + 1);
  return std::string(base::TrimSpace(s));
}

}  // namespace ostrel::ai
