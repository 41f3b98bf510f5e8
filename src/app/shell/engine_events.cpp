#include <algorithm>

#include "app/shell/app.h"

namespace ostrel::app {

void App::onEngineEvent(const engine::Event& e) {
  if (core_->cancelled()) return;
  if (e.Embeddings) {
    update([this] {
      if (section.Peek() == Section::Explore && seams.reloadExploreStatus) seams.reloadExploreStatus();
    });
    return;
  }
  if (!e.New.empty()) {
    update([this, msgs = e.New] { notifyNew(msgs); });
  }
  if (e.UndoCompleted) {
    update([this] { invalidateMessageQueries(); });
    return;
  }
  if (e.Status && e.Bodies.empty() && !e.Messages && !e.Folders) {
    // An account's state changed, not its mail: the list and the sidebar's
    // counts stay as loaded.
    update([this] { refreshStatus(); });
    return;
  }
  if (e.Bodies.empty() || e.Messages || e.Folders || e.Status) {
    std::weak_ptr<Core> wc = core_;
    core_->schedule(&Core::reloadPending, &Core::reloadTimer, core_->timings.Debounce, [wc, this] {
      if (auto c = wc.lock()) c->update([this] { invalidateMessageQueries(); });
    });
    return;
  }
  {
    std::lock_guard l(core_->reloadMu);
    core_->bodies.insert(e.Bodies.begin(), e.Bodies.end());
  }
  core_->schedule(&Core::bodiesPending, &Core::bodiesTimer, core_->timings.BodiesDebounce, [this] { reloadBodies(); });
}

void App::reloadBodies() {
  std::set<int64_t> ids;
  {
    std::lock_guard l(core_->reloadMu);
    ids.swap(core_->bodies);
  }
  update([this, ids = std::move(ids)] {
    refreshStatus();
    if (showsAny(ids)) {
      invalidateMessageContent();
    } else {
      data::MailboxKey shown = ui::Untrack([this] { return currentMailbox(); });
      mailQueries.mailbox->InvalidateWhere([&](const data::MailboxKey& k) { return !data::OfPage(k, shown); });
      if (seams.invalidateConversations && !ids.empty()) seams.invalidateConversations(ids);
    }
    if (section.Peek() == Section::Attachments) refreshSection(Section::Attachments);
  });
}

void App::refreshStatus() {
  mailQueries.statusQuery->Invalidate(data::Empty{});
  request<data::Empty, std::map<int64_t, engine::Status>>(
      *mailQueries.statusQuery, data::Empty{}, [this](const query::Result<std::map<int64_t, engine::Status>>& r) {
        if (!r.Err) status.Set(*r.Data);
      });
}

bool App::showsAny(const std::set<int64_t>& ids) {
  if (seams.openConversation) {
    if (auto open = seams.openConversation(); open && ids.count(*open)) return true;
  }
  // The list on screen: the page cached for the shown key, when loaded.
  query::Result<data::Mailbox> page = mailQueries.mailbox->Request(ui::Untrack([this] { return currentMailbox(); }));
  for (const auto& t : page.Data->Threads)
    if (ids.count(t.Latest.ThreadID)) return true;
  return false;
}

void App::reload() {
  update([this] { invalidateMessageQueries(); });
}

void App::refreshSidebar() {
  // Until the sidebar view exists, the application asks for its data itself.
  request<data::Empty, data::Sidebar>(*mailQueries.sidebarQuery, data::Empty{},
                                      [this](const query::Result<data::Sidebar>& r) {
                                        if (!r.Err) applySidebar(*r.Data);
                                      });
}

void App::invalidateMessageContent() {
  mailQueries.mailbox->InvalidateAll();
  mailQueries.fragments->InvalidateAll();
  mailQueries.conversation->InvalidateAll();
  dropStaleContent();
}

void App::dropStaleContent() {
  if (seams.invalidateConversations) seams.invalidateConversations({});
  if (seams.suggestionsShown && seams.suggestionsShown() && seams.refreshSuggestions) seams.refreshSuggestions();
  if (seams.resolveThread) seams.resolveThread();
}

void App::applySidebar(const data::Sidebar& s) {
  ui::Batch([&] {
    accounts.Set(s.Accounts);
    folders.Set(s.Folders);
    tags.Set(s.Tags);
    filters.Set(s.Filters);
    outbox.Set(s.Outbox);
    idents.Set(s.Identities);
    status.Set(s.Status);
    composerSenders.Set(s.ComposerSenders);
  });
  if (!sidebarLoaded) {
    sidebarLoaded = true;
    std::vector<std::string> urls = std::move(pendingMailto);
    pendingMailto.clear();
    for (const auto& u : urls)
      if (seams.composeTo) seams.composeTo(u);
  }
  notifyAccounts.Set(s.NotifyAccounts);
  refreshSection(section.Peek());
}

void App::refreshSection(Section s) {
  if (s == Section::Mail) return;
  const base::Clock& clock = *core_->timings.Clock;
  base::Clock::time_point now = clock.Now();
  auto it = sectionRefreshed.find(s);
  if (it != sectionRefreshed.end() && now - it->second < core_->timings.SectionRate) {
    if (sectionPending[s]) return;
    sectionPending[s] = true;
    after(core_->timings.SectionRate - (now - it->second), [this, s] {
      sectionPending[s] = false;
      if (section.Peek() != s) return;
      sectionRefreshed[s] = core_->timings.Clock->Now();
      reloadSection(s);
    });
    return;
  }
  sectionRefreshed[s] = now;
  reloadSection(s);
}

void App::reloadSection(Section s) {
  const std::function<void()>* fn = nullptr;
  switch (s) {
    case Section::Contacts: fn = &seams.reloadContacts; break;
    case Section::Attachments: fn = &seams.reloadAttachments; break;
    case Section::Days: fn = &seams.reloadDays; break;
    default: return;
  }
  if (*fn) (*fn)();
}

}  // namespace ostrel::app
