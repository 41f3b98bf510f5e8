/*
 * Checks the wording, order and wiring of context menus: each test fills a ui::Menu and compares
 * its Outline with a literal string. Actions are passed in as recorders made by ui::Calls, so
 * activating an item by its label leaves an entry in a log that is then compared in order. Copy
 * items are checked through the clipboard instead. A label is both expected text and lookup path,
 * so rewording a menu item breaks the outline and the activation together.
 */
#include "app/mail/views/context_menus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/views/keys.h"
#include "ui/clipboard.h"
#include "ui/testing/harness.h"

namespace ostrel::render {
namespace {

// The menu is gone when this returns, so fill must not keep a reference to it. The outline has one
// line per item, "-" for a separator, two spaces of indent inside a submenu and "[x] " or "[ ] "
// before an item that can be checked.
std::string outline(const std::function<void(ui::Menu&)>& fill) {
  ui::Menu m;
  fill(m);
  return m.Outline();
}

// Runs the item at path and returns what it put on the clipboard.
std::string copied(const ui::Menu& m, std::string_view path) {
  ui::EnsureApp();
  // The marker replaces whatever an earlier check copied. Without it an item that copies nothing
  // could still pass, because the old text would be read back.
  ui::CopyText("(antes)");
  EXPECT_TRUE(m.Activate(path)) << path;
  return ui::PasteText().value_or("");
}

// Filled by position, so the order must follow the fields of MessageCommands. All three values
// come from the same Fn, so a swap would compile and show up only in the log.
MessageCommands commands(ui::Calls& calls) { return {calls.Fn("reply"), calls.Fn("replyall"), calls.Fn("forward")}; }

TEST(ContextMenus, MessageMenusChooseTextsByState) {
  // read and star hold the labels wanted for the state. A label names the change on offer, not the
  // state: a seen message gets "Marcar como no leído".
  struct Case {
    bool seen, flagged;
    std::string read, star;
  };
  for (const Case& c : std::vector<Case>{{true, false, "Marcar como no leído", "Destacar"},
                                         {false, true, "Marcar como leído", "Quitar destacado"}}) {
    SCOPED_TRACE(c.read);
    ui::Calls calls;
    // Several actions are left out on purpose, archive and reply to all among them. The outline
    // below still lists their items, so in this menu a missing callback does not hide an item.
    MessageMenuView v{.Seen = c.seen,
                      .Flagged = c.flagged,
                      .Sender = "ana@example.org",
                      .Subject = "Cifras",
                      .Open = calls.Fn("open"),
                      .Reply = calls.Fn("reply"),
                      .Read = calls.Fn("read"),
                      .Star = calls.Fn("star")};
    EXPECT_EQ(outline([&](ui::Menu& m) { MessageMenu(m, v); }),
              "Abrir\n-\nResponder\nResponder a todos\nReenviar\n-\n" + c.read + "\n" + c.star +
                  "\n-\nArchivar\nNo deseado\nEliminar\n-\nCopiar dirección del remitente\nCopiar asunto\n");
    ui::Menu m;
    MessageMenu(m, v);
    for (const std::string& p : {std::string("Abrir"), std::string("Responder"), c.read, c.star,
                                 std::string("Archivar")})  // an absent action does nothing
      EXPECT_TRUE(m.Activate(p));
    // Five items were activated but four entries are wanted, since "Archivar" has no callback.
    // Activate still returned true for it: it reports that the item was found, not that something
    // ran.
    EXPECT_EQ(calls.Log(), (std::vector<std::string>{"open", "reply", "read", "star"}));
  }

  // The reader's menu names the single message.
  for (bool flagged : {false, true}) {
    ui::Calls calls;
    ReaderMessageView v{.Commands = commands(calls), .Seen = false, .Flagged = flagged, .Sender = "ana@example.org"};
    // "Destacar", "Archivar" and "Eliminar" gain the word "mensaje" here, while "Quitar destacado"
    // and "No deseado" read as in the menu above. No callbacks for printing, source or saving are
    // given, and their items are listed all the same.
    EXPECT_EQ(outline([&](ui::Menu& m) { ReaderMessageMenu(m, v); }),
              std::string("Responder\nResponder a todos\nReenviar\n-\nMarcar como leído\n") +
                  (flagged ? "Quitar destacado" : "Destacar mensaje") +
                  "\n-\nArchivar mensaje\nNo deseado\nEliminar mensaje\n-\nImprimir…\nCopiar dirección del "
                  "remitente\nVer código fuente\nGuardar como .eml…\n");
  }
}

TEST(ContextMenus, SelectionMenuForConversationsAndOneMessage) {
  ui::Calls calls;
  const std::string archive = "\t" + KeyArchive.Text(), del = "\t" + KeyDelete.Text();
  // Pins one key name to a literal. The other expectations are built from the same Key objects as
  // the menu, so they would agree with it even if the name came out wrong.
  EXPECT_EQ(del, "\tRetroceso");
  // Each builder adds one item without an action, enough to show where its submenu hangs. The "&"
  // in the label must come through as typed and not be taken for a mnemonic mark.
  auto tags = [](ui::Menu& m) { m.Check("R&D", true, {}); };
  auto move = [](ui::Menu& m) { MenuItem(m, "Archivo", {}); };
  // single picks the labels that end in "mensaje". An empty tags or move function stands for a
  // menu without that submenu.
  struct Case {
    bool unread, starred, single;
    std::function<void(ui::Menu&)> tags, move;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {true, false, false, tags, move,
            "Responder\nResponder a todos\nReenviar\n-\nMarcar como leído\nDestacar\nEtiquetas\n  [x] "
            "R&D\nMover a\n  Archivo\n-\nArchivar" +
                archive + "\nNo deseado\nEliminar" + del + "\n"},
           {false,
            true,
            true,
            {},
            {},
            "Responder\nResponder a todos\nReenviar\n-\nMarcar como no leído\nQuitar destacado\n-\nArchivar mensaje" +
                archive + "\nNo deseado\nEliminar mensaje" + del + "\n"},
           // A tags builder without a move builder leaves "Mover a" out.
           {false,
            false,
            false,
            tags,
            {},
            "Responder\nResponder a todos\nReenviar\n-\nMarcar como no leído\nDestacar\nEtiquetas\n  [x] "
            "R&D\n-\nArchivar" +
                archive + "\nNo deseado\nEliminar" + del + "\n"},
       }) {
    SCOPED_TRACE(c.want);
    ui::Menu m;
    SelectionMenu(m, commands(calls), c.unread, c.starred, c.single, calls.Fn("read"), calls.Fn("star"),
                  calls.Fn("archive"), calls.Fn("junk"), calls.Fn("delete"), c.tags, c.move);
    EXPECT_EQ(m.Outline(), c.want);
    // The recorder is shared by all cases, so entries of the previous case have to go before this
    // one is activated.
    calls.Clear();
    EXPECT_TRUE(m.Activate(c.single ? "Eliminar mensaje" : "Eliminar"));
    EXPECT_TRUE(m.Activate("No deseado"));
    EXPECT_EQ(calls.Log(), (std::vector<std::string>{"delete", "junk"}));
  }
}

TEST(ContextMenus, ListsOfTagsRecipientsAndSuggestions) {
  ui::Calls calls;
  // With no tags there is also no separator: the item for a new tag stands alone. The two tags
  // below bring the separator back.
  EXPECT_EQ(outline([&](ui::Menu& m) { TagMenu(m, {}, calls.Fn("new")); }), "Nueva etiqueta…\n");
  ui::Menu tags;
  TagMenu(tags, {{"R&D", true, calls.Fn("rd")}, {"Viajes", false, calls.Fn("viajes")}}, calls.Fn("new"));
  EXPECT_EQ(tags.Outline(), "[x] R&D\n[ ] Viajes\n-\nNueva etiqueta…\n");
  EXPECT_EQ(tags.Items()[0].label, "R&D");
  EXPECT_TRUE(tags.Activate("Viajes"));
  EXPECT_TRUE(tags.Activate("Nueva etiqueta…"));
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"viajes", "new"}));

  // who is copied into the inner function because that function fills the submenu after person has
  // returned.
  auto person = [](std::string who) {
    return RecipientMenuEntry{who, [who](ui::Menu& m) { MenuItem(m, "Escribir a " + who, {}); }};
  };
  auto all = [] { return std::string("ana@example.org, luis@example.org"); };
  // The item that copies all addresses needs at least two people. One person gives just the
  // submenu, none gives an empty menu, and two add a separator and the copy item.
  EXPECT_EQ(outline([&](ui::Menu& m) { RecipientsMenu(m, {person("Ana")}, all); }), "Ana\n  Escribir a Ana\n");
  EXPECT_EQ(outline([&](ui::Menu& m) { RecipientsMenu(m, {}, all); }), "");
  ui::Menu two;
  RecipientsMenu(two, {person("Ana"), person("Luis & Co")}, all);
  EXPECT_EQ(two.Outline(),
            "Ana\n  Escribir a Ana\nLuis & Co\n  Escribir a Luis & Co\n-\nCopiar todas las direcciones\n");
  EXPECT_EQ(copied(two, "Copiar todas las direcciones"), "ana@example.org, luis@example.org");

  EXPECT_EQ(outline([&](ui::Menu& m) { EditorMenu(m, {}, {}, {}, {}, {}, {}, {}, {}); }),
            "Copiar\nCortar\nPegar\nDeshacer\nRehacer\nSeleccionar todo\n");
  ui::Menu editor;
  // Replacement words go first, with no separator before the editing items. Arg records the name
  // and the value together, so choosing "cosa" logs "replace:cosa".
  EditorMenu(editor, {"casa", "cosa"}, calls.Arg<std::string>("replace"), calls.Fn("copy"), {}, {}, {}, {}, {});
  EXPECT_EQ(editor.Outline(), "casa\ncosa\nCopiar\nCortar\nPegar\nDeshacer\nRehacer\nSeleccionar todo\n");
  calls.Clear();
  EXPECT_TRUE(editor.Activate("cosa"));
  EXPECT_TRUE(editor.Activate("Copiar"));
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"replace:cosa", "copy"}));
}

TEST(ContextMenus, SidebarMenusWithTheirOptionalParts) {
  ui::Calls calls;
  // The returned builder takes no argument and writes to the menu it was made with. It must
  // therefore be made from the same menu that is being filled, or its item would land elsewhere.
  auto leading = [](ui::Menu& m) { return [&m] { MenuItem(m, "Marcar todo como leído", {}); }; };
  ui::Menu account;
  AccountMenu(account, leading(account), calls.Fn("create"), calls.Fn("sync"), calls.Fn("edit"), calls.Fn("delete"));
  EXPECT_EQ(account.Outline(),
            "Marcar todo como leído\n-\nCrear carpeta…\nSincronizar ahora\nEditar cuenta…\n-\nEliminar cuenta…\n");
  EXPECT_TRUE(account.Activate("Sincronizar ahora"));
  ui::Menu saved;
  SavedViewMenu(saved, "Editar filtro…", "Eliminar filtro", leading(saved), calls.Fn("edit"), calls.Fn("delete"));
  // Unlike the account menu, no separator stands before the delete item here.
  EXPECT_EQ(saved.Outline(), "Marcar todo como leído\n-\nEditar filtro…\nEliminar filtro\n");
  EXPECT_TRUE(saved.Activate("Eliminar filtro"));
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"sync", "delete"}));

  // Each flag turns one optional part of the folder menu on, and want is the whole outline that
  // results.
  struct Case {
    bool leading, create, rename, extra;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {true, true, true, false,
            "Marcar todo como leído\n-\nCrear subcarpeta…\nRenombrar o mover…\nEliminar carpeta…\n"},
           {false, true, true, false, "Crear subcarpeta…\nRenombrar o mover…\nEliminar carpeta…\n"},
           {false, false, true, false, "Renombrar o mover…\nEliminar carpeta…\n"},
           {false, false, false, true, "Vaciar papelera…\n"},
           // The separator after the leading items stays in the data.
           {true, false, false, false, "Marcar todo como leído\n-\n"},
       }) {
    SCOPED_TRACE(c.want);
    ui::Menu m;
    // The remove callback is passed in every case, yet "Eliminar carpeta…" is wanted only where
    // rename is set, so the two items come and go together. The last argument has no ellipsis; the
    // menu adds it, giving "Vaciar papelera…".
    FolderMenu(m, c.leading ? leading(m) : ui::Builder(), c.create ? calls.Fn("sub") : nullptr,
               c.rename ? calls.Fn("rename") : nullptr, calls.Fn("remove"), c.extra ? calls.Fn("empty") : nullptr,
               "Vaciar papelera");
    EXPECT_EQ(m.Outline(), c.want);
  }
}

TEST(ContextMenus, CopyItemsPutExactlyTheirText) {
  ui::Calls calls;
  ui::Menu person;
  PersonMenu(person, "ana@example.org", calls.Fn("write"), calls.Fn("mail"), calls.Fn("day"));
  EXPECT_EQ(person.Outline(), "Escribir mensaje\nVer sus correos\nVer por día\n-\nCopiar dirección\n");
  EXPECT_EQ(copied(person, "Copiar dirección"), "ana@example.org");

  // No callbacks at all: the copy items work from the texts alone. The subject holds "&", "<" and
  // ">" to show that nothing is escaped or stripped on its way to the clipboard.
  MessageMenuView v{.Sender = "luis@example.org", .Subject = "R&D: <cifras> de 2026"};
  ui::Menu message;
  MessageMenu(message, v);
  EXPECT_EQ(copied(message, "Copiar dirección del remitente"), "luis@example.org");
  EXPECT_EQ(copied(message, "Copiar asunto"), "R&D: <cifras> de 2026");

  ui::Menu thread;
  ThreadRefMenu(thread, "Viaje & hotel", calls.Fn("open"));
  EXPECT_EQ(thread.Outline(), "Abrir\nCopiar asunto\n");
  EXPECT_EQ(copied(thread, "Copiar asunto"), "Viaje & hotel");

  ui::Menu attachment;
  AttachmentMenu(attachment, "informe final.pdf", calls.Fn("open"), calls.Fn("save"), calls.Fn("show"));
  EXPECT_EQ(attachment.Outline(), "Abrir\nGuardar como…\nMostrar el mensaje\n-\nCopiar nombre\n");
  EXPECT_EQ(copied(attachment, "Copiar nombre"), "informe final.pdf");
  // Without its callback "Mostrar el mensaje" disappears, while "Abrir" and "Guardar como…" stay
  // even though theirs are empty too.
  EXPECT_EQ(outline([&](ui::Menu& m) { AttachmentMenu(m, "a.pdf", {}, {}, {}); }),
            "Abrir\nGuardar como…\n-\nCopiar nombre\n");

  ReaderMessageView r{.Sender = "eva@example.org"};
  ui::Menu reader;
  ReaderMessageMenu(reader, r);
  EXPECT_EQ(copied(reader, "Copiar dirección del remitente"), "eva@example.org");
}

}  // namespace
}  // namespace ostrel::render
