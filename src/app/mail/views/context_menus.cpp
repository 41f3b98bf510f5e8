/*
 * Fills a caller's ui::Menu with labelled items, checks, submenus and separators, so the order of
 * the statements is the order of the entries. Click items mostly go through MenuItem, which
 * accepts an empty callback. MessageCommands::draw supplies the reply block that the list, reader
 * and selection menus share. Nothing is kept between calls: flags such as Seen or unread are read
 * once, while the menu is being filled, and choose the label then.
 */
#include "app/mail/views/context_menus.h"

#include <string>
#include <utility>

#include "app/shell/views/keys.h"
#include "ui/clipboard.h"

namespace ostrel::render {

namespace {

using Fn = std::function<void()>;

// An item that puts exactly text on the clipboard.
void copyItem(ui::Menu& menu, std::string label, std::string text) {
  MenuItem(menu, std::move(label), [text = std::move(text)] { ui::CopyText(text); });
}

}  // namespace

// An empty action still gives a visible item, whose click does nothing; calling an empty
// std::function directly would throw std::bad_function_call. A caller that wants the item to be
// absent has to test its callback first, as AttachmentMenu does with showMessage.
void MenuItem(ui::Menu& menu, std::string label, Fn action) {
  menu.Item(std::move(label), [action = std::move(action)] {
    if (action) action();
  });
}

void MessageCommands::draw(ui::Menu& menu) const {
  if (EditDraft) {
    MenuItem(menu, "Editar el borrador", EditDraft);
    menu.Separator();
  }
  MenuItem(menu, "Responder", Reply);
  MenuItem(menu, "Responder a todos", ReplyAll);
  MenuItem(menu, "Reenviar", Forward);
}

void PersonMenu(ui::Menu& menu, const std::string& address, Fn write, Fn showMail, Fn showByDay) {
  MenuItem(menu, "Escribir mensaje", std::move(write));
  MenuItem(menu, "Ver sus correos", std::move(showMail));
  MenuItem(menu, "Ver por día", std::move(showByDay));
  menu.Separator();
  copyItem(menu, "Copiar dirección", address);
}

void MessageMenu(ui::Menu& menu, const MessageMenuView& v) {
  MenuItem(menu, "Abrir", v.Open);
  menu.Separator();
  // Aggregate initialisation follows the field order of MessageCommands. All four fields have the
  // same type, so a swapped pair would still compile and bind a label to the wrong action.
  MessageCommands{v.Reply, v.ReplyAll, v.Forward, v.EditDraft}.draw(menu);
  menu.Separator();
  // The label names what the click will do, not the present state: Seen == true gives "Marcar como
  // no leído". One callback, Read, serves both directions, and Star does the same for the flag.
  MenuItem(menu, v.Seen ? "Marcar como no leído" : "Marcar como leído", v.Read);
  MenuItem(menu, v.Flagged ? "Quitar destacado" : "Destacar", v.Star);
  menu.Separator();
  MenuItem(menu, "Archivar", v.Archive);
  MenuItem(menu, "No deseado", v.Junk);
  MenuItem(menu, "Eliminar", v.Delete);
  menu.Separator();
  copyItem(menu, "Copiar dirección del remitente", v.Sender);
  copyItem(menu, "Copiar asunto", v.Subject);
}

void ThreadRefMenu(ui::Menu& menu, const std::string& subject, Fn open) {
  MenuItem(menu, "Abrir", std::move(open));
  copyItem(menu, "Copiar asunto", subject);
}

void AttachmentMenu(ui::Menu& menu, const std::string& fileName, Fn open, Fn saveAs, Fn showMessage) {
  MenuItem(menu, "Abrir", std::move(open));
  MenuItem(menu, "Guardar como…", std::move(saveAs));
  if (showMessage) MenuItem(menu, "Mostrar el mensaje", std::move(showMessage));
  menu.Separator();
  copyItem(menu, "Copiar nombre", fileName);
}

void RecipientsMenu(ui::Menu& menu, const std::vector<RecipientMenuEntry>& entries,
                    ui::Getter<std::string> allAddresses) {
  for (const RecipientMenuEntry& e : entries)
    menu.Submenu(e.Label, [&e](ui::Menu& sub) {
      // An entry without a fill function keeps its labelled submenu, which then stays empty.
      if (e.Menu) e.Menu(sub);
    });
  // With no entry or a single one there is no "all" to copy. Returning before the separator also
  // keeps the menu from ending in a rule.
  if (entries.size() < 2) return;
  menu.Separator();
  // The getter is kept and called on the click, so the text copied is the one it gives at that
  // moment, not when the menu was filled.
  MenuItem(menu, "Copiar todas las direcciones", [all = std::move(allAddresses)] {
    if (all) ui::CopyText(all());
  });
}

// The method is const, so each callback is copied into its item and the same view can be drawn
// again.
void ReaderMessageView::draw(ui::Menu& menu) const {
  Commands.draw(menu);
  menu.Separator();
  MenuItem(menu, Seen ? "Marcar como no leído" : "Marcar como leído", Read);
  MenuItem(menu, Flagged ? "Quitar destacado" : "Destacar mensaje", Star);
  menu.Separator();
  MenuItem(menu, "Archivar mensaje", Archive);
  MenuItem(menu, "No deseado", Junk);
  MenuItem(menu, "Eliminar mensaje", Delete);
  menu.Separator();
  MenuItem(menu, "Imprimir…", Print);
  copyItem(menu, "Copiar dirección del remitente", Sender);
  MenuItem(menu, "Ver código fuente", Source);
  MenuItem(menu, "Guardar como .eml…", Save);
}

void ReaderMessageMenu(ui::Menu& menu, const ReaderMessageView& v) { v.draw(menu); }

void SelectionMenu(ui::Menu& menu, const MessageCommands& commands, bool unread, bool starred, bool single, Fn read,
                   Fn star, Fn archive, Fn junk, Fn del, const std::function<void(ui::Menu&)>& tags,
                   const std::function<void(ui::Menu&)>& move, bool canMove) {
  commands.draw(menu);
  menu.Separator();
  // unread has the opposite sense to Seen in MessageMenu: true here gives "Marcar como leído".
  MenuItem(menu, unread ? "Marcar como leído" : "Marcar como no leído", std::move(read));
  MenuItem(menu, starred ? "Quitar destacado" : "Destacar", std::move(star));
  if (tags) {
    menu.Submenu("Etiquetas", tags);
    // Without a move builder the item is left out rather than calling nothing.
    if (move) menu.Submenu("Mover a", move, canMove);
  }
  menu.Separator();
  // MenuItem has no parameter for a key text, so archive and delete call menu.Item themselves. run
  // gives their callbacks the same guard against an empty function.
  auto run = [](Fn fn) {
    return [fn = std::move(fn)] {
      if (fn) fn();
    };
  };
  menu.Item(single ? "Archivar mensaje" : "Archivar", run(std::move(archive)), KeyArchive.Text());
  MenuItem(menu, "No deseado", std::move(junk));
  menu.Item(single ? "Eliminar mensaje" : "Eliminar", run(std::move(del)), KeyDelete.Text());
}

void TagMenu(ui::Menu& menu, const std::vector<TagChoice>& tags, Fn newTag) {
  for (const TagChoice& t : tags)
    menu.Check(t.Label, t.On, [toggle = t.Toggle] {
      if (toggle) toggle();
    });
  // The rule only divides the checks from "Nueva etiqueta…"; without tags that item would
  // otherwise come under a leading separator.
  if (!tags.empty()) menu.Separator();
  MenuItem(menu, "Nueva etiqueta…", std::move(newTag));
}

void AccountMenu(ui::Menu& menu, const ui::Builder& leading, Fn createFolder, Fn syncNow, Fn edit, Fn remove) {
  // leading takes no menu argument, so the caller's builder must already be bound to the menu it
  // appends to.
  if (leading) leading();
  menu.Separator();
  MenuItem(menu, "Crear carpeta…", std::move(createFolder));
  MenuItem(menu, "Sincronizar ahora", std::move(syncNow));
  MenuItem(menu, "Editar cuenta…", std::move(edit));
  menu.Separator();
  MenuItem(menu, "Eliminar cuenta…", std::move(remove));
}

void SavedViewMenu(ui::Menu& menu, const std::string& editLabel, const std::string& deleteLabel,
                   const ui::Builder& leading, Fn edit, Fn remove) {
  if (leading) leading();
  menu.Separator();
  MenuItem(menu, editLabel, std::move(edit));
  MenuItem(menu, deleteLabel, std::move(remove));
}

void FolderMenu(ui::Menu& menu, const ui::Builder& leading, Fn createSubfolder, Fn rename, Fn remove, Fn extra,
                const std::string& extraLabel) {
  if (leading) {
    leading();
    menu.Separator();
  }
  if (createSubfolder) MenuItem(menu, "Crear subcarpeta…", std::move(createSubfolder));
  if (rename) {
    MenuItem(menu, "Renombrar o mover…", std::move(rename));
    MenuItem(menu, "Eliminar carpeta…", std::move(remove));
  }
  // The ellipsis is added here, so extraLabel must come without one: "Vaciar" is shown as
  // "Vaciar…".
  if (extra) MenuItem(menu, extraLabel + "…", std::move(extra));
}

void EditorMenu(ui::Menu& menu, const std::vector<std::string>& suggestions,
                const std::function<void(const std::string&)>& replace, Fn copy, Fn cut, Fn paste, Fn undo, Fn redo,
                Fn selectAll) {
  // Each item copies both replace and its suggestion, so a click needs neither the vector nor the
  // caller's function to be alive still. With no suggestions the menu starts at "Copiar".
  for (const std::string& s : suggestions)
    MenuItem(menu, s, [replace, s] {
      if (replace) replace(s);
    });
  MenuItem(menu, "Copiar", std::move(copy));
  MenuItem(menu, "Cortar", std::move(cut));
  MenuItem(menu, "Pegar", std::move(paste));
  MenuItem(menu, "Deshacer", std::move(undo));
  MenuItem(menu, "Rehacer", std::move(redo));
  MenuItem(menu, "Seleccionar todo", std::move(selectAll));
}

}  // namespace ostrel::render
