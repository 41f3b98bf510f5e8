/*
 * Builds the context menus of mail items and carries out what is chosen in them. Building a menu
 * copies what its items need (IDs, flags, addresses) into closures and hands these to the render
 * functions or straight to the menu; nothing is written to the mail until a closure runs.
 * Conversation rows act through the mail actions, single messages through the work object those
 * actions supply, and stored attachments are read by background work that holds its own share of
 * the mail data. Notices, undo offers and the save dialog come back through the core's update
 * queue. The closures point at the collaborators without owning them, so these must outlive an
 * open menu.
 */
#include "app/mail/mail_menus.h"

#include <algorithm>

#include "app/common/services.h"
#include "app/composer/composer.h"
#include "app/mail/actions.h"
#include "app/mail/mail_list.h"
#include "app/mail/mail_menus_host.h"
#include "app/mail/roles.h"
#include "app/mail/selection.h"
#include "app/mail/views/context_menus.h"
#include "app/reader/attachments.h"
#include "app/shell/links.h"
#include "app/shell/dialogs.h"
#include "store/store.h"

namespace ostrel::app {

mime::Part partOf(std::string name, std::string contentType, std::string bytes) {
  mime::Part p;
  p.Filename = std::move(name);
  p.ContentType = std::move(contentType);
  // Counted before the next line moves the bytes away: 2048 bytes give a Size of 2048, while a
  // moved-from string promises no particular length.
  p.Size = static_cast<int64_t>(bytes.size());
  p.Data = std::move(bytes);
  return p;
}

// Each closure holds its own copy of m, so an answer still has its message after the row it came
// from is gone; composers is held by reference.
render::MessageCommands answerCommands(Composers& composers, const store::Message& m) {
  render::MessageCommands c;
  c.Reply = [&composers, m] { composers.composeWith(ComposeKind::Reply, nullptr, m); };
  c.ReplyAll = [&composers, m] { composers.composeWith(ComposeKind::ReplyAll, nullptr, m); };
  c.Forward = [&composers, m] { composers.composeWith(ComposeKind::Forward, nullptr, m); };
  c.EditDraft = composers.editDraftCommand(m);
  return c;
}

MailMenus::MailMenus(Services& s, MailActions& actions, Attachments& attachments, MailList& list, Composers& composers,
                     Links& links, SearchBar& search, MailMenusHost& host)
    : s_(s),
      actions_(actions),
      attachments_(attachments),
      list_(list),
      composers_(composers),
      links_(links),
      search_(search),
      host_(host) {}

void MailMenus::threadMenu(ui::Menu& menu, const store::ThreadSummary& t) {
  const int64_t clicked = t.Latest.ThreadID;
  // Read untracked, so building the menu does not subscribe to the selection. With 4 and 9
  // selected, a click on 9 acts on both and a click on 5 acts on 5 alone; the selection itself is
  // not changed.
  std::vector<int64_t> acted = ui::Untrack([&] { return list_.selectedThreads(); });
  if (std::find(acted.begin(), acted.end(), clicked) == acted.end()) acted = {clicked};
  // Only conversations still in the list contribute an account here, so a selected one that has
  // left it adds none. The clicked conversation's account is passed separately below.
  std::vector<int64_t> owners;
  for (const auto& s : list_.list.threads.Peek())
    if (std::find(acted.begin(), acted.end(), s.Latest.ThreadID) != acted.end()) owners.push_back(s.Latest.AccountID);
  // As in the selection panel: a move cannot cross accounts.
  const bool oneAccount = sameAccount(owners, t.Latest.AccountID);

  const render::MessageCommands commands = answerCommands(composers_, t.Latest);
  // Makes the handler of one action code. The inner closure copies acted, because it runs after
  // this method has returned.
  auto on = [this, acted](int action) { return [this, acted, action] { actions_.act(acted, action); }; };
  // The clicked conversation sets the direction for the whole group: with 2 unread messages in it,
  // the item sends ActMarkRead to every acted conversation, even to those already read.
  const bool unread = t.Unread > 0;
  render::SelectionMenu(
      menu, commands, unread, t.Flagged, false, on(unread ? ActMarkRead : ActMarkUnread),
      on(t.Flagged ? ActUnstar : ActStar), on(ActArchive), on(ActJunk), on(ActTrash),
      [this, acted, tags = t.Tags](ui::Menu& m) { host_.tagMenu(m, acted, tags); },
      [this, acted, account = t.Latest.AccountID, folder = t.Latest.FolderID](ui::Menu& m) {
        // Account and left-out folder are those of the clicked conversation's latest message, also
        // when several conversations are moved.
        moveMenu(m, acted, account, folder);
      },
      oneAccount);
}

void MailMenus::moveMenu(ui::Menu& menu, const std::vector<int64_t>& threads, int64_t accountID,
                         int64_t currentFolder) {
  const auto& all = s_.folders.Peek();
  auto it = all.find(accountID);
  // An account with no entry in the folder map leaves the menu without items.
  if (it == all.end()) return;
  for (const store::Folder& f : it->second) {
    if (f.NoSelect || f.ID == currentFolder || f.Role == store::RoleImportant) continue;
    std::string label = folderLabel(f);
    // The ID and label are copied instead of the folder, whose reference belongs to a list that
    // may be replaced while the menu is open.
    menu.Item(label, [this, threads, id = f.ID, label] { actions_.moveToFolder(threads, id, label); });
  }
}

void MailMenus::personMenu(ui::Menu& menu, const std::string&, const std::string& email) {
  render::PersonMenu(
      menu, email, [this, email] { links_.composeTo(email); }, [this, email] { search_.searchFrom(email); },
      [this, email] { host_.daysOf(email); });
}

void MailMenus::messageMenu(ui::Menu& menu, const store::Message& m) {
  render::MessageMenuView v;
  v.Seen = m.Seen;
  v.Flagged = m.Flagged;
  v.Sender = m.From.Email;
  v.Subject = m.Subject;
  v.Open = [this, thread = m.ThreadID] { links_.showThread(thread); };
  render::MessageCommands answers = answerCommands(composers_, m);
  v.Reply = std::move(answers.Reply);
  v.ReplyAll = std::move(answers.ReplyAll);
  v.Forward = std::move(answers.Forward);
  v.EditDraft = std::move(answers.EditDraft);
  // The flag's state is fixed when the menu is built. Choosing the item on a message that was
  // unread then sets seen to true, even if it has been read meanwhile, instead of flipping it
  // back.
  v.Read = [this, id = m.ID, seen = m.Seen] { toggleMessageFlag(id, "seen", seen, "Marcar"); };
  v.Star = [this, id = m.ID, flagged = m.Flagged] { toggleMessageFlag(id, "flagged", flagged, "Destacar"); };
  v.Archive = [this, id = m.ID] { moveMessage(id, ActArchive); };
  v.Junk = [this, id = m.ID] { moveMessage(id, ActJunk); };
  v.Delete = [this, id = m.ID] { moveMessage(id, ActTrash); };
  render::MessageMenu(menu, v);
}

void MailMenus::toggleMessageFlag(int64_t id, const std::string& flag, bool current, const std::string& label) {
  // The work object is taken here and copied into the closure, so the background run does not
  // reach into actions_. Running in order keeps two quick changes of a flag from landing the wrong
  // way round.
  ActionWork w = actions_.work();
  s_.runInOrder(label, s_.mutate([w, id, flag, on = !current] { return w.flagWithUndo({id}, flag, on); }));
}

void MailMenus::moveMessage(int64_t id, int action) {
  ActionWork w = actions_.work();
  s_.run("Mover", s_.mutate([w, id, action] { return w.move({id}, action); }));
}

void MailMenus::threadRefMenu(ui::Menu& menu, int64_t thread, const std::string& subject) {
  render::ThreadRefMenu(menu, subject, [this, thread] { links_.showThread(thread); });
}

void MailMenus::storedAttachmentMenu(ui::Menu& menu, const store::AttachmentInfo& a) {
  render::AttachmentMenu(
      menu, a.Filename, [this, a] { openStoredAttachment(a); }, [this, a] { saveStoredAttachment(a); },
      [this, thread = a.ThreadID] { links_.showThread(thread); });
}

void MailMenus::saveStoredAttachment(store::AttachmentInfo a) {
  // The work holds its own reference, so the mail data lives until the read ends. A null pointer
  // ends as a failed status.
  std::shared_ptr<data::Mail> mail = s_.mailQueries.mailData;
  s_.run("Guardar adjunto", [mail, core = s_.core(), att = &attachments_, a = std::move(a)]() -> base::Status {
    if (!mail) return base::Fail(base::Error("no mail data"));
    auto got = mail->Attachment(a.MessageID, a.PartID);
    if (!got) return base::Fail(got.error());
    // The file name and bytes come from the fetched attachment, the content type from the listed
    // record.
    mime::Part p = partOf(std::move(got->Filename), a.ContentType, std::move(got->Data));
    // Saving shows a dialog, so it goes back to the UI thread; only the read happens in the
    // background.
    core->update([att, p = std::move(p)] { att->saveAttachment(p); });
    return {};
  });
}

void MailMenus::partAttachmentMenu(ui::Menu& menu, const mime::Part& part) {
  render::AttachmentMenu(
      menu, part.Filename, [this, part] { attachments_.openAttachment(part); },
      [this, part] { attachments_.saveAttachment(part); }, nullptr);
}

void MailMenus::markAllRead(const store::View& v) {
  s_.runInOrder("Marcar todo como leído",
                s_.mutate([core = s_.core(), eng = s_.eng, a = &actions_, v]() -> base::Status {
                  // The unread messages are looked up when the run's turn comes, not at the click,
                  // so earlier flag changes in the queue are already counted.
                  auto ids = core->store->UnreadMessageIDs(v);
                  if (!ids) return base::Fail(ids.error());
                  if (ids->empty()) {
                    core->update([a] { a->notice("No hay correos sin leer"); });
                    return {};
                  }
                  auto undo = eng->SetFlagWithUndo(*ids, "seen", true);
                  if (!undo) return base::Fail(undo.error());
                  // An empty undo function leaves nothing to take back, so the run succeeds
                  // without offering one.
                  if (!*undo) return {};
                  core->update([a, fn = std::move(*undo)] {
                    auto u = std::make_shared<Undoable>();
                    u->what = "Marcado todo como leído";
                    u->run = fn;
                    u->flags = true;
                    a->offerUndo(u);
                  });
                  return {};
                }));
}

void MailMenus::markAllReadItem(ui::Menu& menu, const store::View& v) {
  menu.Item("Marcar todo como leído", [this, v] { markAllRead(v); });
}

void MailMenus::recipientsMenu(ui::Menu& menu, const store::Message& m) {
  std::vector<render::RecipientMenuEntry> entries;
  std::string all;
  // To comes before Cc and nothing is merged: an address present in both fields gets two entries
  // and is copied twice.
  for (const auto* field : {&m.To, &m.Cc})
    for (const mime::Address& a : *field) {
      entries.push_back({a.Name.empty() ? a.Email : a.Name,
                         [this, name = a.Name, email = a.Email](ui::Menu& sub) { personMenu(sub, name, email); }});
      // The separator stays empty until all has text, so recipients A and B give "A, B" with no
      // leading comma.
      all += (all.empty() ? "" : ", ") + a.Editable();
    }
  render::RecipientsMenu(menu, entries, [all] { return all; });
}

void MailMenus::openStoredAttachment(store::AttachmentInfo a) {
  std::shared_ptr<data::Mail> mail = s_.mailQueries.mailData;
  // The opener is fetched before the work starts and is then called inside it. Unlike saving,
  // opening does not pass through the update queue, and its status becomes the run's own.
  s_.run("Abrir adjunto", [mail, open = attachments_.partOpener(), a = std::move(a)]() -> base::Status {
    if (!mail) return base::Fail(base::Error("no mail data"));
    auto got = mail->Attachment(a.MessageID, a.PartID);
    if (!got) return base::Fail(got.error());
    return open(partOf(std::move(got->Filename), a.ContentType, std::move(got->Data)));
  });
}

}  // namespace ostrel::app
