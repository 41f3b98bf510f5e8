// The document tree every HTML routine works on, and the shared routines
// over it: the tolerant parse, element walks and the style and visibility
// tests used by the viewer page, HTML to text and quote trimming.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mime/html_tokenizer.h"

namespace ostrel::mime {

enum class NodeType { Document, Doctype, Element, Text, Comment };
enum class NodeNS { HTML, SVG, MathML };

// One node. Links are plain pointers; the Document owns every node, so a
// detached node stays valid (and is freed) with its document.
struct Node {
  NodeType type = NodeType::Element;
  NodeNS ns = NodeNS::HTML;
  std::string tag;               // element: lower-case tag name
  std::vector<HTMLAttr> attrs;   // element attributes in source order
  std::string text;              // text or comment data; doctype name
  Node* parent = nullptr;
  Node* first = nullptr;
  Node* last = nullptr;
  Node* prev = nullptr;
  Node* next = nullptr;

  bool IsElement() const { return type == NodeType::Element; }
  // True for an element with that (lower-case) tag.
  bool Is(std::string_view t) const { return type == NodeType::Element && tag == t; }
  // The first attribute of that (lower-case) name, or nullptr.
  const std::string* Attr(std::string_view name) const;
  // Sets the first attribute of that name, or appends it.
  void SetAttr(std::string_view name, std::string value);

  void Append(Node* child);
  void InsertBefore(Node* child, Node* ref);  // ref == nullptr appends
  // Unlinks this node (with its subtree) from its parent.
  void Detach();
};

class Document {
 public:
  Document();
  Document(Document&&) = default;
  Document& operator=(Document&&) = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  Node* Root() const { return root_; }
  Node* NewNode(NodeType type, std::string tagOrText = {});

 private:
  std::deque<Node> nodes_;
  Node* root_;
};

// The input's HTML document tree (html, head and body always exist); never
// fails. A text whose nesting passes 512 open elements is parsed through
// flattenHTML (depth 200, anchors exempt, then nothing exempt); when even
// that is refused the tree of the empty text comes back.
Document parseHTML(std::string_view text);

// Copies the text's tokens, dropping the start and end tags nested deeper
// than maxDepth (void and exempt tags not counted); their text stays.
std::string flattenHTML(std::string_view text, int maxDepth, const std::set<std::string, std::less<>>& exempt);

// Calls fn on every element below node (not node itself) in document order,
// each before its descendants. fn may change attributes but not the tree.
void walkElements(Node* node, const std::function<void(Node*)>& fn);
// The first element with that tag in document order, node included.
Node* findElement(Node* node, std::string_view tag);
// All text below node in document order.
std::string textContent(const Node* node);

// True when the web view would fetch the address from the network: an http
// or https scheme in any case and with any slashes after it, or "//" or
// "\\" first, after the blanks, tabs and line breaks the browser ignores.
// The one rule of the remote flag and the tracking-pixel removal.
bool isRemote(std::string_view text);
// The value of a property in a style attribute (trimmed, lower-cased, without
// "!important"); the last declaration wins.
std::optional<std::string> styleProp(std::string_view style, std::string_view name);
// A CSS length in pixels ("12", "12px"); nothing for other units or text.
std::optional<double> pixelValue(std::string_view text);
// True when the text starts with a number equal to 0 ("0", "0px", "0%").
bool isZeroLength(std::string_view text);
// Hidden by the hidden attribute or by its inline style.
bool isHiddenNode(const Node* el);
// An img whose width and height are both at most one pixel.
bool isTinyImage(const Node* el);

}  // namespace ostrel::mime
