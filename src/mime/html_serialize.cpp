#include "mime/html_serialize.h"

#include <vector>

#include "base/strings.h"

namespace ostrel::mime {

void escapeHTML(std::string_view s, std::string& out, bool escapeCR) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\r':
        if (escapeCR) {
          out += "&#13;";
        } else {
          out.push_back(c);
        }
        break;
      default: out.push_back(c);
    }
  }
}

std::string escapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  escapeHTML(s, out);
  return out;
}

namespace {

bool isRawTextParent(const Node* n) {
  if (n == nullptr || !n->IsElement() || n->ns != NodeNS::HTML) return false;
  const std::string& t = n->tag;
  return t == "style" || t == "script" || t == "xmp" || t == "iframe" || t == "noembed" || t == "noframes" ||
         t == "noscript" || t == "plaintext";
}

// Raw text that holds its element's end tag would end the element early when
// read back; such text is escaped instead. So is text that holds "</head" or
// "<body": a step that places markup at the first of those in the page
// would otherwise end the element there and make the rest live markup.
bool rawTextSafe(std::string_view text, std::string_view tag) {
  if (text.find('<') == std::string_view::npos) return true;
  std::string lower = base::ToLowerASCII(text);
  std::string needle = "</" + std::string(tag);
  return lower.find(needle) == std::string::npos && lower.find("</head") == std::string::npos &&
         lower.find("<body") == std::string::npos;
}

void openTag(const Node* n, std::string& out) {
  out.push_back('<');
  out += n->tag;
  for (const HTMLAttr& a : n->attrs) {
    out.push_back(' ');
    out += a.name;
    out += "=\"";
    escapeHTML(a.value, out);
    out.push_back('"');
  }
}

void renderInto(const Node* top, bool self, std::string& out) {
  // Enter and leave events on an explicit stack: no recursion, any depth.
  struct Step {
    const Node* n;
    bool leave;
  };
  std::vector<Step> stack;
  if (self) {
    stack.push_back({top, false});
  } else {
    for (const Node* c = top->last; c != nullptr; c = c->prev) stack.push_back({c, false});
  }
  while (!stack.empty()) {
    Step s = stack.back();
    stack.pop_back();
    const Node* n = s.n;
    if (s.leave) {
      out += "</";
      out += n->tag;
      out.push_back('>');
      continue;
    }
    switch (n->type) {
      case NodeType::Document:
        for (const Node* c = n->last; c != nullptr; c = c->prev) stack.push_back({c, false});
        break;
      case NodeType::Doctype:
        out += "<!DOCTYPE ";
        out += n->text.empty() ? "html" : n->text;
        out.push_back('>');
        break;
      case NodeType::Comment:
        out += "<!--";
        out += n->text;
        out += "-->";
        break;
      case NodeType::Text:
        if (isRawTextParent(n->parent) && rawTextSafe(n->text, n->parent->tag)) {
          out += n->text;
        } else {
          escapeHTML(n->text, out);
        }
        break;
      case NodeType::Element:
        openTag(n, out);
        if (n->ns == NodeNS::HTML && isVoidElement(n->tag)) {
          out += "/>";
          break;
        }
        out.push_back('>');
        stack.push_back({n, true});
        for (const Node* c = n->last; c != nullptr; c = c->prev) stack.push_back({c, false});
        break;
    }
  }
}

}  // namespace

std::string renderHTML(const Node* node) {
  std::string out;
  renderInto(node, true, out);
  return out;
}

std::string renderChildren(const Node* node) {
  std::string out;
  renderInto(node, false, out);
  return out;
}

}  // namespace ostrel::mime
