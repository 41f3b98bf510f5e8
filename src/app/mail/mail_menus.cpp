#include "app/mail/mail_menus.h"

#include <algorithm>

#include "app/mail/actions.h"
#include "app/mail/roles.h"
#include "app/mail/selection.h"
#include "app/mail/views/context_menus.h"
#include "app/reader/attachments.h"
#include "app/reader/reader_tools.h"
#include "app/panes/days_pane.h"
#include "app/shell/app.h"
#include "app/composer/composer.h"
#include "store/store.h"

namespace ostrel::app {

mime::Part partOf(std::string name, std::string contentType, std::string bytes) {
  mime::Part p;
  p.Filename = std::move(name);
  p.ContentType = std::move(contentType);
  p.Size = static_cast<int64_t>(bytes.size());
  p.Data = std::move(bytes);
  return p;
}

void App::installMenus() {
  seams.threadMenu = [this](ui::Menu& m, const store::ThreadSummary& t) { threadMenu(m, t); };
  seams.moveMenu = [this](ui::Menu& m, const std::vector<int64_t>& threads, int64_t account, int64_t current) {
    moveMenu(m, threads, account, current);
  };
  seams.markAllRead = [this](const store::View& v) { markAllRead(v); };
  seams.filterButton = [this] { filterButton(); };
}

void App::threadMenu(ui::Menu& menu, const store::ThreadSummary& t) {
  const int64_t clicked = t.Latest.ThreadID;
  std::vector<int64_t> acted = ui::Untrack([&] { return selectedThreads(); });
  if (std::find(acted.begin(), acted.end(), clicked) == acted.end()) acted = {clicked};
  std::vector<int64_t> owners;
  for (const auto& s : list.threads.Peek())
    if (std::find(acted.begin(), acted.end(), s.Latest.ThreadID) != acted.end()) owners.push_back(s.Latest.AccountID);
  // As in the selection panel: a move cannot cross accounts.
  const bool oneAccount = sameAccount(owners, t.Latest.AccountID);

  render::MessageCommands commands;
  const store::Message latest = t.Latest;
  commands.Reply = [this, latest] { composers->composeFor(ComposeKind::Reply, latest); };
  commands.ReplyAll = [this, latest] { composers->composeFor(ComposeKind::ReplyAll, latest); };
  commands.Forward = [this, latest] { composers->composeFor(ComposeKind::Forward, latest); };
  commands.EditDraft = composers->editDraftCommand(latest);
  auto on = [this, acted](int action) { return [this, acted, action] { act(acted, action); }; };
  const bool unread = t.Unread > 0;
  render::SelectionMenu(
      menu, commands, unread, t.Flagged, false, on(unread ? ActMarkRead : ActMarkUnread),
      on(t.Flagged ? ActUnstar : ActStar), on(ActArchive), on(ActJunk), on(ActTrash),
      [this, acted, tags = t.Tags](ui::Menu& m) { tools->threadTagMenu(m, acted, tags); },
      [this, acted, account = latest.AccountID, folder = latest.FolderID](ui::Menu& m) {
        moveMenu(m, acted, account, folder);
      },
      oneAccount);
}

void App::moveMenu(ui::Menu& menu, const std::vector<int64_t>& threads, int64_t accountID, int64_t currentFolder) {
  const auto& all = folders.Peek();
  auto it = all.find(accountID);
  if (it == all.end()) return;
  for (const store::Folder& f : it->second) {
    if (f.NoSelect || f.ID == currentFolder || f.Role == store::RoleImportant) continue;
    std::string label = folderLabel(f);
    menu.Item(label, [this, threads, id = f.ID, label] { moveToFolder(threads, id, label); });
  }
}

void App::personMenu(ui::Menu& menu, const std::string&, const std::string& email) {
  render::PersonMenu(
      menu, email, [this, email] { composeTo(email); }, [this, email] { searchFrom(email); },
      [this, email] { days->openDays(email); });
}

void App::messageMenu(ui::Menu& menu, const store::Message& m) {
  render::MessageMenuView v;
  v.Seen = m.Seen;
  v.Flagged = m.Flagged;
  v.Sender = m.From.Email;
  v.Subject = m.Subject;
  v.Open = [this, thread = m.ThreadID] { showThread(thread); };
  v.Reply = [this, m] { composers->composeFor(ComposeKind::Reply, m); };
  v.ReplyAll = [this, m] { composers->composeFor(ComposeKind::ReplyAll, m); };
  v.Forward = [this, m] { composers->composeFor(ComposeKind::Forward, m); };
  v.EditDraft = composers->editDraftCommand(m);
  v.Read = [this, id = m.ID, seen = m.Seen] { toggleMessageFlag(id, "seen", seen, "Marcar"); };
  v.Star = [this, id = m.ID, flagged = m.Flagged] { toggleMessageFlag(id, "flagged", flagged, "Destacar"); };
  v.Archive = [this, id = m.ID] { moveMessage(id, ActArchive); };
  v.Junk = [this, id = m.ID] { moveMessage(id, ActJunk); };
  v.Delete = [this, id = m.ID] { moveMessage(id, ActTrash); };
  render::MessageMenu(menu, v);
}

void App::toggleMessageFlag(int64_t id, const std::string& flag, bool current, const std::string& label) {
  ActionWork w = actionWork();
  runInOrder(label, mutate([w, id, flag, on = !current] { return w.flagWithUndo({id}, flag, on); }));
}

void App::moveMessage(int64_t id, int action) {
  ActionWork w = actionWork();
  run("Mover", mutate([w, id, action] { return w.move({id}, action); }));
}

void App::threadRefMenu(ui::Menu& menu, int64_t thread, const std::string& subject) {
  render::ThreadRefMenu(menu, subject, [this, thread] { showThread(thread); });
}

void App::storedAttachmentMenu(ui::Menu& menu, const store::AttachmentInfo& a) {
  render::AttachmentMenu(
      menu, a.Filename, [this, a] { openStoredAttachment(a); }, [this, a] { saveStoredAttachment(a); },
      [this, thread = a.ThreadID] { showThread(thread); });
}

void App::saveStoredAttachment(store::AttachmentInfo a) {
  std::shared_ptr<data::Mail> mail = mailQueries.mailData;
  run("Guardar adjunto", [mail, core = core_, self = this, a = std::move(a)]() -> base::Status {
    if (!mail) return base::Fail(base::Error("no mail data"));
    auto got = mail->Attachment(a.MessageID, a.PartID);
    if (!got) return base::Fail(got.error());
    mime::Part p = partOf(std::move(got->Filename), a.ContentType, std::move(got->Data));
    core->update([self, p = std::move(p)] { self->attachments->saveAttachment(p); });
    return {};
  });
}

void App::partAttachmentMenu(ui::Menu& menu, const mime::Part& part) {
  render::AttachmentMenu(
      menu, part.Filename, [this, part] { attachments->openAttachment(part); },
      [this, part] { attachments->saveAttachment(part); }, nullptr);
}

void App::markAllRead(const store::View& v) {
  runInOrder("Marcar todo como leído", mutate([core = core_, eng = eng, self = this, v]() -> base::Status {
        auto ids = core->store->UnreadMessageIDs(v);
        if (!ids) return base::Fail(ids.error());
        if (ids->empty()) {
          core->update([self] { self->toast("No hay correos sin leer"); });
          return {};
        }
        auto undo = eng->SetFlagWithUndo(*ids, "seen", true);
        if (!undo) return base::Fail(undo.error());
        if (!*undo) return {};
        core->update([self, fn = std::move(*undo)] {
          auto u = std::make_shared<Undoable>();
          u->what = "Marcado todo como leído";
          u->run = fn;
          u->flags = true;
          self->lastUndo = u;
          self->dialogs.undoable.Set(u);
        });
        return {};
      }));
}

void App::markAllReadItem(ui::Menu& menu, const store::View& v) {
  menu.Item("Marcar todo como leído", [this, v] { markAllRead(v); });
}

void App::recipientsMenu(ui::Menu& menu, const store::Message& m) {
  std::vector<render::RecipientMenuEntry> entries;
  std::string all;
  for (const auto* field : {&m.To, &m.Cc})
    for (const mime::Address& a : *field) {
      entries.push_back({a.Name.empty() ? a.Email : a.Name,
                         [this, name = a.Name, email = a.Email](ui::Menu& sub) { personMenu(sub, name, email); }});
      all += (all.empty() ? "" : ", ") + a.Editable();
    }
  render::RecipientsMenu(menu, entries, [all] { return all; });
}

void App::openStoredAttachment(store::AttachmentInfo a) {
  std::shared_ptr<data::Mail> mail = mailQueries.mailData;
  run("Abrir adjunto", [mail, open = attachments->partOpener(), a = std::move(a)]() -> base::Status {
    if (!mail) return base::Fail(base::Error("no mail data"));
    auto got = mail->Attachment(a.MessageID, a.PartID);
    if (!got) return base::Fail(got.error());
    return open(partOf(std::move(got->Filename), a.ContentType, std::move(got->Data)));
  });
}

}  // namespace ostrel::app
