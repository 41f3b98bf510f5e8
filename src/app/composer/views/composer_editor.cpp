#include "app/composer/views/composer_editor.h"

#include <QPointer>

#include <string>
#include <utility>

#include "app/shell/views/keys.h"
#include "ui/controls/buttons.h"
#include "ui/controls/choice.h"
#include "ui/controls/forms.h"
#include "ui/controls/inputs.h"
#include "ui/controls/overlays.h"
#include "ui/controls/shortcuts.h"

namespace ostrel::render {

namespace {

std::string trimmed(const std::string& s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

struct LinkEditor {
  ui::RichDocument* doc;
  ui::Signal<bool> open;
  ui::Signal<std::string> url;
  void Open() const {
    url.Set(ui::Untrack([&] { return doc->Format().link; }));
    open.Set(true);
  }
  void Apply() const {
    doc->SetLink(trimmed(url.Peek()));
    open.Set(false);
  }
};

ui::Element& formatButton(std::string key, std::string caption, std::string tip, ui::Getter<bool> checked,
                          std::function<void()> click, const ui::Style& extra = ui::NoStyle()) {
  static const ui::Style look = ui::Style().Padding(3, 8).MinWidth(28).Checked(
      ui::Style().Background(ui::Color(ui::Role::Accent, 18)));
  ui::Element& b = ui::ToggleButton(std::move(caption), std::move(checked), std::move(click), look.Then(extra));
  b.Tooltip(std::move(tip)).Key(std::move(key));
  return ui::KeepFocus(b);
}

}  // namespace

ui::Element& ComposerFormatting(ui::RichDocument& doc, ui::Signal<bool> linkOpen, ui::Signal<std::string> linkURL) {
  static const ui::Style bar = ui::Style().Gap(4).Padding(6, 16);
  static const ui::Style separator = ui::Style().Size(1, 18).Background(ui::Color(ui::Role::Border));
  ui::RichDocument* d = &doc;
  const LinkEditor link{d, linkOpen, linkURL};
  ui::Element* linkButton = nullptr;
  ui::Element& row = ui::Toolbar(bar, [&] {
    ui::ToggleGroup("Estilo", [&] {
      formatButton("bold", "B", Hint("Negrita", KeyBold), [d] { return d->Format().bold; },
                   [d] { d->ToggleBold(); }, ui::Style().Bold());
      formatButton("italic", "I", Hint("Cursiva", KeyItalic), [d] { return d->Format().italic; },
                   [d] { d->ToggleItalic(); }, ui::Style().Italic());
      formatButton("underline", "U", Hint("Subrayado", KeyUnderline), [d] { return d->Format().underline; },
                   [d] { d->ToggleUnderline(); }, ui::Style().Underline());
      formatButton("strike", "S", "Tachado", [d] { return d->Format().strike; }, [d] { d->ToggleStrike(); },
                   ui::Style().Strike());
      linkButton = &formatButton("link", "Enlace", Hint("Enlace", KeyLink), [d] { return !d->Format().link.empty(); },
                                 [link] { link.Open(); });
    }).Key("style");
    ui::Box(separator).Key("separator");
    ui::ToggleGroup("Lista y cita", [&] {
      formatButton("bullets", "•", "Lista", [d] { return d->Format().list == ui::ListKind::Bulleted; },
                   [d] { d->ToggleList(1); });
      formatButton("numbers", "1.", "Lista numerada", [d] { return d->Format().list == ui::ListKind::Numbered; },
                   [d] { d->ToggleList(2); });
      formatButton("quote", "❝", "Cita", [d] { return d->Format().quote(); }, [d] { d->ToggleQuote(); });
    }).Key("lists");
  });
  row.Key("formatbar");
  ui::Popover(
      *linkButton, linkOpen,
      [link] {
        ui::Row(ui::Style().Gap(6).Center(), [&] {
          ui::TextInput(link.url, {.placeholder = "https://",
                                   .label = "URL",
                                   .focusOnOpen = true,
                                   .onSubmit = [link](const std::string&) { link.Apply(); }},
                        ui::Style().Width(260))
              .Key("url");
          ui::PrimaryButton("Enlazar", [link] { link.Apply(); }).Key("apply");
        });
      },
      {.key = "link-editor"});
  ui::Shortcut(row, KeyBold.Mods, KeyBold.Key, [d] { d->ToggleBold(); });
  ui::Shortcut(row, KeyItalic.Mods, KeyItalic.Key, [d] { d->ToggleItalic(); });
  ui::Shortcut(row, KeyUnderline.Mods, KeyUnderline.Key, [d] { d->ToggleUnderline(); });
  ui::Shortcut(row, KeyLink.Mods, KeyLink.Key, [link] { link.Open(); });
  return row;
}

void ComposerOptions(std::function<ComposerOptionsView()> load) {
  ui::ErrorBoundary(
      [load] {
        const ComposerOptionsView v = load();
        composerOptions(v.Markdown, v.Signature, v.Signatures, v.Templates, v.TemplatesOpen, v.TemplateName,
                        v.ToggleMarkdown, v.PasteImage, v.SaveTemplate, v.ChangeSignature, v.UseTemplate);
      },
      [](const base::Error& err, std::function<void()> retry) {
        ui::Row(ui::Style().Gap(8).Padding(4, 16).Center(), [&] {
          ui::Text("No se pudieron cargar las firmas y plantillas: " + err.Text(),
                   ui::Style().Color(ui::Color(ui::Role::Danger)).MinWidth(0).Lines(2).Shrink(1))
              .Key("text");
          ui::Button("Reintentar", std::move(retry), ui::ButtonKind::Standard, ui::Style().Shrink(0)).Key("retry");
        }).Key("options-error");
      });
}

ui::Element& composerOptions(ui::Signal<bool> markdown, ui::Signal<int64_t> signature, OptionsFn<int64_t> signatures,
                             ui::Getter<std::vector<std::string>> templates, ui::Signal<bool> templatesOpen,
                             ui::Signal<std::string> templateName, std::function<void()> toggleMarkdown,
                             std::function<void()> pasteImage, std::function<void()> saveTemplate,
                             std::function<void(const int64_t&)> changeSignature, std::function<void(int)> useTemplate) {
  static const ui::Style bar = ui::Style().Row().Gap(8).Padding(4, 16).Center();
  ui::Element& row = ui::Box(bar, [&] {
    ui::Button([markdown] { return markdown() ? std::string("Texto enriquecido") : std::string("Markdown"); },
               [fn = std::move(toggleMarkdown)] {
                 if (fn) fn();
               })
        .Key("markdown");
    ui::Show(markdown.Reader(), [fn = std::move(pasteImage)] {
      ui::Button("Pegar imagen", [fn] {
        if (fn) fn();
      }).Key("paste-image");
    });
    Choice<int64_t>(signature.Reader(), std::move(signatures), std::move(changeSignature))
        .Key("signature")
        .Label("Firma");
    ui::OpensMenu(ui::Button("Plantillas", {}).Key("templates"),
                  [templates, templatesOpen, useTemplate](ui::Menu& m) {
                    m.Item("Guardar como plantilla…", [templatesOpen] { templatesOpen.Set(true); });
                    const std::vector<std::string> names = templates ? templates() : std::vector<std::string>{};
                    for (size_t i = 0; i < names.size(); ++i)
                      m.Item("Nuevo: " + names[i], [useTemplate, i] {
                        if (useTemplate) useTemplate(static_cast<int>(i));
                      });
                  });
  });
  row.Key("options");
  ui::Modal(
      templatesOpen,
      [templateName, save = std::move(saveTemplate)] {
        ui::Column(ui::Style().Gap(8).Width(320), [&] {
          ui::TextInput(templateName, {.placeholder = "Nombre", .label = "Nombre de la plantilla"}).Key("name");
          ui::PrimaryButton("Guardar plantilla", [save] {
            if (save) save();
          })
              .Disabled([templateName] { return trimmed(templateName()).empty(); })
              .Key("save");
        });
      },
      {.key = "template-dialog", .label = "Guardar como plantilla"});
  return row;
}

void ComposerBody(ui::RichDocument& doc, ui::Signal<bool> markdown, ui::Signal<std::string> text,
                  std::function<void(const std::vector<std::string>&, int)> drop, ui::EditorOptions options) {
  ui::RichDocument* d = &doc;
  ui::Dynamic<bool>(markdown.Reader(), [d, text, drop, options](const bool& md) {
    if (md) {
      // The area's own drop filter sees the drag; the highlight follows it.
      ui::Signal<bool> over(false);
      ui::Element& area = ui::TextArea(text,
                                       {.label = "Mensaje en Markdown",
                                        .minLines = 3,
                                        .maxLines = 0,
                                        .onDropFiles = drop,
                                        .fileDragOver = over},
                                       ui::Style().Grow(1).Padding(14, 20))
                              .Key("markdown-body");
      showFileDrag(area);
      QPointer<ui::Element> target(&area);
      ui::Effect([over, target] {
        const bool on = over.Get();
        if (target) target->SetFileDragOver(on);
      });
      return;
    }
    ui::EditorOptions o = options;
    if (drop) o.dropFiles = drop;
    showFileDrag(ui::RichEditor(*d, o, ui::Style().Grow(1).Padding(14, 20)).Key("body"));
  });
}

}  // namespace ostrel::render
