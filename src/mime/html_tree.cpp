/*
 * Turns HTML text into a tree of linked nodes and answers questions about it: element walks, text,
 * inline styles, visibility and remote addresses. parseHTML runs gumbo through parseStrict,
 * retrying on more strongly flattened text when an attempt is refused, and fromGumbo copies the
 * accepted tree into a Document because gumbo's own nodes die with the arena. The Document owns
 * its nodes, while Detach and InsertBefore keep the plain links between them consistent. The
 * visibility and size tests look up declarations with styleProp and read their numbers through the
 * shared number helpers.
 */
#include "mime/html_tree.h"

#include <gumbo.h>

#include <algorithm>
#include <csetjmp>
#include <charconv>
#include <memory>
#include <utility>

#include "base/strings.h"

namespace ostrel::mime {

// The result points into attrs, so it may dangle once SetAttr appends an attribute. Names are
// compared byte for byte, which relies on fromGumbo storing them in lower case.
const std::string* Node::Attr(std::string_view name) const {
  for (const HTMLAttr& a : attrs) {
    if (a.name == name) return &a.value;
  }
  return nullptr;
}

void Node::SetAttr(std::string_view name, std::string value) {
  for (HTMLAttr& a : attrs) {
    if (a.name == name) {
      a.value = std::move(value);
      return;
    }
  }
  attrs.push_back({std::string(name), std::move(value)});
}

void Node::Append(Node* child) { InsertBefore(child, nullptr); }

// ref must be a child of this node other than child itself, and child must not be an ancestor of
// this node, or the links would form a loop.
void Node::InsertBefore(Node* child, Node* ref) {
  // Must run before last and ref->prev are read. With children A and B, moving B before A first
  // makes A the last child, and only then is B linked in as the first. It also leaves child->next
  // null, which the append branch counts on.
  child->Detach();
  child->parent = this;
  if (ref == nullptr) {
    child->prev = last;
    if (last) last->next = child;
    else first = child;
    last = child;
    return;
  }
  child->next = ref;
  child->prev = ref->prev;
  if (ref->prev) ref->prev->next = child;
  else first = child;
  ref->prev = child;
}

void Node::Detach() {
  if (parent == nullptr) return;
  if (prev) prev->next = next;
  else parent->first = next;
  if (next) next->prev = prev;
  else parent->last = prev;
  // With parent cleared, a second Detach returns at once. first and last are kept, so the subtree
  // travels with the node.
  parent = prev = next = nullptr;
}

Document::Document() { root_ = NewNode(NodeType::Document); }

// A deque does not move its elements when it grows at the end, so node pointers handed out
// earlier, root_ among them, stay valid. A vector would break the links.
Node* Document::NewNode(NodeType type, std::string tagOrText) {
  Node& n = nodes_.emplace_back();
  n.type = type;
  if (type == NodeType::Element) n.tag = std::move(tagOrText);
  else n.text = std::move(tagOrText);
  return &n;
}

namespace {

// The tree builder's own stack of open elements may not grow past this; a
// deeper input goes through flattenHTML first.
constexpr size_t kMaxOpenElements = 512;

std::string tagName(const GumboElement& el) {
  if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
  // An unknown tag has no normalised name, so it is cut from the source: the call narrows piece in
  // place, and "<O:P class=x>" gives "O:P", then "o:p".
  GumboStringPiece piece = el.original_tag;
  gumbo_tag_from_original_text(&piece);
  return base::ToLowerASCII(std::string_view(piece.data, piece.length));
}

Document fromGumbo(const GumboOutput* out) {
  Document doc;
  const GumboDocument& gd = out->document->v.document;
  if (gd.has_doctype) doc.Root()->Append(doc.NewNode(NodeType::Doctype, gd.name ? gd.name : ""));
  struct Frame {
    const GumboVector* kids;
    unsigned idx;
    Node* parent;
  };
  // An explicit stack replaces recursion, so the depth of the tree does not use up the call stack.
  std::vector<Frame> stack{{&gd.children, 0, doc.Root()}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.idx >= f.kids->length) {
      stack.pop_back();
      continue;
    }
    // The index advances before the children are pushed, so this frame resumes at the next sibling
    // when it is on top again.
    const auto* g = static_cast<const GumboNode*>(f.kids->data[f.idx++]);
    // Copied out of the frame because the push_back below may reallocate the stack and leave f
    // dangling.
    Node* parent = f.parent;
    switch (g->type) {
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& el = g->v.element;
        Node* n = doc.NewNode(NodeType::Element, tagName(el));
        n->ns = el.tag_namespace == GUMBO_NAMESPACE_SVG      ? NodeNS::SVG
                : el.tag_namespace == GUMBO_NAMESPACE_MATHML ? NodeNS::MathML
                                                             : NodeNS::HTML;
        for (unsigned i = 0; i < el.attributes.length; i++) {
          const auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
          // gumbo gives some SVG attributes mixed case, such as viewBox; lower-casing them keeps
          // the lookup in Attr working.
          n->attrs.push_back({base::ToLowerASCII(a->name), a->value});
        }
        parent->Append(n);
        stack.push_back({&el.children, 0, n});
        break;
      }
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        parent->Append(doc.NewNode(NodeType::Text, g->v.text.text));
        break;
      case GUMBO_NODE_COMMENT:
        parent->Append(doc.NewNode(NodeType::Comment, g->v.text.text));
        break;
      default:
        break;
    }
  }
  return doc;
}

// gumbo allocates from an arena with a budget: the tree builder re-opens
// misnested formatting elements in every later paragraph, so a small hostile
// input can make a tree thousands of times its size. Past the budget the
// parse is abandoned (a jump out of the allocator; gumbo is plain C and the
// arena owns everything it had) and counts as refused.
struct Arena {
  std::vector<std::unique_ptr<char[]>> blocks;
  char* cur = nullptr;
  size_t left = 0;
  size_t total = 0;
  size_t budget = 0;
  std::jmp_buf* escape = nullptr;
};

constexpr size_t kArenaBlock = 256 * 1024;

void* arenaAlloc(void* userdata, size_t size) {
  auto* a = static_cast<Arena*>(userdata);
  // Rounds up to a multiple of 16, so 20 becomes 32 and the next piece of the block stays aligned.
  size = (size + 15) & ~static_cast<size_t>(15);
  // total never goes down, so the budget limits what the whole parse requests, not what is in use
  // at once. The jump comes before any local with a destructor exists.
  if (a->total + size > a->budget) std::longjmp(*a->escape, 1);
  a->total += size;
  // A request over 64 KiB gets its own block and leaves cur and left alone, so the current block
  // goes on serving small ones.
  if (size > kArenaBlock / 4) {
    a->blocks.push_back(std::unique_ptr<char[]>(new char[size]));  // no zeroing
    return a->blocks.back().get();
  }
  // The unused tail of the old block is given up, which costs less than 64 KiB.
  if (size > a->left) {
    a->blocks.push_back(std::unique_ptr<char[]>(new char[kArenaBlock]));
    a->cur = a->blocks.back().get();
    a->left = kArenaBlock;
  }
  void* p = a->cur;
  a->cur += size;
  a->left -= size;
  return p;
}

void arenaFree(void*, void*) {}

// Only trivially destructible locals here: the allocator may jump back to
// the setjmp below.
GumboOutput* runGumbo(const GumboOptions* opts, const char* data, size_t size, std::jmp_buf* escape) {
  // The jump is only valid while this function is running, so setjmp and the gumbo call must stay
  // together here.
  if (setjmp(*escape) != 0) return nullptr;
  return gumbo_parse_with_options(opts, data, size);
}

// The text with every capped tag rebuilt from what it kept.
std::string capTags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  HTMLTokenizer tz(text);
  HTMLToken tok;
  while (tz.Next(tok)) appendToken(tok, out);
  return out;
}

std::optional<Document> parseStrict(std::string_view text) {
  bool capped = false;
  // The depth test comes first because capped is only complete when the scan was not cut short.
  if (htmlOpenDepth(text, kMaxOpenElements, &capped) > kMaxOpenElements) return std::nullopt;
  // gumbo checks each attribute against all before it: it must never see
  // more than the tokenizer keeps.
  if (capped) return parseStrict(capTags(text));
  // Lives outside runGumbo, so the blocks survive the jump and are freed on either return. A text
  // of 100,000 bytes may use 4,194,304 + 4,800,000 = 8,994,304 bytes.
  Arena arena;
  std::jmp_buf escape;
  arena.escape = &escape;
  // Ordinary mail needs about 12 bytes per input byte.
  arena.budget = 4 * 1024 * 1024 + 48 * text.size();
  GumboOptions opts = kGumboDefaultOptions;
  opts.max_errors = 0;
  opts.allocator = arenaAlloc;
  opts.deallocator = arenaFree;
  opts.userdata = &arena;
  GumboOutput* out = runGumbo(&opts, text.data(), text.size(), &escape);
  if (out == nullptr) return std::nullopt;
  return fromGumbo(out);  // the arena frees gumbo's tree
}

// The whole string must be a number: "1.2.3" stops after 1.2 and fails, although v has been
// written by then.
bool parseDecimal(std::string_view s, double& v) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

std::string_view leadingNumber(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) i++;
  return s.substr(0, i);
}

}  // namespace

// An attempt is refused for its arena use as well as for its depth, so shallow text can also end
// up flattened.
Document parseHTML(std::string_view text) {
  if (auto doc = parseStrict(text)) return std::move(*doc);
  if (auto doc = parseStrict(flattenHTML(text, 200, {"a"}))) return std::move(*doc);
  if (auto doc = parseStrict(flattenHTML(text, 200, {}))) return std::move(*doc);
  return std::move(*parseStrict(""));
}

std::string flattenHTML(std::string_view text, int maxDepth, const std::set<std::string, std::less<>>& exempt) {
  std::string out;
  out.reserve(text.size());
  HTMLTokenizer tz(text);
  HTMLToken tok;
  int depth = 0;
  while (tz.Next(tok)) {
    bool counted = !isVoidElement(tok.tag) && exempt.find(tok.tag) == exempt.end();
    if (tok.type == TokenType::StartTag && counted) {
      depth++;
      if (depth > maxDepth) continue;
    } else if (tok.type == TokenType::EndTag && counted) {
      depth--;
      // With maxDepth 2, "<b><i><u>x</u></i></b>" drops u at depth 3; its end tag brings depth
      // back to 2 and is dropped too, while the one of i gives 1 and stays.
      if (depth >= maxDepth) continue;
      // A stray end tag is copied, but must not earn later start tags an extra level.
      if (depth < 0) depth = 0;
    }
    appendToken(tok, out);
  }
  return out;
}

namespace {

// The node after n in document order inside root (children first), nullptr
// after the last; iterative, so deep trees cannot exhaust the stack.
template <class N>
N* following(N* n, const Node* root) {
  // From a leaf the walk climbs to the nearest ancestor with a next sibling, and stops at root so
  // that it never enters root's own siblings.
  if (n->first != nullptr) return n->first;
  while (n != nullptr && n != root && n->next == nullptr) n = n->parent;
  if (n == nullptr || n == root) return nullptr;
  return n->next;
}

}  // namespace

void walkElements(Node* node, const std::function<void(Node*)>& fn) {
  for (Node* n = node->first; n != nullptr; n = following(n, node)) {
    if (n->IsElement()) fn(n);
  }
}

Node* findElement(Node* node, std::string_view tag) {
  if (node->Is(tag)) return node;
  for (Node* n = node->first; n != nullptr; n = following(n, node)) {
    if (n->Is(tag)) return n;
  }
  return nullptr;
}

// Nothing is put between nodes: two paragraphs "a" and "b" give "ab".
std::string textContent(const Node* node) {
  if (node->type == NodeType::Text) return node->text;
  std::string out;
  for (const Node* n = node->first; n != nullptr; n = following(n, node)) {
    if (n->type == NodeType::Text) out += n->text;
  }
  return out;
}

bool isRemote(std::string_view text) {
  // As the browser's URL parser reads it: C0 controls and blanks around the
  // address dropped, tabs and line breaks inside it removed, the scheme in
  // any case, and for http(s) any number of "/" or "\\" after the colon
  // ("http:host", "http:/host", "http:\\host" all go to host).
  std::string t;
  t.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') t.push_back(c);
  }
  // The unsigned casts keep UTF-8 bytes above 0x7F from counting as negative, and so as blanks,
  // where char is signed.
  size_t b = 0, e = t.size();
  while (b < e && static_cast<unsigned char>(t[b]) <= 0x20) b++;
  while (e > b && static_cast<unsigned char>(t[e - 1]) <= 0x20) e--;
  std::string_view u = std::string_view(t).substr(b, e - b);
  // "//host" and "\\host" take the page's scheme: remote on any web page.
  if (u.size() >= 2 && (u[0] == '/' || u[0] == '\\') && (u[1] == '/' || u[1] == '\\')) return true;
  size_t colon = u.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view scheme = u.substr(0, colon);
  if (!std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '.';
      }))
    return false;
  return base::EqualFoldASCII(scheme, "http") || base::EqualFoldASCII(scheme, "https");
}

std::optional<std::string> styleProp(std::string_view style, std::string_view name) {
  std::optional<std::string> found;
  for (std::string_view decl : base::Split(style, ";")) {
    size_t colon = decl.find(':');
    if (colon == std::string_view::npos) continue;
    if (!base::EqualFold(base::TrimSpace(decl.substr(0, colon)), name)) continue;
    // Lower-casing first lets the search below find "!IMPORTANT" too: "Display: NONE !IMPORTANT"
    // gives "none". An empty value gives an empty string, not nullopt.
    std::string v = base::ToLower(base::TrimSpace(decl.substr(colon + 1)));
    size_t imp = v.find("!important");
    if (imp != std::string::npos) v = std::string(base::TrimSpace(std::string_view(v).substr(0, imp)));
    found = std::move(v);
  }
  return found;
}

// "12 PX" gives 12; "50%", "2em" and "-5px" give nothing, the last because leadingNumber takes no
// sign.
std::optional<double> pixelValue(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  std::string_view num = leadingNumber(t);
  if (num.empty()) return std::nullopt;
  std::string_view rest = base::TrimSpace(t.substr(num.size()));
  if (!rest.empty() && !base::EqualFoldASCII(rest, "px")) return std::nullopt;
  double v;
  if (!parseDecimal(num, v)) return std::nullopt;
  return v;
}

// Blanks are not trimmed here, so " 0" is false; values from styleProp arrive trimmed.
bool isZeroLength(std::string_view text) {
  std::string_view num = leadingNumber(text);
  double v;
  return !num.empty() && parseDecimal(num, v) && v == 0;
}

// Looks at this element alone, not at its ancestors. The hidden attribute counts by presence,
// whatever its value.
bool isHiddenNode(const Node* el) {
  if (!el->IsElement()) return false;
  for (const HTMLAttr& a : el->attrs) {
    if (base::EqualFoldASCII(a.name, "hidden")) return true;
  }
  const std::string* style = el->Attr("style");
  if (style == nullptr || style->empty()) return false;
  if (styleProp(*style, "display") == "none") return true;
  if (styleProp(*style, "visibility") == "hidden") return true;
  if (styleProp(*style, "mso-hide") == "all") return true;
  if (auto op = styleProp(*style, "opacity")) {
    double v;
    if (parseDecimal(*op, v) && v == 0) return true;
  }
  // A zero-sized box hides its content only when the overflow is clipped, so both are required.
  if (styleProp(*style, "overflow") == "hidden") {
    for (std::string_view p : {"max-height", "height", "width"}) {
      auto v = styleProp(*style, p);
      if (v && isZeroLength(*v)) return true;
    }
  }
  return false;
}

bool isTinyImage(const Node* el) {
  if (!el->Is("img")) return false;
  const std::string* style = el->Attr("style");
  std::optional<double> dims[2];
  const char* names[2] = {"width", "height"};
  for (int i = 0; i < 2; i++) {
    if (const std::string* v = el->Attr(names[i])) dims[i] = pixelValue(*v);
    if (style != nullptr) {
      if (auto sv = styleProp(*style, names[i])) {
        // The style overrides the attribute only when it is a pixel length: "width:100%" leaves
        // width="1" in force, while "width:20px" makes it 20.
        if (auto px = pixelValue(*sv)) dims[i] = px;
      }
    }
  }
  // A dimension that is missing or not in pixels means the image is not tiny.
  return dims[0] && dims[1] && *dims[0] <= 1 && *dims[1] <= 1;
}

}  // namespace ostrel::mime
