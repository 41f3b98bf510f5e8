#include "app/shell/shortcuts.h"

#include <QApplication>

#include "app/mail/actions.h"
#include "app/shell/app.h"
#include "app/composer/composer.h"
#include "app/shell/views/keys.h"
#include "app/shell/views/menu.h"
#include "ui/controls/overlays.h"
#include "ui/controls/shortcuts.h"

namespace ostrel::app {

void App::shortcuts() {
  singleKeyShortcuts();
  ui::Modal(list.helpOpen, render::ShortcutHelp(list.helpOpen));
}

bool App::singleKeysApply() const {
  return section.Peek() == Section::Mail && !list.helpOpen.Peek() && !ui::TakesText(QApplication::focusWidget());
}

void App::singleKeyShortcuts() {
  ui::Element* owner = ui::CurrentParent();
  if (!owner) return;
  auto when = [this] { return singleKeysApply(); };
  auto key = [&](render::Keys k, std::function<void()> fn) { ui::Shortcut(*owner, k.Mods, k.Key, std::move(fn), when); };
  auto letter = [](char c, uint8_t mods = 0) { return render::Keys{mods, render::Letter(c)}; };
  auto action = [this](int code) { return [this, code] { actOnSelection(code); }; };
  key(letter('Z', ui::kModPrimary), [this] { undoLast(); });
  key(letter('J'), [this] { stepConversation(1); });
  key(letter('K'), [this] { stepConversation(-1); });
  key(letter('O'), [this] { openSelected(); });
  key({0, ui::kKeyEnter}, [this] {
    if (!composers->editSelectedDraft()) openSelected();
  });
  key(render::KeyArchive, action(ActArchive));
  key(render::KeyDelete, action(ActTrash));
  key(render::KeyDeleteForward, action(ActTrash));
  key({ui::kModShift, ui::kKey0 + 3}, action(ActTrash));
  key({ui::kModShift, ui::kKey0 + 1}, action(ActJunk));
  key(letter('U'), action(ActMarkUnread));
  key(letter('U', ui::kModShift), action(ActMarkUnread));
  key(letter('I', ui::kModShift), action(ActMarkRead));
  key(render::KeyStar, [this] { actOnSelection(selection().unstarred ? ActStar : ActUnstar); });
  key(letter('R'), [this] { replyToOpen(1); });
  key(letter('A'), [this] { replyToOpen(2); });
  key(letter('F'), [this] { replyToOpen(3); });
  key(letter('C'), [this] { composers->openComposer(ComposeKind::New); });
  key({0, ui::kKeySlash}, [this] { search.focus.Set(true); });
  key({ui::kModShift, ui::kKeySlash}, [this] {
    ui::Batch([&] {
      section.Set(Section::Mail);
      list.helpOpen.Set(true);
    });
  });
  key({0, ui::kKeyEscape}, [this] { resetMail(); });
}

void App::stepConversation(int step) {
  const std::vector<ListRow>& rows = list.rows.Peek();
  const int n = static_cast<int>(rows.size());
  int at = list.rowOfKey(list.lead.Peek());
  if (at < 0 && step < 0) at = n;
  for (int i = at + step; i >= 0 && i < n; i += step) {
    const RowKey& k = rows[static_cast<size_t>(i)].Key;
    if (!k.header.empty()) continue;
    ui::Batch([&] {
      list.lead.Set(k);
      list.selection.Assign({k});
    });
    if (auto* shown = list.list.data()) shown->ScrollTo(k, ui::ScrollAlign::Nearest);
    return;
  }
}

void App::resetMail() {
  ui::Batch([&] {
    list.selection.Clear();
    list.lead.Set(RowKey{});
    reader.close();
    if (search.cancel) {
      search.cancel();
      search.cancel = nullptr;
    }
    search.query.Set("");
    search.showSuggest.Set(false);
    search.filters.Set({});
    store::View v = view.Peek();
    v.Query.clear();
    view.Set(v);
  });
  loadThreads();
}

void App::filterButton() {
  std::vector<std::string> labels(kQuickFilterLabels.begin(), kQuickFilterLabels.end());
  ui::Signal<std::array<bool, 4>> filters = search.filters;
  render::QuickFilters(
      appIcons()["list-filter"], labels, filters,
      [filters] {
        const auto& f = filters.Get();
        return f[0] || f[1] || f[2] || f[3];
      },
      [this, filters](int i) {
        std::array<bool, 4> f = filters.Peek();
        f[static_cast<size_t>(i)] = !f[static_cast<size_t>(i)];
        filters.Set(f);
        loadThreads();
      },
      [this, filters] {
        filters.Set({});
        loadThreads();
      });
}

}  // namespace ostrel::app
