// The context menus of mail items, filled as data into the toolkit's menu
// records. Labels from mail or the user stay plain text ("&" is kept).
// Copy items put exactly their text on the clipboard when clicked.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/core/reactive.h"
#include "ui/menu.h"

namespace ostrel::render {

// Appends an ordinary item whose click runs action.
void MenuItem(ui::Menu& menu, std::string label, std::function<void()> action);

struct MessageCommands {
  std::function<void()> Reply;
  std::function<void()> ReplyAll;
  std::function<void()> Forward;
  std::function<void()> EditDraft;  // a draft's: "Editar el borrador" goes first
  // "Responder", "Responder a todos", "Reenviar", after "Editar el borrador" for a draft.
  void draw(ui::Menu& menu) const;
};

struct MessageMenuView {
  bool Seen = false;
  bool Flagged = false;
  std::string Sender;  // the sender's address
  std::string Subject;
  std::function<void()> Open, EditDraft, Reply, ReplyAll, Forward, Read, Star, Archive, Junk, Delete;
};

struct ReaderMessageView {
  MessageCommands Commands;
  bool Seen = false;
  bool Flagged = false;
  std::string Sender;  // the sender's address
  std::function<void()> Read, Star, Archive, Junk, Delete, Print, Source, Save;
  // The further actions of a message in the reader.
  void draw(ui::Menu& menu) const;
};

struct RecipientMenuEntry {
  std::string Label;
  std::function<void(ui::Menu&)> Menu;  // fills the entry's submenu
};

struct TagChoice {
  std::string Label;
  bool On = false;  // the items carry the tag
  std::function<void()> Toggle;
};

void PersonMenu(ui::Menu& menu, const std::string& address, std::function<void()> write, std::function<void()> showMail,
                std::function<void()> showByDay);
void MessageMenu(ui::Menu& menu, const MessageMenuView& v);
void ThreadRefMenu(ui::Menu& menu, const std::string& subject, std::function<void()> open);
// showMessage may be absent (attachments of an open message).
void AttachmentMenu(ui::Menu& menu, const std::string& fileName, std::function<void()> open,
                    std::function<void()> saveAs, std::function<void()> showMessage);
void RecipientsMenu(ui::Menu& menu, const std::vector<RecipientMenuEntry>& entries,
                    ui::Getter<std::string> allAddresses);
void ReaderMessageMenu(ui::Menu& menu, const ReaderMessageView& v);
// The selection's menu, also used for one message of an expanded
// conversation (single, without submenus). Without a tags builder neither
// "Etiquetas" nor "Mover a" is added; without a move builder "Mover a" is
// left out; with canMove false it is shown disabled.
void SelectionMenu(ui::Menu& menu, const MessageCommands& commands, bool unread, bool starred, bool single,
                   std::function<void()> read, std::function<void()> star, std::function<void()> archive,
                   std::function<void()> junk, std::function<void()> del, const std::function<void(ui::Menu&)>& tags,
                   const std::function<void(ui::Menu&)>& move, bool canMove = true);
void TagMenu(ui::Menu& menu, const std::vector<TagChoice>& tags, std::function<void()> newTag);
// leading appends the caller's own items first (always run).
void AccountMenu(ui::Menu& menu, const ui::Builder& leading, std::function<void()> createFolder,
                 std::function<void()> syncNow, std::function<void()> edit, std::function<void()> remove);
void SavedViewMenu(ui::Menu& menu, const std::string& editLabel, const std::string& deleteLabel,
                   const ui::Builder& leading, std::function<void()> edit, std::function<void()> remove);
// Every builder and action may be absent except remove, shown only with rename.
void FolderMenu(ui::Menu& menu, const ui::Builder& leading, std::function<void()> createSubfolder,
                std::function<void()> rename, std::function<void()> remove, std::function<void()> extra,
                const std::string& extraLabel);
void EditorMenu(ui::Menu& menu, const std::vector<std::string>& suggestions,
                const std::function<void(const std::string&)>& replace, std::function<void()> copy,
                std::function<void()> cut, std::function<void()> paste, std::function<void()> undo,
                std::function<void()> redo, std::function<void()> selectAll);

}  // namespace ostrel::render
