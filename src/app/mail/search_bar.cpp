#include "app/mail/search_bar.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "app/mail/views/search.h"
#include "app/shell/app.h"
#include "base/strings.h"
#include "ui/ui.h"

namespace ostrel::app {

using namespace std::chrono_literals;

std::string filteredQuery(const std::string& text, const std::array<bool, 4>& filters) {
  static const char* const terms[4] = {"is:unread", "is:starred", "has:attachment", "to:me"};
  bool any = std::any_of(filters.begin(), filters.end(), [](bool b) { return b; });
  if (!any) return std::string(base::TrimSpace(text));
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t bar = text.find(" | ", start);
    std::string alt(base::TrimSpace(
        std::string_view(text).substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
    for (int i = 0; i < 4; ++i)
      if (filters[i]) alt += std::string(" ") + terms[i];
    if (!out.empty() || start > 0) out += " | ";
    out += std::string(base::TrimSpace(alt));
    if (bar == std::string::npos) break;
    start = bar + 3;
  }
  return out;
}

std::pair<std::string, std::string> lastWord(const std::string& text) {
  if (text.empty() || text.back() == ' ') return {text, ""};
  size_t sp = text.rfind(' ');
  std::string head = sp == std::string::npos ? std::string() : text.substr(0, sp + 1);
  std::string word = sp == std::string::npos ? text : text.substr(sp + 1);
  for (std::string_view p : {"from:", "de:", "to:", "para:", "cc:"})
    if (base::HasPrefixFoldASCII(word, p)) return {head + word.substr(0, p.size()), word.substr(p.size())};
  if (word.find(':') != std::string::npos || word[0] == '-' || word[0] == '"') return {text, ""};
  return {head, word};
}

bool senderWord(const std::string& word, const std::string& email, const std::string& name) {
  if (word.empty() || word == "|" || word[0] == '-' || word.find_first_of(":\"") != std::string::npos) return false;
  const std::u32string w = base::ToUTF32(base::ToLower(word));
  const std::u32string all = base::ToUTF32(base::ToLower(name + " " + email));
  std::u32string part;
  auto begins = [&] { return part.size() >= w.size() && part.compare(0, w.size(), w) == 0; };
  for (char32_t c : all) {
    if (base::IsLetter(c) || base::IsNumber(c)) {
      part += c;
      continue;
    }
    if (begins()) return true;
    part.clear();
  }
  return begins();
}

std::string chooseSender(const std::string& text, const std::string& email, const std::string& name) {
  std::string head = lastWord(text).first;
  if (!head.empty() && head.back() == ':') return head + email + " ";
  std::vector<std::string> words;
  for (std::string_view f : base::Fields(head)) words.emplace_back(f);
  while (!words.empty() && senderWord(words.back(), email, name)) words.pop_back();
  std::string out;
  for (const std::string& w : words) out += w + " ";
  return out + "from:" + email + " ";
}

void App::installSearchBar() {
  mounts.searchBar = [this] { searchBar(); };
  seams.suggestionsShown = [this] { return search.showSuggest.Peek(); };
  seams.refreshSuggestions = [this] {
    if (search.refreshSuggestions) search.refreshSuggestions();
  };
}

void App::searchChanged() {
  ui::Batch([&] {
    search.showSuggest.Set(false);
    search.suggestQuery.Set("");
  });
  if (search.cancel) search.cancel();
  auto live = std::make_shared<bool>(true);
  search.cancel = [live] { *live = false; };
  after(120ms, [this, live] {
    if (!*live) return;
    commitSearch();
    search.suggestQuery.Set(search.query.Peek());
  });
}

void App::searchSubmitted() {
  ui::Batch([&] {
    search.showSuggest.Set(false);
    search.suggestQuery.Set("");
  });
  commitSearch();
}

void App::commitSearch() {
  if (search.cancel) {
    search.cancel();
    search.cancel = nullptr;
  }
  std::string q(base::TrimSpace(search.query.Peek()));
  store::View v = view.Peek();
  if (v.Query == q) return;
  v.Query = std::move(q);
  view.Set(std::move(v));
}

void App::searchFrom(const std::string& address) {
  std::string text = "from:" + address;
  ui::Batch([&] {
    section.Set(Section::Mail);
    search.query.Set(text);
    search.scope.Set(1);
    store::View v = view.Peek();
    v.Query = text;
    view.Set(v);
  });
  loadThreads();
}

namespace {

// Senders loaded for one key; query stays empty when nothing was asked.
struct SenderMatches {
  std::string query;
  std::vector<model::Sender> senders;
};

}  // namespace

ui::Getter<std::vector<model::Sender>> App::searchSuggestions() {
  // Only a text that rested unchanged asks for senders.
  ui::Getter<std::string> key = [this] {
    const std::string& s = search.suggestQuery.Get();
    return s == search.query.Get() ? s : std::string();
  };
  auto loaded = ui::MakeAsync<std::string, SenderMatches>(
      key, [data = mailQueries.mailData](const base::Context& ctx, const std::string& k) -> base::Result<SenderMatches> {
        SenderMatches m;
        std::string word = lastWord(k).second;
        if (base::RuneCount(word) < 2) return m;
        auto r = data->Suggestions(ctx, word);
        if (!r) return base::Fail(r.error());
        m.query = k;
        m.senders = std::move(*r);
        return m;
      });
  ui::Watch<bool>(
      [key, loaded] {
        const std::string k = key();
        const SenderMatches& m = loaded.Value();
        return !k.empty() && m.query == k && !m.senders.empty();
      },
      [this](const bool& open) { search.showSuggest.Set(open); });
  search.refreshSuggestions = [loaded] { loaded.Refresh(); };
  ui::OnCleanup([this] { search.refreshSuggestions = nullptr; });
  return [loaded] { return loaded.Value().senders; };
}

void App::searchBar() {
  render::SearchView v;
  v.Query = search.query;
  v.Focus = search.focus;
  v.Suggestions = [this] { return searchSuggestions(); };
  v.ShowSuggest = search.showSuggest;
  // With the results, not before them: the row would push the list down
  // and repaint it, then the results would repaint it again.
  v.Searching = [this] { return list.searched.Get(); };
  v.Scope = search.scope;
  v.Count = [this] { return static_cast<int>(list.total.Get()); };
  v.Milliseconds = [this] {
    PagePtr p = list.page.Get();
    if (!p) return int64_t{0};
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(p->mailbox->Took).count());
  };
  v.Changed = [this] { searchChanged(); };
  v.Submitted = [this] { searchSubmitted(); };
  v.Choose = [this](const model::Sender& s) {
    search.query.Set(chooseSender(search.query.Peek(), s.Email, s.Name));
    searchSubmitted();
  };
  v.Avatar = [this](const model::Sender& s) { images->senderAvatar(s.Name, s.Email, 28); };
  render::Search(v);
}

}  // namespace ostrel::app
