// What the engine's events set going on the UI thread: new-mail notices,
// the mail queries dropped (at once, or debounced while mail streams in),
// the bodies just stored reloaded where they show, the accounts' states;
// and the sidebar data with the side sections' rate-limited reloads that
// follow it. UI thread, but for onEngineEvent.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "app/common/section.h"
#include "base/clock.h"

namespace ostrel::data {
struct Sidebar;
}  // namespace ostrel::data
namespace ostrel::engine {
struct Event;
}

namespace ostrel::app {

class AttachmentsPane;
class ContactsPane;
class DaysPane;
class ExplorePane;
class Links;
class MailList;
class NewMailNotices;
class ReaderColumn;
class SearchBar;
class Services;

// The features the events reach, all built before them.
struct EngineEventsParts {
  MailList& list;
  SearchBar& search;
  Links& links;
  ReaderColumn& reader;
  ContactsPane& contacts;
  AttachmentsPane& gallery;
  DaysPane& days;
  ExplorePane& explore;
};

class EngineEvents {
 public:
  EngineEvents(Services& s, NewMailNotices& notices, EngineEventsParts parts);

  // The engine's event sink; engine threads. Nothing once shutdown began.
  void onEngineEvent(const engine::Event& e);
  // The bodies stored since the last call: the content reloads where the
  // reader or the list shows one of their conversations, else only their
  // cached copies and the pages not shown go.
  void reloadBodies();
  // Asks the engine for the accounts' states and shows them when they come.
  void refreshStatus();
  // The reader or the list on screen shows one of these conversations.
  bool showsAny(const std::set<int64_t>& conversations);
  // The mail queries dropped, on the UI thread.
  void reload();
  // The sidebar data in the shared state; the first one opens the links
  // that waited; then the section shown refreshes.
  void applySidebar(const data::Sidebar& s);
  // Reloads a side section at most once per the section rate: a call
  // within it is deferred to its end (once), and dropped when the section
  // no longer shows then. Nothing for the mail section.
  void refreshSection(Section s);
  void reloadSection(Section s);
  // The mail queries' content answers dropped, then dropStaleContent.
  void invalidateMessageContent();
  // What the reader, the search's suggestions and a conversation the list
  // waits for hold of the mail is asked again.
  void dropStaleContent();
  // Asks for the sidebar data and applies it when it comes.
  void refreshSidebar();

  // Set by the first sidebar data.
  bool sidebarLoaded = false;
  std::map<Section, base::Clock::time_point> sectionRefreshed;
  std::map<Section, bool> sectionPending;

 private:
  // Marks the reader's cached conversations of these threads stale (all
  // when the set is empty); to the options' DropConversations when set (tests).
  void dropConversations(const std::set<int64_t>& threads);

  Services& s_;
  NewMailNotices& notices_;
  EngineEventsParts parts_;
};

}  // namespace ostrel::app
