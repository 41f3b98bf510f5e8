// The context panel beside the reader: one person of the open conversation,
// the strip of the conversation's other people, and the person's profile in
// three tabs (summary, history, files). A stateless builder over the props
// the application fills; every action goes back through a callback.
//
// Every text that comes from mail (names, addresses, subjects, file names,
// link titles and addresses, the "via" line, error texts) is plain text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/model/contact.h"
#include "ui/core/reactive.h"
#include "ui/core/style.h"
#include "ui/element.h"
#include "ui/menu.h"

namespace ostrel::render {

// The icon and colour of a file's kind.
struct FileLook {
  ui::Svg Icon;
  ui::ColorRef Color;
};

using ProfilePtr = std::shared_ptr<const model::Profile>;

struct ContextView {
  float Width = 300;
  ui::Getter<int64_t> Thread;  // the conversation open in the reader
  ui::Getter<model::Person> Person;  // an empty address: nobody
  ui::Getter<std::vector<model::Person>> People;  // senders first, Wrote set for them
  ui::Signal<ProfilePtr> Profile;  // null until one is loaded
  ui::Signal<bool> Loading;
  ui::Signal<bool> Failed;
  std::string Error;  // shown when no profile could be loaded
  ui::Signal<int> Tab;  // 0 summary, 1 history, 2 files
  ui::Signal<bool> AllLinks;
  ui::Getter<std::string> Via;
  ui::Getter<bool> HasMoreHistory;
  ui::Getter<bool> CanUnsubscribe;
  ui::Svg ComposeIcon;
  ui::Svg SearchIcon;
  ui::Svg CopyIcon;
  ui::Svg LinkIcon;
  std::function<void(const std::string&)> Choose;
  std::function<void(const std::string&)> OpenDays;
  std::function<void(const std::string&)> Gallery;
  std::function<void(const std::string&)> Compose;
  std::function<void(const std::string&)> Search;
  std::function<void(int64_t)> OpenThread;
  std::function<void(int)> OpenFile;
  std::function<void()> Copied;
  std::function<void()> Unsubscribe;
  std::function<void(const std::string&)> OpenURL;
  std::function<void(const model::Person&, float)> Avatar;
  std::function<void(ui::Menu&, const model::Person&)> PersonMenu;
  std::function<void(ui::Menu&, int64_t, const std::string&)> ThreadMenu;
  std::function<void(ui::Menu&, int)> FileMenu;
  std::function<FileLook(const std::string& name, const std::string& contentType)> FileKind;

  // The people strip: chips (keys "person-<address>") and the "+N" button
  // (key "people-more") whose menu lists the rest.
  void contextPeople() const;
  // The header of the presented person: avatar, name, address, domain link
  // (key "domain") and the tool buttons "ctx-write", "ctx-search", "ctx-copy".
  void contextIdentity(const model::Person& p) const;
  // The tabs of a present profile, or the empty-profile text.
  void contextProfile(const model::Profile& p) const;

  // Summary sections.
  void contextRelation(const model::Profile& p) const;
  void contextRecent(const model::Profile& p) const;
  void contextFiles(const model::Profile& p) const;
  void contextLinks(const model::Profile& p) const;
  void contextColleagues(const model::Profile& p) const;
  void contextLink(const model::ContactLink& l) const;
  // One file row: compact (size at the end) or full (date line below).
  void contextFile(bool full, const model::ContactFile& f) const;

  // The history tab (list key "history") and the files tab (list key "files").
  void contextHistory(const model::Profile& p) const;
  void contextAllFiles(const model::Profile& p) const;

  bool opensThread(int64_t id) const;
};

// The panel: a divider and the column of width v.Width.
ui::Element& Context(const ContextView& v);

// A titled section of the summary.
ui::Element& contextSection(const std::string& title, const ui::Builder& body);
// A label and its value on one line.
ui::Element& contextStat(const std::string& label, const std::string& value);
// Twelve bars (keys "bar-0" to "bar-11") over the month axis.
ui::Element& activityChart(const model::Profile& p);

// Whether a link may be opened outside: http and https only.
bool OpensOutside(const std::string& url);
// Whether a domain is plain enough to build a link to it.
bool PlainDomain(const std::string& domain);

// The keys of the history list, one per row: "header:<text>" for a heading,
// "h-<id>" for a conversation's first row and "h-<id>.<n>" for its n-th
// further one.
std::vector<std::string> HistoryKeys(const std::vector<model::ContactThread>& rows);

}  // namespace ostrel::render
