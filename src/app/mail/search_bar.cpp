// The search field above the thread list: the commit of its text into the
// view, the quick filters' terms, and the sender suggestions.
#include "app/mail/search_bar.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "app/mail/views/search.h"
#include "app/accounts/avatars.h"
#include "app/common/services.h"
#include "app/mail/mail_list.h"
#include "base/strings.h"
#include "ui/ui.h"

namespace ostrel::app {

using namespace std::chrono_literals;

// The terms go into each alternative because "|" separates whole alternatives: "a | b" with the
// unread filter becomes "a is:unread | b is:unread". Added once at the end, the term would sit in
// the last alternative alone.
std::string filteredQuery(const std::string& text, const std::array<bool, 4>& filters) {
  static const char* const terms[4] = {"is:unread", "is:starred", "has:attachment", "to:me"};
  bool any = std::any_of(filters.begin(), filters.end(), [](bool b) { return b; });
  if (!any) return std::string(base::TrimSpace(text));
  std::string out;
  size_t start = 0;
  for (;;) {
    // For "a | b" the bar is found at 1, so the next alternative starts at 4; no further bar makes
    // this pass the last.
    size_t bar = text.find(" | ", start);
    std::string alt(base::TrimSpace(
        std::string_view(text).substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
    for (int i = 0; i < 4; ++i)
      if (filters[i]) alt += std::string(" ") + terms[i];
    if (!out.empty() || start > 0) out += " | ";
    // An empty alternative keeps just the filters' terms, and the trim removes the space in front
    // of them. An empty text therefore gives the bare terms, which searchesText compares against.
    out += std::string(base::TrimSpace(alt));
    if (bar == std::string::npos) break;
    start = bar + 3;
  }
  return out;
}

// With the unread filter on, "is:unread" counts as no text while "factura is:unread" does. Without
// filters the comparison is with an empty string.
bool searchesText(const std::string& query, const std::array<bool, 4>& filters) {
  std::string trimmed(base::TrimSpace(query));
  return !trimmed.empty() && trimmed != filteredQuery("", filters);
}

// "hola ana" splits into "hola " and "ana"; "hola from:an" into "hola from:" and "an". When there
// is no word to complete, the whole text comes back as the head, so head plus word equals the
// input in each case.
std::pair<std::string, std::string> lastWord(const std::string& text) {
  if (text.empty() || text.back() == ' ') return {text, ""};
  size_t sp = text.rfind(' ');
  std::string head = sp == std::string::npos ? std::string() : text.substr(0, sp + 1);
  std::string word = sp == std::string::npos ? text : text.substr(sp + 1);
  for (std::string_view p : {"from:", "de:", "to:", "para:", "cc:"})
    if (base::HasPrefixFoldASCII(word, p)) return {head + word.substr(0, p.size()), word.substr(p.size())};
  // The word has at least one character here, as a text that is empty or ends in a space returned
  // above; reading word[0] relies on that.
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
  // The last part ends with the text and not with a separator, so it is tested here.
  return begins();
}

// For the sender Ana López, "informe ana lo" gives "informe from:<address> ": lastWord drops "lo",
// then the loop drops "ana" because it begins a part of the name, and stops at "informe". The
// trailing space ends the term, so the next character typed starts a new word.
std::string chooseSender(const std::string& text, const std::string& email, const std::string& name) {
  std::string head = lastWord(text).first;
  // With an operator being typed, as in "to:an", the head already ends in "to:" and just needs the
  // address.
  if (!head.empty() && head.back() == ':') return head + email + " ";
  std::vector<std::string> words;
  for (std::string_view f : base::Fields(head)) words.emplace_back(f);
  while (!words.empty() && senderWord(words.back(), email, name)) words.pop_back();
  std::string out;
  for (const std::string& w : words) out += w + " ";
  return out + "from:" + email + " ";
}

void SearchBar::searchChanged() {
  // Emptying suggestQuery also empties the key of searchSuggestions, so senders loaded for the
  // earlier text can't reopen the popover.
  ui::Batch([&] {
    search_.showSuggest.Set(false);
    search_.suggestQuery.Set("");
  });
  if (search_.cancel) search_.cancel();
  // Each edit has its own flag. The delayed call still runs after a cancel, but finds its flag
  // false and returns.
  auto live = std::make_shared<bool>(true);
  search_.cancel = [live] { *live = false; };
  s_.after(120ms, [this, live] {
    if (!*live) return;
    commitSearch();
    // Set after the pause, when the field's text has rested; this is what lets searchSuggestions
    // ask for senders.
    search_.suggestQuery.Set(search_.query.Peek());
  });
}

void SearchBar::searchSubmitted() {
  ui::Batch([&] {
    search_.showSuggest.Set(false);
    search_.suggestQuery.Set("");
  });
  // This also cancels the delayed commit, which would otherwise set suggestQuery and could open
  // the popover after Enter.
  commitSearch();
}

void SearchBar::commitSearch() {
  if (search_.cancel) {
    search_.cancel();
    search_.cancel = nullptr;
  }
  std::string q(base::TrimSpace(search_.query.Peek()));
  store::View v = s_.view.Peek();
  // An unchanged query leaves the view untouched, so adding a space at the end of the text starts
  // no new search.
  if (v.Query == q) return;
  v.Query = std::move(q);
  s_.view.Set(std::move(v));
}

void SearchBar::searchFrom(const std::string& address) {
  std::string text = "from:" + address;
  // The field and the view's query get the same text, so a later commitSearch finds nothing to
  // change.
  ui::Batch([&] {
    s_.section.Set(Section::Mail);
    search_.query.Set(text);
    search_.scope.Set(1);
    store::View v = s_.view.Peek();
    v.Query = text;
    s_.view.Set(v);
  });
  mail_.loadThreads();
}

SearchBar::SearchBar(Services& s, MailList& mail, ImageCache& images)
    : s_(s), mail_(mail), search_(mail.search), images_(images) {}

namespace {

// Senders loaded for one key; query stays empty when nothing was asked.
struct SenderMatches {
  std::string query;
  std::vector<model::Sender> senders;
};

}  // namespace

ui::Getter<std::vector<model::Sender>> SearchBar::searchSuggestions() {
  // Only a text that rested unchanged asks for senders.
  ui::Getter<std::string> key = [this] {
    const std::string& s = search_.suggestQuery.Get();
    return s == search_.query.Get() ? s : std::string();
  };
  auto loaded = ui::MakeAsync<std::string, SenderMatches>(
      key, [data = s_.mailQueries.mailData](const base::Context& ctx, const std::string& k) -> base::Result<SenderMatches> {
        SenderMatches m;
        std::string word = lastWord(k).second;
        // Under two characters nothing is asked; the empty query in the result keeps the popover
        // closed.
        if (base::RuneCount(word) < 2) return m;
        auto r = data->Suggestions(ctx, word);
        if (!r) return base::Fail(r.error());
        // Marks which text these senders belong to, so the watch below can tell them from senders
        // loaded for an earlier text.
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
      [this](const bool& open) { search_.showSuggest.Set(open); });
  reloadSenders_ = [loaded] { loaded.Refresh(); };
  // The reload belongs to this build of the popover and must not be called once that is gone.
  ui::OnCleanup([this] { reloadSenders_ = nullptr; });
  return [loaded] { return loaded.Value().senders; };
}

void SearchBar::refreshSuggestions() {
  if (search_.showSuggest.Peek() && reloadSenders_) reloadSenders_();
}

void SearchBar::build() {
  render::SearchView v;
  v.Query = search_.query;
  v.Focus = search_.focus;
  v.Suggestions = [this] { return searchSuggestions(); };
  v.ShowSuggest = search_.showSuggest;
  // With the results, not before them: the row would push the list down
  // and repaint it, then the results would repaint it again.
  v.Searching = [this] { return mail_.list.searched.Get(); };
  v.Scope = search_.scope;
  v.Count = [this] { return static_cast<int>(mail_.list.total.Get()); };
  v.Milliseconds = [this] {
    PagePtr p = mail_.list.page.Get();
    if (!p) return int64_t{0};
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(p->mailbox->Took).count());
  };
  v.Changed = [this] { searchChanged(); };
  v.Submitted = [this] { searchSubmitted(); };
  v.Choose = [this](const model::Sender& s) {
    search_.query.Set(chooseSender(search_.query.Peek(), s.Email, s.Name));
    searchSubmitted();
  };
  v.Avatar = [this](const model::Sender& s) { images_.senderAvatar(s.Name, s.Email, 28); };
  render::Search(v);
}

}  // namespace ostrel::app
