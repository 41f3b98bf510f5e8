// The contact panel beside the reader: which people of the open
// conversation it offers, which one it presents, and that person's profile,
// loaded through the profiles endpoint and kept while the next one loads.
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

namespace ostrel::app {

class App;

// What the panel reads of the reader; installPanes points them at the
// reader (tests may set their own). Unset, they show no conversation.
struct ReaderSide {
  ui::Getter<int64_t> thread;                        // the open conversation, 0 for none
  ui::Getter<std::vector<store::Message>> messages;  // tracked, oldest first
  // The loaded body of a message of the open conversation (tracked); null
  // while it is not loaded.
  std::function<std::shared_ptr<const mime::Parsed>(int64_t messageID)> parsed;
  std::function<void(const store::Message&, std::shared_ptr<const mime::Parsed>)> unsubscribe;
};

struct ContextPane {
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

  void init();
  // Asks for the address's profile; the newest request wins.
  void load(App& app, const std::string& address);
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
