// The message list: the frame that shows its first load and a failed load,
// the keyed virtual list of conversation, message and date-header rows, and
// the search excerpt of a row. The rows themselves are drawn by the
// operations of Mail (mail_views.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/list.h"
#include "app/model/search.h"
#include "ui/core/reactive.h"
#include "ui/element.h"
#include "ui/list/list.h"
#include "ui/menu.h"

namespace ostrel::render {

// The options of MailList over rows R keyed by K; an absent field switches
// its feature off.
template <class R, class K>
struct ListOptions {
  std::optional<ui::SignalSet<K>> Selection;  // bound both ways
  std::optional<ui::Signal<K>> Lead;          // moved by keys and clicks
  ui::Getter<std::string> Empty;              // shown over an empty list; "" shows nothing
  ui::Getter<bool> Pending;                   // a refresh runs: the list is dimmed
  std::function<void(int)> EndReached;        // the last visible index, near the end
  std::function<std::string(const R&)> RowLabel;
  // Rows whose key leaves are given to rows that come in (see
  // ui::ListOptions::recycle): for a row builder that shows everything
  // through its item getter.
  bool Recycle = false;
};

// The row callbacks of ThreadRow.
struct ListActions {
  // Draws the sender's avatar in place (name, address).
  std::function<void(const std::string&, const std::string&)> SenderAvatar;
  // Draws the small avatar of the account in place.
  std::function<void(int64_t)> AccountAvatar;
  std::function<void(ui::Menu&, int64_t)> ThreadMenu;  // menu of a conversation
  std::function<void(int64_t)> ToggleThread;           // expands or folds it
};

// The list pane's content: a spinner ("Cargando mensajes") while content
// reads data still loading, and in place of content when it fails: "No se
// pudo cargar el buzón", the error's text cut after three lines with "…" and
// "Reintentar" calling retry.
void MailboxResults(std::function<void()> retry, ui::Builder content);

// How long a refresh runs before the list is dimmed.
inline constexpr std::chrono::milliseconds kDimGrace{150};

namespace detail {
// The list's look and its wiring to options other than the rows'.
ui::Style mailListStyle();
ui::Style mailRowStyle();
void dimWhilePending(ui::VirtualView& list, ui::Getter<bool> pending);
void emptyOverlay(ui::VirtualView& list, ui::Getter<std::string> empty);
// A tag's stored colour; one that does not parse gives the secondary text
// colour, so a chip is always drawn readable.
ui::ColorRef tagColor(const std::string& hex);
// The runs of a search excerpt in the colours of a selected or plain row.
std::vector<ui::TextElement::Span> matchSpans(const std::vector<model::MatchSpan>& spans, bool selected);
}  // namespace detail

namespace detail {
template <class R, class K>
ui::ListOptions<R, K> listOptions(std::function<bool(const R&)> header, const ListOptions<R, K>& o) {
  ui::ListOptions<R, K> lo;
  lo.header = std::move(header);
  lo.selection = o.Selection;
  lo.lead = o.Lead;
  lo.nearEnd = 50;
  if (o.EndReached) lo.endReached = [fn = o.EndReached](size_t last) { fn(static_cast<int>(last)); };
  lo.rowLabel = o.RowLabel;
  lo.rowStyle = mailRowStyle();
  lo.alwaysActive = true;
  lo.recycle = o.Recycle;
  return lo;
}
template <class R, class K>
ui::VirtualListElement<R, K>& dressList(ui::VirtualListElement<R, K>& list, const ListOptions<R, K>& o) {
  list.Style(mailListStyle());
  if (o.Pending) dimWhilePending(list, o.Pending);
  if (o.Empty) emptyOverlay(list, o.Empty);
  return list;
}
}  // namespace detail

// The keyed virtual list of the message list: only rows in view exist;
// header rows are skipped by the keyboard; selection and lead hold keys and
// so survive a reload that reorders the rows; EndReached is called 50 rows
// before the end after a user's scroll. Selected rows keep their look
// without the keyboard focus. Returns the list, to scroll and reveal rows.
// A change of the rows costs one pass over their keys plus the rows in view
// that changed.
template <class R, class K, class S>
  requires ui::InPlaceSource<S, std::vector<R>>
ui::VirtualListElement<R, K>& MailList(const S& items, std::function<K(const R&)> key,
                                       std::function<void(const ui::ListRow<K>&, ui::Getter<R>)> row,
                                       std::function<bool(const R&)> header, const ListOptions<R, K>& o = {}) {
  return detail::dressList(
      ui::VirtualList<R, K>(items, std::move(key), std::move(row), detail::listOptions(std::move(header), o)), o);
}
// The same over shared rows, held as they are.
template <class R, class K>
ui::VirtualListElement<R, K>& MailList(ui::Getter<std::shared_ptr<const std::vector<R>>> items,
                                       std::function<K(const R&)> key,
                                       std::function<void(const ui::ListRow<K>&, ui::Getter<R>)> row,
                                       std::function<bool(const R&)> header, const ListOptions<R, K>& o = {}) {
  return detail::dressList(ui::VirtualList<R, K>(std::move(items), std::move(key), std::move(row),
                                                 detail::listOptions(std::move(header), o)),
                           o);
}
// The same over a getter, whose list is copied at each change.
template <class R, class K>
ui::VirtualListElement<R, K>& MailList(ui::Getter<std::vector<R>> items, std::function<K(const R&)> key,
                                       std::function<void(const ui::ListRow<K>&, ui::Getter<R>)> row,
                                       std::function<bool(const R&)> header, const ListOptions<R, K>& o = {}) {
  return detail::dressList(ui::VirtualList<R, K>(std::move(items), std::move(key), std::move(row),
                                                 detail::listOptions(std::move(header), o)),
                           o);
}

// A search excerpt: one run per span, highlighted spans at weight 600 on
// "#f2b01e" at 30 % (a text-on-accent tint while selected() holds).
ui::TextElement& matchText(ui::Prop<std::vector<model::MatchSpan>> spans, ui::Getter<bool> selected);

}  // namespace ostrel::render
