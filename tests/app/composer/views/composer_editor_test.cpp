#include "app/composer/views/composer_editor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QUrl>
#include <QTextCursor>

#include <atomic>
#include <string>
#include <vector>

#include "app/common/views/shots.h"
#include "app/shell/views/keys.h"
#include "ui/controls/inputs.h"
#include "ui/core/async.h"
#include "ui/testing/harness.h"

namespace ostrel::render {
namespace {

struct EditorFixture {
  ui::Harness h;
  ui::Calls calls;
  ui::RichDocument doc;
  ui::Signal<bool> linkOpen{false};
  ui::Signal<std::string> linkURL{""};
  ui::Signal<bool> markdown{false}, templatesOpen{false};
  ui::Signal<int64_t> signature{int64_t(2)};
  ui::Signal<std::string> templateName{""}, mdText{""};
  std::vector<std::string> templates;
  std::vector<std::string> drops;
  int linkRequests = 0;
  bool requestOpens = true;
  int loads = 0;
  std::atomic<bool> failLoad{false};
  ui::Async<int> loaded;  // stands for the load of the sender's signatures and templates

  ComposerOptionsView options() {
    ++loads;
    loaded.Read();
    return {.Markdown = markdown,
            .Signature = signature,
            .Signatures = Options<int64_t>({0, 2}, {"Sin firma", "Trabajo & casa"}),
            .Templates = [this] { return templates; },
            .TemplatesOpen = templatesOpen,
            .TemplateName = templateName,
            .ToggleMarkdown = [this] { markdown.Set(!markdown.Peek()); },
            .PasteImage = calls.Fn("paste"),
            .SaveTemplate = calls.Fn("save"),
            .ChangeSignature = calls.Arg<int64_t>("signature"),
            .UseTemplate = calls.Arg<int>("template")};
  }
  // The slots as the application fills them: options, formatting only in rich text, body.
  void mount() {
    h.Mount(
        [this] {
          loaded = ui::MakeAsync<int>([this](const base::Context&) -> base::Result<int> {
            if (failLoad) return base::Fail(base::Error("sin conexión"));
            return 1;
          });
          ui::Column(ui::Style().FullSize().Background(ui::Color(ui::Role::Background)), [this] {
            ComposerOptions([this] { return options(); });
            ui::Show([m = markdown] { return !m(); },
                     [this] { ComposerFormatting(doc, linkOpen, linkURL); });
            ComposerBody(doc, markdown, mdText,
                         [this](const std::vector<std::string>& files, int at) {
                           drops.push_back(files.front() + "@" + std::to_string(at));
                         },
                         {.placeholder = "Escribe tu mensaje",
                          .linkRequest = [this] {
                            ++linkRequests;
                            if (requestOpens) LinkOpen();
                          }});
          });
        },
        QSize(760, 420));
  }
  // What the application's link request does: the bar's own opening.
  void LinkOpen() { h.Click("formatbar/link"); }
};

TEST(ComposerFormatting, CheckedStatesFollowTheCaret) {
  EditorFixture f;
  f.doc.SetHTML(R"(<p>Hola <a href="https://ostrel.example/x"><b>mundo</b></a> fin</p><ol><li>uno</li></ol>)");
  f.mount();
  f.doc.Select(7, 7);
  f.h.Flush();
  EXPECT_TRUE(f.h.Checked("formatbar/bold"));
  EXPECT_TRUE(f.h.Checked("formatbar/link"));
  EXPECT_FALSE(f.h.Checked("formatbar/italic"));
  EXPECT_FALSE(f.h.Checked("formatbar/numbers"));
  EXPECT_EQ(f.h.Tooltip("formatbar/bold"), "Negrita (Ctrl+B)");
  EXPECT_EQ(f.h.Tooltip("formatbar/strike"), "Tachado");
  EXPECT_EQ(f.h.AccessibleName("formatbar/style"), "Estilo");
  EXPECT_EQ(f.h.AccessibleName("formatbar/lists"), "Lista y cita");

  f.h.Click("formatbar/link");
  ASSERT_TRUE(f.h.Exists("link-editor"));
  EXPECT_EQ(f.h.Text("link-editor/url"), "https://ostrel.example/x");
  EXPECT_EQ(f.h.Focused(), "link-editor/url");

  f.linkOpen.Set(false);
  const int inList = f.doc.Length() - 1;
  f.doc.Select(inList, inList);
  f.h.Flush();
  EXPECT_TRUE(f.h.Checked("formatbar/numbers"));
  EXPECT_FALSE(f.h.Checked("formatbar/bullets"));
  f.h.Click("formatbar/bullets");
  EXPECT_EQ(f.doc.Format().list, ui::ListKind::Bulleted);
  EXPECT_TRUE(f.h.Checked("formatbar/bullets"));
}

TEST(ComposerFormatting, LinkAppliedTrimmedAndBlankRemovesIt) {
  EditorFixture f;
  f.doc.SetHTML("<p>Hola mundo</p>");
  f.mount();
  f.doc.Select(5, 10);
  f.h.Click("formatbar/link");
  f.h.Type("link-editor/url", "  https://ostrel.example/  ");
  f.h.Press("link-editor/url", 0, ui::kKeyEnter);
  EXPECT_FALSE(f.linkOpen.Peek());
  EXPECT_FALSE(f.h.Exists("link-editor"));
  f.doc.Select(7, 7);
  EXPECT_EQ(f.doc.Format().link, "https://ostrel.example/");

  f.h.Click("formatbar/link");
  EXPECT_EQ(f.h.Text("link-editor/url"), "https://ostrel.example/");
  f.linkURL.Set("   ");
  f.h.Flush();
  f.h.Click("link-editor/apply");
  EXPECT_EQ(f.doc.Format().link, "");
  EXPECT_FALSE(f.linkOpen.Peek());
}

TEST(ComposerFormatting, ShortcutsWorkInTheBodyAndGoWithTheBar) {
  EditorFixture f;
  f.doc.SetHTML("<p>Hola mundo</p>");
  f.mount();
  f.doc.Select(0, 4);
  f.h.Press("body", KeyBold.Mods, KeyBold.Key);
  EXPECT_TRUE(f.doc.Format().bold);
  // The bar's buttons leave the focus (and so the caret) in the editor.
  ASSERT_EQ(f.h.Focused(), "body");
  f.h.Click("formatbar/italic");
  EXPECT_EQ(f.h.Focused(), "body");
  EXPECT_TRUE(f.doc.Format().italic);
  // In the body Ctrl+K is the editor's request alone: the bar's shortcut stays out.
  f.requestOpens = false;
  f.h.Press("body", KeyLink.Mods, KeyLink.Key);
  EXPECT_EQ(f.linkRequests, 1);
  EXPECT_FALSE(f.linkOpen.Peek());
  f.requestOpens = true;
  f.linkRequests = 0;
  f.h.Press("body", KeyLink.Mods, KeyLink.Key);
  EXPECT_EQ(f.linkRequests, 1);
  EXPECT_TRUE(f.h.Exists("link-editor"));
  f.linkOpen.Set(false);
  f.h.Flush();
  f.h.Press("options/markdown", KeyLink.Mods, KeyLink.Key);  // outside the body: the bar's shortcut
  EXPECT_TRUE(f.linkOpen.Peek());
  f.linkOpen.Set(false);

  f.markdown.Set(true);  // the application drops the bar in Markdown
  f.h.Flush();
  EXPECT_FALSE(f.h.Exists("formatbar"));
  f.h.Press("markdown-body", KeyLink.Mods, KeyLink.Key);
  EXPECT_FALSE(f.linkOpen.Peek());
}

TEST(ComposerOptions, TemplatesMenuIsBuiltWhenItOpens) {
  EditorFixture f;
  f.mount();
  EXPECT_EQ(f.h.ContextMenu("options/templates").Outline(), "Guardar como plantilla…\n");
  f.templates = {"Saludo", "R&D semanal", "Factura"};
  ui::Menu m = f.h.ContextMenu("options/templates");
  EXPECT_EQ(m.Outline(), "Guardar como plantilla…\nNuevo: Saludo\nNuevo: R&D semanal\nNuevo: Factura\n");
  m.Activate("Nuevo: Factura");
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"template:2"});
  m.Activate("Guardar como plantilla…");
  f.h.Flush();
  ASSERT_TRUE(f.h.Exists("template-dialog"));
  EXPECT_FALSE(f.h.Enabled("template-dialog/save"));
  f.h.Type("template-dialog/name", "   ");
  EXPECT_FALSE(f.h.Enabled("template-dialog/save"));
  f.h.Type("template-dialog/name", " Aviso ");
  EXPECT_TRUE(f.h.Enabled("template-dialog/save"));
  f.h.Click("template-dialog/save");
  EXPECT_EQ(f.calls.Log().back(), "save");
  EXPECT_TRUE(f.templatesOpen.Peek());  // closing after saving is the application's
}

TEST(ComposerOptions, MarkdownSwitchReplacesTheBody) {
  EditorFixture f;
  f.mount();
  EXPECT_EQ(f.h.Text("options/markdown"), "Markdown");
  EXPECT_FALSE(f.h.Exists("options/paste-image"));
  EXPECT_TRUE(f.h.Exists("body"));
  f.h.Click("options/markdown");
  EXPECT_EQ(f.h.Text("options/markdown"), "Texto enriquecido");
  EXPECT_TRUE(f.h.Exists("options/paste-image"));
  EXPECT_FALSE(f.h.Exists("body"));
  EXPECT_EQ(f.h.AccessibleName("markdown-body"), "Mensaje en Markdown");
  f.h.Click("options/paste-image");
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"paste"});
  EXPECT_EQ(f.loads, 1);  // no rebuild of the bar
}

TEST(ComposerBody, DropsGoWithTheInsertionPoint) {
  EditorFixture f;
  f.doc.SetHTML("<p>Hola mundo</p>");
  f.mount();
  f.doc.Select(2, 6);
  f.h.DropFiles("body", {"/tmp/a.png"});
  f.markdown.Set(true);
  f.mdText.Set("Texto de prueba en Markdown");
  f.h.Flush();
  auto* area = f.h.Find("markdown-body");
  ASSERT_NE(area, nullptr);
  auto* edit = ui::EditorOf(*area);
  ASSERT_NE(edit, nullptr);
  // Anchor 12, caret 5.
  auto* te = qobject_cast<QPlainTextEdit*>(edit);
  ASSERT_NE(te, nullptr);
  QTextCursor c = te->textCursor();
  c.setPosition(12);
  c.setPosition(5, QTextCursor::KeepAnchor);
  te->setTextCursor(c);
  f.h.Flush();
  EXPECT_EQ(ui::SelectionStart(*area), 5);
  // Files go to the area's viewport, as the platform delivers them.
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile("/tmp/b.pdf")});
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(te->viewport(), &enter);
  f.h.Flush();
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(te->viewport(), &drop);
  f.h.Flush();
  EXPECT_EQ(f.drops, (std::vector<std::string>{"/tmp/a.png@6", "/tmp/b.pdf@5"}));
}

TEST(ComposerOptions, FailedLoadShowsRetryWhileBarAndBodyStayUsable) {
  EditorFixture f;
  f.failLoad = true;
  f.doc.SetHTML("<p>Hola</p>");
  f.mount();
  EXPECT_EQ(f.h.Text("options-error/text"), "No se pudieron cargar las firmas y plantillas: sin conexión");
  EXPECT_FALSE(f.h.Exists("options"));
  f.doc.Select(0, 4);
  f.h.Click("formatbar/bold");
  EXPECT_TRUE(f.doc.Format().bold);
  EXPECT_TRUE(f.h.Enabled("body"));
  f.failLoad = false;
  f.h.Click("options-error/retry");
  EXPECT_TRUE(f.h.Exists("options"));
  EXPECT_FALSE(f.h.Exists("options-error"));
}

TEST(ComposerEditorShots, LightAndDark) {
  InBothThemes([](ui::Harness&, const std::string& dir, const std::string& mode) {
    for (int shot = 0; shot < 3; ++shot) {
      EditorFixture f;
      f.h.SetTheme(mode == "dark" ? ui::Theme::Dark() : ui::Theme::Light());
      f.doc.SetHTML(R"(<p>Hola <b>Bea</b>, te paso <a href="https://ostrel.example">el enlace</a>.</p>)"
                    R"(<ol><li>Revisar cifras</li><li>Enviar informe</li></ol><blockquote><p>Cita previa</p></blockquote>)");
      f.failLoad = shot == 2;
      if (shot == 1) {
        f.markdown.Set(true);
        f.mdText.Set("Hola **Bea**,\n\n- Revisar cifras\n- Enviar informe\n");
      }
      f.mount();
      if (shot == 0) {
        f.doc.Select(8, 8);
        f.h.Click("formatbar/link");
      }
      const char* names[] = {"rich", "markdown", "error"};
      EXPECT_TRUE(f.h.Screenshot(dir + "/composer-editor-" + names[shot] + "-" + mode + ".png"));
    }
  });
}

}  // namespace
}  // namespace ostrel::render
