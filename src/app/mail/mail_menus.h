// The context menus of mail items (conversation rows, people, messages,
// references to conversations, attachments, recipients, mailboxes) and what
// they share with the sections that open stored attachments. The items
// capture copies of what was clicked when the menu is built.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mime/parse.h"
#include "store/records.h"

namespace ostrel::ui {
class Menu;
}
namespace ostrel::render {
struct MessageCommands;
}

namespace ostrel::app {

class Attachments;
class Composers;
class Links;
class MailActions;
class MailList;
class MailMenusHost;
class SearchBar;
class Services;

// A message part made from a stored attachment: that file name, content
// type and bytes, the size counted from them; no part or content ID, not
// inline.
mime::Part partOf(std::string name, std::string contentType, std::string bytes);

// Reply, reply to all and forward of m in a new composer, and "Editar el
// borrador" when m is a draft: the answers every menu of a message offers.
render::MessageCommands answerCommands(Composers& composers, const store::Message& m);

class MailMenus {
 public:
  MailMenus(Services& s, MailActions& actions, Attachments& attachments, MailList& list, Composers& composers,
            Links& links, SearchBar& search, MailMenusHost& host);
  MailMenus(const MailMenus&) = delete;
  MailMenus& operator=(const MailMenus&) = delete;

  // A conversation row's menu: it acts on the selected conversations when
  // the clicked one is among them, else on it alone; read and star follow
  // the clicked one. "Mover a" is disabled when they span two accounts.
  void threadMenu(ui::Menu& menu, const store::ThreadSummary& t);
  // The account's folders in stored order, less those that cannot be
  // selected, the current one and "important"; labelled by role name.
  void moveMenu(ui::Menu& menu, const std::vector<int64_t>& threads, int64_t accountID, int64_t currentFolder);
  // "Escribir mensaje", "Ver sus correos", "Ver por día" and the copy, for email.
  void personMenu(ui::Menu& menu, const std::string& name, const std::string& email);
  // One message: open, replies, read and star, archive, junk, delete.
  void messageMenu(ui::Menu& menu, const store::Message& m);
  // Sets flag to !current on the one message, undoable without a notice.
  void toggleMessageFlag(int64_t id, const std::string& flag, bool current, const std::string& label);
  // Archive, trash or junk of one message ("Mover"), with the move's notice.
  void moveMessage(int64_t id, int action);
  void threadRefMenu(ui::Menu& menu, int64_t thread, const std::string& subject);
  void storedAttachmentMenu(ui::Menu& menu, const store::AttachmentInfo& a);
  // "Guardar adjunto": the bytes from the view data, then the save dialog.
  void saveStoredAttachment(store::AttachmentInfo a);
  // An attachment of the open message: open and save, no "Mostrar el mensaje".
  void partAttachmentMenu(ui::Menu& menu, const mime::Part& part);
  // "Marcar todo como leído": the view's unread messages and their unread
  // copies in the account; "No hay correos sin leer" when none, else undoable.
  void markAllRead(const store::View& v);
  void markAllReadItem(ui::Menu& menu, const store::View& v);
  // One submenu per To and Cc recipient (the person's menu), and "Copiar
  // todas las direcciones" from two on.
  void recipientsMenu(ui::Menu& menu, const store::Message& m);
  // "Abrir adjunto" for an attachment the store lists: its bytes from the
  // view data, then written and opened as an open message's part.
  void openStoredAttachment(store::AttachmentInfo a);

 private:
  Services& s_;
  MailActions& actions_;
  Attachments& attachments_;
  MailList& list_;
  Composers& composers_;
  Links& links_;
  SearchBar& search_;
  MailMenusHost& host_;
};

}  // namespace ostrel::app
