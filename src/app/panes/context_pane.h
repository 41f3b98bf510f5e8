// The contact panel beside the reader (and beside a contact of the contacts
// section): which people of the open conversation it offers, which one it
// presents, and that person's profile, loaded through the profiles endpoint
// and kept while the next one loads; the panel's view and its commands.
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/profile.h"
#include "app/model/contact.h"
#include "mime/parse.h"
#include "store/records.h"
#include "store/records_extra.h"
#include "ui/core/reactive.h"
#include "ui/element.h"

namespace ostrel::app {

class AttachmentsPane;
class DaysPane;
class ImageCache;
class Links;
class MailMenus;
class Preferences;
class SearchBar;
class Services;

// What the panel reads of the reader; the application points them at the
// reader (tests may set their own). Unset, they show no conversation.
struct ReaderSide {
  ui::Getter<int64_t> thread;                        // the open conversation, 0 for none
  ui::Getter<std::vector<store::Message>> messages;  // tracked, oldest first
  // The loaded body of a message of the open conversation (tracked); null
  // while it is not loaded.
  std::function<std::shared_ptr<const mime::Parsed>(int64_t messageID)> parsed;
  std::function<void(const store::Message&, std::shared_ptr<const mime::Parsed>)> unsubscribe;
};

// The features the panel calls; all built before it.
struct ContextPaneParts {
  Links& links;               // a conversation shown, a composer to an address
  SearchBar& search;          // all mail from a person
  MailMenus& menus;           // the people's, conversations' and files' menus
  ImageCache& images;         // the people's pictures
  Preferences& prefs;         // the panel on or off
  DaysPane& days;             // a person's mail by day
  AttachmentsPane& gallery;   // a person's files
};

class ContextPane {
 public:
  // width: the panel's, as the reader lays it out.
  ContextPane(Services& s, ContextPaneParts parts, ReaderSide reader, float width);

  ui::Signal<std::string> chosen;
  ui::Signal<std::shared_ptr<const store::ContactProfile>> profile;
  ui::Signal<std::shared_ptr<const model::Profile>> view;
  ui::Signal<bool> loading;
  ui::Signal<bool> failed;
  ui::Signal<int> tab;
  ui::Signal<bool> allLinks;
  std::string email;
  std::vector<store::Message> messages;
  ReaderSide reader;

  // Asks for the address's profile; the newest request wins.
  void load(const std::string& address);
  // The panel beside the reader; built by the reader's side slot.
  ui::Element& contextView();
  // The panel for the first of people (or the one chosen among them when
  // it stands beside the reader, which also links it to the conversation).
  ui::Element& personPanel(ui::Getter<std::vector<model::Person>> people, bool besideReader);
  // The menu command: the panel on or off.
  void ToggleContext();
  // Whether the address is an account's or one of its identities', ignoring case.
  bool mine(std::string_view address) const;
  // A composer to the address.
  void composeAddress(const std::string& address);

 private:
  Services& s_;
  ContextPaneParts parts_;
  float width_;
};

// The watch's key: the wanted address and the conversation at that moment.
struct ContextLoadKey {
  std::string email;
  std::vector<store::Message> messages;
  bool operator==(const ContextLoadKey&) const = default;
};

// The conversation's people: senders from the newest message back, then
// each message's To and Cc from the newest back; each address once (by its
// lower case), none of the user's own and none empty.
std::vector<model::Person> contextPeopleOf(const std::vector<store::Message>& messages,
                                           const std::function<bool(std::string_view)>& mine);
// The person wanted: the chosen one (from the list when it is there, else by
// address alone), or the first of the list, or nobody.
model::Person contextWanted(const std::vector<model::Person>& people, const std::string& chosen);
// What the panel presents: the profile's person while it belongs to another
// address than the wanted one, or when the wanted one has no name.
model::Person contextPerson(const model::Person& wanted, const model::Profile* shown);

// "Por " and the addresses of the profile's accounts that still exist, when
// there is more than one account; else empty.
std::string contextVia(const model::Profile* shown, const std::vector<store::Account>& accounts);

}  // namespace ostrel::app
