/*
 * Binds the mail section's keys to list, reader and composer actions, and holds the list
 * operations behind them. install registers the keys on the element being built, with one shared
 * condition that decides whether a key acts. Stepping and resetting change several signals inside
 * a batch. Whatever changes the search or its filters calls loadThreads afterwards, because
 * setting those signals is not what requests the new list here.
 */
#include "app/shell/shortcuts.h"

#include <QApplication>

#include "app/common/services.h"
#include "app/composer/composer.h"
#include "app/mail/actions.h"
#include "app/mail/mail_list.h"
#include "app/reader/reader.h"
#include "app/shell/main_window.h"
#include "app/shell/views/keys.h"
#include "app/shell/views/menu.h"
#include "ui/controls/overlays.h"
#include "ui/controls/shortcuts.h"

namespace ostrel::app {

Shortcuts::Shortcuts(Services& s, MailList& list, Reader& reader, MailActions& actions, Composers& composers)
    : s_(s), mail_(list), reader_(reader), actions_(actions), composers_(composers) {}

void Shortcuts::install() {
  singleKeyShortcuts();
  ui::Modal(mail_.list.helpOpen, render::ShortcutHelp(mail_.list.helpOpen));
}

bool Shortcuts::singleKeysApply() const {
  return s_.section.Peek() == Section::Mail && !mail_.list.helpOpen.Peek() &&
         !ui::TakesText(QApplication::focusWidget());
}

void Shortcuts::singleKeyShortcuts() {
  ui::Element* owner = ui::CurrentParent();
  // The keys belong to the element under construction; outside a build there is no owner and
  // nothing is registered.
  if (!owner) return;
  auto when = [this] { return singleKeysApply(); };
  auto key = [&](render::Keys k, std::function<void()> fn) {
    ui::Shortcut(*owner, k.Mods, k.Key, std::move(fn), when);
  };
  auto letter = [](char c, uint8_t mods = 0) { return render::Keys{mods, render::Letter(c)}; };
  auto action = [this](int code) { return [this, code] { actions_.actOnSelection(code); }; };
  key(letter('Z', ui::kModPrimary), [this] { actions_.undoLast(); });
  key(letter('J'), [this] { stepConversation(1); });
  key(letter('K'), [this] { stepConversation(-1); });
  key(letter('O'), [this] { mail_.openSelected(); });
  // A selected draft goes to the composer; the reader opens the selection only when
  // editSelectedDraft reports that it did nothing.
  key({0, ui::kKeyEnter}, [this] {
    if (!composers_.editSelectedDraft()) mail_.openSelected();
  });
  key(render::KeyArchive, action(ActArchive));
  key(render::KeyDelete, action(ActTrash));
  key(render::KeyDeleteForward, action(ActTrash));
  // Shift+3 and Shift+1 are where a US keyboard has # and !.
  key({ui::kModShift, ui::kKey0 + 3}, action(ActTrash));
  key({ui::kModShift, ui::kKey0 + 1}, action(ActJunk));
  key(letter('U'), action(ActMarkUnread));
  key(letter('U', ui::kModShift), action(ActMarkUnread));
  key(letter('I', ui::kModShift), action(ActMarkRead));
  // The selection is examined at the key press, not at registration, so the same key can star and
  // later unstar.
  key(render::KeyStar, [this] { actions_.actOnSelection(mail_.selection().unstarred ? ActStar : ActUnstar); });
  key(letter('R'), [this] { actions_.replyToOpen(1); });
  key(letter('A'), [this] { actions_.replyToOpen(2); });
  key(letter('F'), [this] { actions_.replyToOpen(3); });
  key(letter('C'), [this] { composers_.openComposer(ComposeKind::New); });
  key({0, ui::kKeySlash}, [this] { mail_.search.focus.Set(true); });
  key({ui::kModShift, ui::kKeySlash}, [this] {
    ui::Batch([&] {
      s_.section.Set(Section::Mail);
      mail_.list.helpOpen.Set(true);
    });
  });
  // Escape is bound by the same condition as the letters, so it does not reset the list while a
  // text field has the focus or the help is open.
  key({0, ui::kKeyEscape}, [this] { resetMail(); });
}

void Shortcuts::stepConversation(int step) {
  ThreadList& list = mail_.list;
  const std::vector<ListRow>& rows = list.rows.Peek();
  const int n = static_cast<int>(rows.size());
  int at = list.rowOfKey(list.lead.Peek());
  // A lead missing from the rows gives a negative index. Starting at n makes a backward step try
  // the last row first: with 5 rows, 5 - 1 = 4.
  if (at < 0 && step < 0) at = n;
  for (int i = at + step; i >= 0 && i < n; i += step) {
    const RowKey& k = rows[static_cast<size_t>(i)].Key;
    // Group headers cannot be selected, so the walk goes on in the same direction: from row 2 with
    // a header at 3, a step of 1 lands on 4. If only headers remain, the loop ends with lead and
    // selection untouched.
    if (!k.header.empty()) continue;
    ui::Batch([&] {
      list.lead.Set(k);
      list.selection.Assign({k});
    });
    if (auto* shown = list.list.data()) shown->ScrollTo(k, ui::ScrollAlign::Nearest);
    return;
  }
}

void Shortcuts::resetMail() {
  ThreadList& list = mail_.list;
  SearchState& search = mail_.search;
  ui::Batch([&] {
    list.selection.Clear();
    list.lead.Set(RowKey{});
    reader_.close();
    // The handle is emptied after use, so a second Escape does not cancel the same search again.
    if (search.cancel) {
      search.cancel();
      search.cancel = nullptr;
    }
    search.query.Set("");
    search.showSuggest.Set(false);
    search.filters.Set({});
    // Only the query is removed from the copied view; its other fields stay as they were.
    store::View v = s_.view.Peek();
    v.Query.clear();
    s_.view.Set(v);
  });
  // Runs after the batch, so the load starts from the emptied query and filters.
  mail_.loadThreads();
}

void Shortcuts::filterButton() {
  std::vector<std::string> labels(kQuickFilterLabels.begin(), kQuickFilterLabels.end());
  ui::Signal<std::array<bool, 4>> filters = mail_.search.filters;
  render::QuickFilters(
      appIcons()["list-filter"], labels, filters,
      [filters] {
        const auto& f = filters.Get();
        return f[0] || f[1] || f[2] || f[3];
      },
      [this, filters](int i) {
        // The filters toggle independently: pressing 1 turns {true, false, false, false} into
        // {true, true, false, false}.
        std::array<bool, 4> f = filters.Peek();
        f[static_cast<size_t>(i)] = !f[static_cast<size_t>(i)];
        filters.Set(f);
        mail_.loadThreads();
      },
      [this, filters] {
        filters.Set({});
        mail_.loadThreads();
      });
}

}  // namespace ostrel::app
