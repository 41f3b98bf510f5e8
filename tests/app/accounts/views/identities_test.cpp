/*
 * Mounts the signature and identity editors in a test harness and checks what they show, enable
 * and report back. Sig and Ids each own one form, the signals behind it and a log of its
 * callbacks. A test mounts the view over the form, changes signals or works controls by path,
 * flushes where the view has to catch up, and then reads the controls, the signals or the log. The
 * last test puts both editors in one column and saves a picture in each theme.
 */
#include "app/accounts/views/identities.h"

#include <gtest/gtest.h>

#include <QAccessible>

#include <string>
#include <vector>

#include "app/common/views/shots.h"
#include "ui/controls/access.h"
#include "ui/controls/choice.h"
#include "ui/controls/inputs.h"
#include "ui/testing/harness.h"

namespace ostrel::render {
namespace {

// A plus on a 16-unit grid: two strokes from 3 to 13 that cross at 8. Ids passes it to the
// identity form.
const ui::Svg kPlus = ui::Svg::FromData(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M8 3v10M3 8h10" stroke="#000" stroke-width="2"/></svg>)");

// The form receives only readers of names and canDelete, so a test changes these through the
// struct. The fields set as whole signals, such as DefaultReply, can be written from both sides:
// by the test and by the controls.
struct Sig {
  SignatureForm f;
  ui::Signal<std::vector<std::string>> names;
  ui::Signal<bool> canDelete{false};
  // Keeps the callbacks in the order they ran. One with an argument is logged as name:value, one
  // without as the name alone, so picking the second signature and then adding gives select:1,
  // add.
  ui::Calls calls;
  Sig() {
    f.Names = names.Reader();
    f.Name = ui::Signal<std::string>(std::string());
    f.HTML = ui::Signal<std::string>(std::string());
    f.DefaultNew = ui::Signal<bool>(false);
    f.DefaultReply = ui::Signal<bool>(false);
    f.CanDelete = canDelete.Reader();
    f.Busy = ui::Signal<bool>(false);
    f.Select = calls.Arg<size_t>("select");
    f.Add = calls.Fn("add");
    f.Save = calls.Fn("save");
    f.Delete = calls.Fn("delete");
  }
};

TEST(Signatures, TheMenuListsTheNamesCurrentWhenItOpens) {
  ui::Harness h;
  Sig s;
  h.Mount([&] { Signatures(s.f); });
  EXPECT_TRUE(h.ContextMenu("saved").Empty());
  // Set after the mount and with no flush before the menu is asked for, so a list captured while
  // the view was built would still be empty here.
  s.names.Set({"Trabajo", "Casa & familia"});
  EXPECT_EQ(h.ContextMenu("saved").Outline(), "Trabajo\nCasa & familia\n");
  // Select receives the position in the list, not the name: the second entry gives 1. The
  // ampersand has to come through as plain text.
  EXPECT_TRUE(h.ContextMenu("saved").Activate("Casa & familia"));
  h.Click("new");
  EXPECT_EQ(s.calls.Log(), (std::vector<std::string>{"select:1", "add"}));
}

TEST(Signatures, SaveNeedsANameAndDeleteASavedSignature) {
  ui::Harness h;
  Sig s;
  h.Mount([&] { Signatures(s.f); });
  EXPECT_EQ(h.AccessibleName("html"), "Firma HTML");
  EXPECT_FALSE(h.Enabled("save"));
  EXPECT_FALSE(h.Enabled("delete"));  // a new signature
  // A name of blanks alone does not enable saving.
  h.Type("name", " ");
  EXPECT_FALSE(h.Enabled("save"));
  h.Type("name", "Firma");
  EXPECT_TRUE(h.Enabled("save"));
  // Deleting depends on canDelete, not on the name just typed; Busy then overrides both buttons.
  s.canDelete.Set(true);
  h.Flush();
  EXPECT_TRUE(h.Enabled("delete"));
  s.f.Busy.Set(true);
  h.Flush();
  EXPECT_FALSE(h.Enabled("save"));
  EXPECT_FALSE(h.Enabled("delete"));
  s.f.Busy.Set(false);
  // The two defaults are independent: ticking the one for replies leaves the one for new messages
  // alone.
  h.Click("default-reply");
  EXPECT_TRUE(s.f.DefaultReply.Peek());
  EXPECT_FALSE(s.f.DefaultNew.Peek());
  h.Click("save");
  h.Click("delete");
  EXPECT_EQ(s.calls.Log(), (std::vector<std::string>{"save", "delete"}));
}

// Gmail is a plain flag fixed by the constructor, not a signal, so testing both values takes a new
// Ids and a new mount.
struct Ids {
  IdentityForm f;
  ui::Signal<std::vector<IdentityRow>> rows;
  ui::Signal<bool> readOnly{false};
  ui::Signal<bool> canDelete{false};
  ui::Signal<std::string> error{std::string()};
  ui::Calls calls;
  explicit Ids(bool gmail) {
    // The IDs 4 and 9 become path segments, as in rows/9/edit. The second row has an empty note.
    rows.Set({{4, "Ana Ruiz <ana@example.com>", "Importada de Gmail"}, {9, "ventas@example.com", ""}});
    f.Rows = rows.Reader();
    f.Edit = calls.Arg<int64_t>("edit");
    f.Editing = ui::Signal<bool>(false);
    f.Busy = ui::Signal<bool>(false);
    f.ReadOnly = readOnly.Reader();
    f.CanDelete = canDelete.Reader();
    f.Gmail = gmail;
    f.Email = ui::Signal<std::string>(std::string("ana@example.com"));
    f.Name = ui::Signal<std::string>(std::string("Ana Ruiz"));
    f.ReplyTo = ui::Signal<std::string>(std::string());
    // The choices pair a value with a label, and 0 means no signature. The form starts at 3, so
    // the closed control reads Trabajo.
    f.Signatures = [] { return std::vector<Option<int64_t>>{{0, "Sin firma"}, {3, "Trabajo"}}; };
    f.Signature = ui::Signal<int64_t>(3);
    f.Error = error.Reader();
    f.Plus = kPlus;
    f.Add = calls.Fn("add");
    f.Import = calls.Fn("import");
    f.Cancel = calls.Fn("cancel");
    f.Delete = calls.Fn("delete");
    f.Save = calls.Fn("save");
  }
};

// Reads the state that assistive technology gets from the inner editor, not the form's ReadOnly
// signal. The path must exist, because the result of Find is dereferenced; an editor with no
// accessible interface counts as not read-only.
bool announcedReadOnly(ui::Harness& h, const std::string& path) {
  QAccessibleInterface* i = QAccessible::queryAccessibleInterface(ui::EditorOf(*h.Find(path)));
  return i && i->state().readOnly;
}

TEST(Identities, TheListEditsAddsAndImportsOnlyForGmail) {
  for (bool gmail : {false, true}) {
    SCOPED_TRACE(gmail);
    ui::Harness h;
    Ids ids(gmail);
    h.Mount([&] { Identities(ids.f); });
    EXPECT_EQ(h.Text("rows/4"), "Ana Ruiz <ana@example.com> Importada de Gmail Editar");
    EXPECT_EQ(h.Exists("import"), gmail);
    EXPECT_FALSE(h.Exists("identity-editor"));
    h.Click("rows/9/edit");
    h.Click("rows/add/button");
    // Edit reports the row's ID, 9, and not its position, 1.
    EXPECT_EQ(ids.calls.Log(), (std::vector<std::string>{"edit:9", "add"}));
  }
}

TEST(Identities, TheEditFormsButtonsErrorAndReadOnlyState) {
  ui::Harness h;
  Ids ids(true);
  // The editor exists only while Editing is set; the list test above checks that it is absent
  // otherwise.
  ids.f.Editing.Set(true);
  h.Mount([&] { Identities(ids.f); });
  EXPECT_EQ(h.Text("identity-editor/signature"), "Trabajo");
  EXPECT_EQ(h.AccessibleName("identity-editor/signature"), "Firma de la identidad");
  EXPECT_EQ(h.AccessibleName("identity-editor/email"), "Correo de la identidad");
  EXPECT_FALSE(h.Enabled("footer/delete"));  // new
  EXPECT_TRUE(h.Enabled("footer/save"));
  ids.canDelete.Set(true);
  h.Flush();
  EXPECT_TRUE(h.Enabled("footer/delete"));
  ids.f.Busy.Set(true);
  h.Flush();
  EXPECT_FALSE(h.Enabled("footer/delete"));
  EXPECT_FALSE(h.Enabled("footer/save"));
  ids.f.Busy.Set(false);

  EXPECT_FALSE(h.Exists("identity-editor/error"));
  ids.error.Set("La dirección no es válida & no se guardó.");
  h.Flush();
  EXPECT_EQ(h.Text("identity-editor/error"), "La dirección no es válida & no se guardó.");
  // The error sits below the button row, since y grows downwards. With an empty text the element
  // does not exist at all.
  EXPECT_GT(h.Rect("identity-editor/error").y, h.Rect("identity-editor/footer").y);

  // Imported: announced read-only, not deletable, and still editable.
  for (const char* path : {"email", "name", "reply-to"}) EXPECT_FALSE(announcedReadOnly(h, path)) << path;
  // Two separate signals: readOnly changes what the fields announce, while canDelete governs the
  // button.
  ids.readOnly.Set(true);
  ids.canDelete.Set(false);
  h.Flush();
  for (const char* path : {"email", "name", "reply-to"}) EXPECT_TRUE(announcedReadOnly(h, path)) << path;
  EXPECT_FALSE(h.Enabled("footer/delete"));
  // Typing appends to the current name and still reaches the signal, although the field announces
  // itself as read-only.
  h.Type("identity-editor/name", " R.");
  EXPECT_EQ(ids.f.Name.Peek(), "Ana Ruiz R.");
  // Picks by position; the signal then holds that option's value, going from 3 to 0.
  ui::PickIndex(*h.Find("identity-editor/signature"), 0);
  h.Flush();
  EXPECT_EQ(ids.f.Signature.Peek(), 0);
  h.Click("footer/save");
  h.Click("footer/cancel");
  EXPECT_EQ(ids.calls.Log(), (std::vector<std::string>{"save", "cancel"}));
}

TEST(EditorShots, SignaturesAndIdentitiesInBothThemes) {
  InBothThemes([](ui::Harness& h, const std::string& dir, const std::string& mode) {
    // The forms are built inside the callback, so each theme starts from the same state. Every
    // optional part is filled in, including the error and the read-only fields.
    Sig s;
    s.f.Name.Set("Trabajo");
    s.f.HTML.Set("<p>Ana Ruiz<br>Ventas · Ejemplo S.L.</p>");
    s.f.DefaultNew.Set(true);
    s.canDelete.Set(true);
    Ids ids(true);
    ids.f.Editing.Set(true);
    ids.readOnly.Set(true);
    ids.error.Set("No se pudo guardar la identidad.");
    h.Mount(
        [&] {
          ui::Column(ui::Style().Column().Gap(16).Padding(16).Width(520), [&] {
            Signatures(s.f);
            Identities(ids.f);
          });
        },
        QSize(560, 760));
    EXPECT_TRUE(h.Screenshot(dir + "/editors-" + mode + ".png"));
  });
}

}  // namespace
}  // namespace ostrel::render
