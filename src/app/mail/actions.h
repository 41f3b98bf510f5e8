// The thread and message actions with undo: their codes, the rules that
// need no application (where the selection goes next, which messages a star
// means, the view an action resolves messages in), the background half that
// runs them, and the feature that starts them and keeps the last undo.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/mail.h"
#include "app/mail/thread_list.h"
#include "base/error.h"
#include "engine/engine.h"
#include "engine/undo.h"
#include "store/records.h"

namespace ostrel::app {

struct Core;
struct Reader;
struct Undoable;
class Composers;
class MailActions;
class MailList;
class Services;

// The action codes menus, shortcuts, the selection panel and the reader
// toolbar pass.
enum Action : int {
  ActArchive = 0,     // to the account's "archive" folder
  ActTrash = 1,       // the engine's delete
  ActJunk = 2,        // to the "junk" folder
  ActStar = 3,        // set "flagged"
  ActUnstar = 4,      // clear "flagged"
  ActToggleRead = 5,  // "seen" on when any acted conversation has unread mail, else off
  ActMarkRead = 6,
  ActMarkUnread = 7,
};

// The conversation the selection moves to once the acted ones leave: the
// first conversation row not acted on below the first acted row, else the
// last one above it; 0 when every conversation is acted on. Headers and
// message rows are skipped.
int64_t nextAfter(const std::vector<ListRow>& rows, const std::set<int64_t>& acted);

// The latest message of each listed conversation named in threads, in
// list order; conversations not listed give nothing.
std::vector<int64_t> latestOf(const std::vector<store::ThreadSummary>& shown, const std::vector<int64_t>& threads);

// Whether a listed conversation named in threads has unread mail.
bool anyUnread(const std::vector<store::ThreadSummary>& shown, const std::vector<int64_t>& threads);

// The view an action resolves messages in: the current one, except the
// empty view (every folder) while all mail is searched with a text.
store::View actionView(const store::View& current, int scope);

// The undo notice's title of a move: "Archivado", "Movido a la papelera",
// "Marcado como no deseado".
std::string movedText(int action);

// The background half of an action: it holds only what is shared with
// the threads, and reaches the actions' undo through the UI queue.
struct ActionWork {
  std::shared_ptr<Core> core;
  std::shared_ptr<engine::Engine> eng;
  std::shared_ptr<data::Mail> mail;
  MailActions* actions = nullptr;  // touched only on the UI thread

  // The stored messages of the conversations within view (every message
  // for the empty view; the search text is not applied). A conversation
  // that cannot be read is logged and skipped.
  std::vector<int64_t> messageIDs(const std::vector<int64_t>& threads, const store::View& view) const;
  // One undoable flag change; its undo becomes the last undo, without a
  // notice. The engine's error.
  base::Status flagWithUndo(const std::vector<int64_t>& ids, std::string_view flag, bool on) const;
  // Archive, trash or junk; an undo with movements becomes the last undo
  // and the undo notice, else "Eliminado" is shown.
  base::Status move(const std::vector<int64_t>& ids, int action) const;
  // Makes the move's undo the last undo and the undo notice, titled what.
  void offerUndo(std::shared_ptr<engine::Undo> handle, std::string what) const;
};

// Refused before anything moves: messages of an account other than the
// folder's.
inline constexpr const char* kOtherAccount = "no se puede mover a una carpeta de otra cuenta";

// Archive, trash, junk, star and read state over the selection or given
// conversations, moves to a chosen folder, the undo of the last action and
// replies to the open message. UI thread only, but for the work it runs.
class MailActions {
 public:
  MailActions(Services& s, Reader& reader, MailList& list, Composers& composers);
  MailActions(const MailActions&) = delete;
  MailActions& operator=(const MailActions&) = delete;

  // The newest undoable action, until it is undone or replaced.
  std::shared_ptr<Undoable> lastUndo;

  // The background half, bound to these actions.
  ActionWork work();
  // The action on the selected conversations, then on the selected messages.
  void actOnSelection(int action);
  // Moves ("Mover") first move the selection past the conversations; the
  // trash hides them until its work ends. Star marks the latest message of
  // each, unstar and read state reach every message ("Destacar", "Marcar").
  void act(const std::vector<int64_t>& threads, int action);
  // Sets or clears a flag; with no ids, every message of threads in v.
  void flagThreads(std::string label, std::vector<int64_t> threads, std::vector<int64_t> ids, store::View v,
                   std::string flag, bool on);
  // Selects the conversation that follows the acted ones (nextAfter), or
  // nothing, and closes the reader.
  void advancePast(const std::vector<int64_t>& threads);
  // Moves conversations to a folder of their own account; one of another
  // account is refused before anything moves.
  void moveToFolder(const std::vector<int64_t>& threads, int64_t folderID, const std::string& label);
  // Undoes the record (none: the last one) once; shows "Deshecho" at once.
  void undoLast(std::shared_ptr<Undoable> record = nullptr);
  // The record becomes the last undo; offerUndo also makes it the undo bar.
  void keepUndo(std::shared_ptr<Undoable> record);
  void offerUndo(std::shared_ptr<Undoable> record);
  // A notice, as every notice, through the UI queue.
  void notice(std::string text);
  // Reply (1), reply to all (2) or forward (3) of the reader's active
  // message; nothing with several rows selected or nothing open.
  void replyToOpen(int kind);
  // Opens a composer of that kind answering m.
  void replyWith(int kind, const store::Message& m);

 private:
  Services& s_;
  Reader& reader_;
  MailList& list_;
  Composers& composers_;
};

}  // namespace ostrel::app
