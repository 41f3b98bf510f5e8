/*
 * Lays out the signature and identity editors from the widgets and signals in a form struct, and
 * gives Qt an accessibility interface that can report a line edit as read-only while typing still
 * works. The two halves meet in Identities, which passes each text input to AnnounceReadOnly. From
 * there a dynamic property on the edit links the parts: its presence makes the factory choose the
 * custom interface, and its value decides what state() reports. Handlers that run after building
 * hold copies of the signals and callbacks they need, because the form itself is only borrowed by
 * reference.
 */
#include "app/accounts/views/identities.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLineEdit>
#include <QPointer>

#include <utility>

#include "app/shell/views/dialogs.h"
#include "ui/controls/buttons.h"
#include "ui/controls/choice.h"
#include "ui/controls/inputs.h"
#include "ui/menu.h"

namespace ostrel::render {

namespace {

// The property has three meanings: absent leaves the edit to Qt's own interface, false selects
// AnnouncedLineEdit without the read-only flag, and true adds the flag.
constexpr char kAnnounceReadOnly[] = "ostrel.render.announceReadOnly";

// A line edit as Qt describes it, with the read-only state added while the
// property is set; the edit itself stays editable.
class AnnouncedLineEdit : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit AnnouncedLineEdit(QLineEdit* w) : QAccessibleWidget(w, QAccessible::EditableText) {}
  // The unchecked cast holds because announcedFactory creates this interface only after a
  // qobject_cast to QLineEdit succeeded.
  QLineEdit* edit() const { return static_cast<QLineEdit*>(widget()); }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = true;
    s.focusable = true;
    // Read on every query, so flipping the property is enough and the interface never has to be
    // rebuilt.
    if (widget()->property(kAnnounceReadOnly).toBool()) s.readOnly = true;
    return s;
  }
  // The name falls back to the placeholder: an edit with no accessible name and the placeholder
  // "Correo" is announced as "Correo".
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return edit()->text();
    if (t == QAccessible::Name && !edit()->accessibleName().isEmpty()) return edit()->accessibleName();
    if (t == QAccessible::Name) return edit()->placeholderText();
    return QAccessibleWidget::text(t);
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    // The cast must come before the conversion to void*: with two base classes the text part sits
    // at its own address, and a plain this would point callers at the wrong base.
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }

  // Text interface: the edit's plain text.
  void selection(int, int* start, int* end) const override {
    *start = edit()->selectionStart();
    *end = *start < 0 ? -1 : *start + static_cast<int>(edit()->selectedText().size());
    // QLineEdit gives -1 as the start when nothing is selected, which becomes the empty range 0 to
    // 0. With "mundo" selected in "hola mundo" the result is 5 and 10, the end being exclusive.
    if (*start < 0) *start = *end = 0;
  }
  int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
  // Accessibility passes an end offset but QLineEdit wants a length, so 2 to 5 becomes
  // setSelection(2, 3). A line edit holds one selection, so adding one replaces the current one.
  void addSelection(int start, int end) override { edit()->setSelection(start, end - start); }
  void removeSelection(int) override { edit()->deselect(); }
  void setSelection(int, int start, int end) override { edit()->setSelection(start, end - start); }
  int cursorPosition() const override { return edit()->cursorPosition(); }
  void setCursorPosition(int p) override { edit()->setCursorPosition(p); }
  // The end is exclusive: 1 to 4 of "firma" gives "irm".
  QString text(int start, int end) const override { return edit()->text().mid(start, end - start); }
  int characterCount() const override { return static_cast<int>(edit()->text().size()); }
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int, int* start, int* end) const override {
    *start = *end = 0;
    return {};
  }
};

// Returning nullptr lets Qt try its other factories, so widgets without the property are
// unaffected. The test is for presence, not truth, so an edit whose property is false still gets
// this interface.
QAccessibleInterface* announcedFactory(const QString&, QObject* o) {
  auto* le = qobject_cast<QLineEdit*>(o);
  if (!le || !le->property(kAnnounceReadOnly).isValid()) return nullptr;
  return new AnnouncedLineEdit(le);
}

}  // namespace

void AnnounceReadOnly(QWidget* editor, ui::Getter<bool> on) {
  // The static initialiser installs the factory once per process, however many editors are passed
  // in.
  static const bool installed = [] {
    QAccessible::installFactory(announcedFactory);
    return true;
  }();
  (void)installed;
  if (!editor) return;
  // Must be set before any interface is requested below, since the factory turns down an edit
  // without it. It is also the baseline for the effect: if on() starts out false, no change event
  // is sent.
  editor->setProperty(kAnnounceReadOnly, false);
  // Qt keeps the first interface made for a widget: drop one made before ours.
  if (QAccessibleInterface* i = QAccessible::queryAccessibleInterface(editor);
      i && !dynamic_cast<AnnouncedLineEdit*>(i))
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(i));
  // The effect may run after the widget is destroyed; QPointer turns null then, where a raw
  // pointer would dangle.
  QPointer<QWidget> w(editor);
  ui::Effect([w, on = std::move(on)] {
    // Read ahead of the early returns so that each run of the effect reads on(), whichever way it
    // leaves.
    const bool ro = on();
    if (!w) return;
    if (w->property(kAnnounceReadOnly).toBool() == ro) return;
    // Stored before the event goes out, because a screen reader may answer the event by querying
    // state() at once.
    w->setProperty(kAnnounceReadOnly, ro);
    QAccessible::State changed;
    // In this event the flags name what changed, not the new value, so readOnly is true both when
    // turning on and when turning off.
    changed.readOnly = true;
    QAccessibleStateChangeEvent ev(w.data(), changed);
    QAccessible::updateAccessibility(&ev);
  });
}

void Signatures(const SignatureForm& f) {
  ui::Column(ui::Style().Column().Gap(6), [&] {
    ui::Row(ui::Style().Row().Gap(6), [&] {
      auto names = f.Names;
      auto select = f.Select;
      ui::MenuButton("Firmas guardadas", [names, select](ui::Menu& m) {
        // The names are fetched inside the menu's builder, not when the form is laid out. Select
        // receives the position in this list, so two signatures with the same name remain
        // distinct.
        const std::vector<std::string> list = names ? names() : std::vector<std::string>{};
        for (size_t i = 0; i < list.size(); ++i)
          m.Item(list[i], [select, i] {
            if (select) select(i);
          });
      }).Key("saved");
      ui::Button("Nueva firma", f.Add).Key("new");
    });
    ui::TextInput(f.Name, {.placeholder = "Nombre de la firma", .label = "Nombre de la firma"}).Key("name");
    ui::TextArea(f.HTML, {.placeholder = "Contenido HTML de la firma", .label = "Firma HTML", .minLines = 2,
                          .maxLines = 4})
        .Key("html");
    ui::Row(ui::Style().Row().Gap(8), [&] {
      auto check = [](const char* key, const char* label, ui::Signal<bool> on) {
        ui::Checkbox(label, on.Reader(), [on](bool v) { on.Set(v); }).Key(key);
      };
      check("default-new", "Para mensajes nuevos", f.DefaultNew);
      check("default-reply", "Para respuestas", f.DefaultReply);
    });
    ui::Row(ui::Style().Row().Gap(8), [&] {
      auto busy = f.Busy;
      auto name = f.Name;
      auto canDelete = f.CanDelete;
      ui::Button("Guardar firma", f.Save).Key("save").Disabled([busy, name] {
        return busy.Get() || !NotBlank(name.Get());
      });
      // A missing CanDelete getter counts as "cannot delete", so the button stays disabled.
      ui::Button("Eliminar firma", f.Delete).Key("delete").Disabled([busy, canDelete] {
        return busy.Get() || !canDelete || !canDelete();
      });
    });
  }).Key("signatures");
}

void Identities(const IdentityForm& f) {
  ui::Column(ui::Style().Column().Gap(10), [&] {
    SettingsGroup("Identidades", "", [&] {
      auto edit = f.Edit;
      ui::For<IdentityRow, int64_t>(
          f.Rows, [](const IdentityRow& r) { return r.ID; },
          [edit](ui::Getter<IdentityRow> row, ui::Getter<size_t>) {
            // The ID is the row's key and therefore fixed for the row's life, so one untracked
            // read suffices. Label and Note are passed as getters so they can change in place.
            const int64_t id = ui::Untrack([&] { return row().ID; });
            SettingsRow(
                std::to_string(id), ui::Getter<std::string>([row] { return row().Label; }),
                ui::Getter<std::string>([row] { return row().Note; }), [&] {
                  ui::Button("Editar", [edit, id] {
                    if (edit) edit(id);
                  }).Key("edit");
                });
          });
      // The key "add" cannot clash with the rows above, whose keys are decimal IDs.
      SettingsRow("add", "Añadir identidad", "", [&] { SectionAddButton("Añadir identidad", f.Plus).Key("button").OnClick(f.Add); });
    });
    if (f.Gmail) ui::Button("Importar de Gmail", f.Import, ui::ButtonKind::Standard, ui::Style().AlignSelf(ui::Align::Start)).Key("import");
    // Captures the whole form by value: the editor can be built long after Identities has returned
    // and the caller's form is gone.
    ui::Show(f.Editing.Reader(), [f] {
      ui::Column(ui::Style().Column().Gap(6), [&] {
        // Without a ReadOnly getter the inputs are announced as editable.
        ui::Getter<bool> readOnly = [ro = f.ReadOnly] { return ro && ro(); };
        auto input = [&](const char* key, ui::Signal<std::string> text, const char* placeholder, const char* label) {
          ui::NativeElement& e = ui::TextInput(std::move(text), {.placeholder = placeholder, .label = label});
          e.Key(key);
          AnnounceReadOnly(ui::EditorOf(e), readOnly);
        };
        input("email", f.Email, "Correo", "Correo de la identidad");
        input("name", f.Name, "Nombre", "Nombre de la identidad");
        input("reply-to", f.ReplyTo, "Responder a", "Responder a");
        auto sig = f.Signature;
        Choice<int64_t>(sig.Reader(), f.Signatures, [sig](const int64_t& id) { sig.Set(id); })
            .Key("signature")
            .Label("Firma de la identidad");
        auto busy = f.Busy;
        auto canDelete = f.CanDelete;
        DialogFooter([&] {
          ui::Button("Cancelar edición", f.Cancel).Key("cancel");
          ui::Button("Eliminar identidad", f.Delete).Key("delete").Disabled([busy, canDelete] {
            return busy.Get() || !canDelete || !canDelete();
          });
          ui::PrimaryButton("Guardar identidad", f.Save).Key("save").Disabled(busy.Reader());
        }).Key("footer");
        FormError([err = f.Error] { return err ? err() : std::string(); });
      }).Key("identity-editor");
    });
  }).Key("identities");
}

}  // namespace ostrel::render
