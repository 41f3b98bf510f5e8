// What fills the composer's slots: the formatting bar over the rich-text
// document, the options bar (Markdown, pasted images, signature, templates)
// and the body, rich text or Markdown.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/common/views/widgets.h"
#include "ui/core/reactive.h"
#include "ui/editor/editor.h"
#include "ui/element.h"

namespace ostrel::render {

struct ComposerOptionsView {
  ui::Signal<bool> Markdown;
  ui::Signal<int64_t> Signature;
  OptionsFn<int64_t> Signatures;
  ui::Getter<std::vector<std::string>> Templates;  // read each time the menu opens
  ui::Signal<bool> TemplatesOpen;
  ui::Signal<std::string> TemplateName;
  std::function<void()> ToggleMarkdown;
  std::function<void()> PasteImage;
  std::function<void()> SaveTemplate;
  std::function<void(const int64_t&)> ChangeSignature;
  std::function<void(int)> UseTemplate;
};

// The formatting bar and its four shortcuts, which live as long as the bar.
ui::Element& ComposerFormatting(ui::RichDocument& doc, ui::Signal<bool> linkOpen, ui::Signal<std::string> linkURL);

// The options bar from load(), which may throw the error of loading the
// sender's signatures and templates; then a retry row stands in its place.
void ComposerOptions(std::function<ComposerOptionsView()> load);
ui::Element& composerOptions(ui::Signal<bool> markdown, ui::Signal<int64_t> signature, OptionsFn<int64_t> signatures,
                             ui::Getter<std::vector<std::string>> templates, ui::Signal<bool> templatesOpen,
                             ui::Signal<std::string> templateName, std::function<void()> toggleMarkdown,
                             std::function<void()> pasteImage, std::function<void()> saveTemplate,
                             std::function<void(const int64_t&)> changeSignature, std::function<void(int)> useTemplate);

// The body: the rich-text editor over doc, or while markdown is on a text
// area over text. drop gets the files and the insertion point.
void ComposerBody(ui::RichDocument& doc, ui::Signal<bool> markdown, ui::Signal<std::string> text,
                  std::function<void(const std::vector<std::string>&, int)> drop, ui::EditorOptions options);

}  // namespace ostrel::render
