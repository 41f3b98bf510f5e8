/*
 * Sorts engine events by what they changed and refreshes no more than that calls for. Events
 * arrive on engine threads; the work on views and queries is handed to the UI thread through
 * update. Mail changes and stored bodies are gathered by two separate debounce timers, with the
 * body IDs collected in the Core under reloadMu. Sidebar data fills the shared signals and then
 * refreshes the side section on screen, at a limited rate.
 */
#include "app/shell/engine_events.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <utility>

#include "app/common/services.h"
#include "app/data/mail.h"
#include "app/mail/mail_list.h"
#include "app/panes/contacts_pane.h"
#include "app/panes/days_pane.h"
#include "app/panes/explore_pane.h"
#include "app/panes/gallery_pane.h"
#include "app/reader/reader.h"
#include "app/shell/links.h"
#include "app/shell/notify_new.h"
#include "engine/engine.h"

namespace ostrel::app {

EngineEvents::EngineEvents(Services& s, NewMailNotices& notices, EngineEventsParts parts)
    : s_(s), notices_(notices), parts_(parts) {}

void EngineEvents::onEngineEvent(const engine::Event& e) {
  const std::shared_ptr<Core>& core = s_.core();
  if (core->cancelled()) return;
  if (e.Embeddings) {
    s_.update([this] {
      if (s_.section.Peek() == Section::Explore) parts_.explore.loadStatus();
    });
    return;
  }
  // There is no return here: an event with new mail also goes on to the branches below, which
  // refresh the lists.
  if (!e.New.empty()) {
    s_.update([this, msgs = e.New] { notices_.notifyNew(msgs); });
  }
  if (e.UndoCompleted) {
    s_.update([this] { s_.invalidateMessageQueries(); });
    return;
  }
  if (e.Status && e.Bodies.empty() && !e.Messages && !e.Folders) {
    // An account's state changed, not its mail: the list and the sidebar's
    // counts stay as loaded.
    s_.update([this] { refreshStatus(); });
    return;
  }
  // Anything beyond plain bodies, or an event with no detail at all, takes the full reload. Only
  // an event that carries bodies alone reaches the narrower path below.
  if (e.Bodies.empty() || e.Messages || e.Folders || e.Status) {
    std::weak_ptr<Core> wc = core;
    core->schedule(&Core::reloadPending, &Core::reloadTimer, core->timings.Debounce, [wc, this] {
      if (auto c = wc.lock()) c->update([this] { s_.invalidateMessageQueries(); });
    });
    return;
  }
  {
    std::lock_guard l(core->reloadMu);
    // Inserted before schedule is called: a timer already pending then picks these IDs up, and if
    // it has just fired, schedule starts another for them.
    core->bodies.insert(e.Bodies.begin(), e.Bodies.end());
  }
  core->schedule(&Core::bodiesPending, &Core::bodiesTimer, core->timings.BodiesDebounce, [this] { reloadBodies(); });
}

// Runs on the timer's thread. The swap takes the collected IDs and leaves an empty set in one
// step, so bodies stored from now on belong to the next round.
void EngineEvents::reloadBodies() {
  std::set<int64_t> ids;
  {
    const std::shared_ptr<Core>& core = s_.core();
    std::lock_guard l(core->reloadMu);
    ids.swap(core->bodies);
  }
  s_.update([this, ids = std::move(ids)] {
    refreshStatus();
    if (showsAny(ids)) {
      invalidateMessageContent();
    } else {
      // Read untracked, so that this callback does not subscribe to the signals behind the current
      // mailbox.
      data::MailboxKey shown = ui::Untrack([this] { return parts_.list.currentMailbox(); });
      // The predicate picks what is dropped: pages other than the shown one. That page contains
      // none of these conversations, so it stays as loaded.
      s_.mailQueries.mailbox->InvalidateWhere([&](const data::MailboxKey& k) { return !data::OfPage(k, shown); });
      // The guard matters because an empty set means all conversations to dropConversations.
      if (!ids.empty()) dropConversations(ids);
    }
    if (s_.section.Peek() == Section::Attachments) refreshSection(Section::Attachments);
  });
}

void EngineEvents::refreshStatus() {
  s_.mailQueries.statusQuery->Invalidate(data::Empty{});
  request<data::Empty, std::map<int64_t, engine::Status>>(
      *s_.mailQueries.statusQuery, data::Empty{}, [this](const query::Result<std::map<int64_t, engine::Status>>& r) {
        // On an error the last known states stay on screen.
        if (!r.Err) s_.status.Set(*r.Data);
      });
}

bool EngineEvents::showsAny(const std::set<int64_t>& ids) {
  // The reader is asked first: its open conversation may be missing from the list's page.
  if (auto open = parts_.reader.openConversation(); open && ids.count(*open)) return true;
  // The list on screen: the page cached for the shown key, when loaded.
  query::Result<data::Mailbox> page =
      s_.mailQueries.mailbox->Request(ui::Untrack([this] { return parts_.list.currentMailbox(); }));
  for (const auto& t : page.Data->Threads)
    if (ids.count(t.Latest.ThreadID)) return true;
  return false;
}

void EngineEvents::dropConversations(const std::set<int64_t>& threads) {
  if (s_.opts.DropConversations) {
    s_.opts.DropConversations(threads);
  } else {
    parts_.reader.invalidateConversations(threads);
  }
}

void EngineEvents::reload() {
  s_.update([this] { s_.invalidateMessageQueries(); });
}

void EngineEvents::refreshSidebar() {
  // Until the sidebar view exists, the application asks for its data itself.
  request<data::Empty, data::Sidebar>(*s_.mailQueries.sidebarQuery, data::Empty{},
                                      [this](const query::Result<data::Sidebar>& r) {
                                        if (!r.Err) applySidebar(*r.Data);
                                      });
}

void EngineEvents::invalidateMessageContent() {
  s_.mailQueries.mailbox->InvalidateAll();
  s_.mailQueries.fragments->InvalidateAll();
  s_.mailQueries.conversation->InvalidateAll();
  dropStaleContent();
}

void EngineEvents::dropStaleContent() {
  // The empty set stands for every conversation.
  dropConversations({});
  parts_.search.refreshSuggestions();
  parts_.links.resolveThread();
}

void EngineEvents::applySidebar(const data::Sidebar& s) {
  // Batched, so that observers see accounts, folders and the rest change together and not half
  // updated.
  ui::Batch([&] {
    s_.accounts.Set(s.Accounts);
    s_.folders.Set(s.Folders);
    s_.tags.Set(s.Tags);
    s_.filters.Set(s.Filters);
    s_.outbox.Set(s.Outbox);
    s_.idents.Set(s.Identities);
    s_.status.Set(s.Status);
    s_.composerSenders.Set(s.ComposerSenders);
  });
  // Comes after the batch, so the waiting links open with the accounts and identities already set.
  // The flag makes this happen once.
  if (!sidebarLoaded) {
    sidebarLoaded = true;
    parts_.links.openWaitingLinks();
  }
  s_.notifyAccounts.Set(s.NotifyAccounts);
  refreshSection(s_.section.Peek());
}

// With a rate of 2 s and a last reload at 10.0, a call at 10.5 is deferred by 1.5 s to 12.0, and
// another at 11.0 does nothing since one is pending. A section without an entry reloads at once.
void EngineEvents::refreshSection(Section s) {
  if (s == Section::Mail) return;
  const base::Clock& clock = *s_.core()->timings.Clock;
  base::Clock::time_point now = clock.Now();
  auto it = sectionRefreshed.find(s);
  if (it != sectionRefreshed.end() && now - it->second < s_.core()->timings.SectionRate) {
    if (sectionPending[s]) return;
    sectionPending[s] = true;
    s_.after(s_.core()->timings.SectionRate - (now - it->second), [this, s] {
      // Cleared before the section check, so that a deferred reload dropped because the user moved
      // on does not block later ones.
      sectionPending[s] = false;
      if (s_.section.Peek() != s) return;
      // The time is read anew: the next interval counts from this reload, not from the call that
      // was deferred.
      sectionRefreshed[s] = s_.core()->timings.Clock->Now();
      reloadSection(s);
    });
    return;
  }
  sectionRefreshed[s] = now;
  reloadSection(s);
}

void EngineEvents::reloadSection(Section s) {
  switch (s) {
    case Section::Contacts: parts_.contacts.load(); break;
    case Section::Attachments: parts_.gallery.load(); break;
    case Section::Days: parts_.days.refresh(); break;
    // The remaining sections have nothing to load here.
    default: break;
  }
}

}  // namespace ostrel::app
