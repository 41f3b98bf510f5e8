// The "Por día" section: the year's calendar of mail and the mail of a
// selected day, week or month, narrowed by account, direction and person;
// its state, its loads and its view.
// Its two loads come from the query cache through versioned requests, so a
// refresh reloads them even when their keys stay, and an answer always says
// which request it belongs to. UI thread only, but for the loads' waiting.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/data/days.h"
#include "app/model/days.h"
#include "store/records.h"
#include "app/query/endpoint.h"
#include "base/select.h"
#include "base/time.h"
#include "base/wake.h"
#include "ui/core/async.h"
#include "ui/core/dispatch.h"
#include "ui/core/reactive.h"
#include "ui/element.h"
#include "ui/window.h"

namespace ostrel::app {

class ImageCache;
class Links;
class MailMenus;
class Services;

template <class K>
struct DaysRequest {
  K key{};
  uint64_t version = 0;
  bool operator==(const DaysRequest&) const = default;
};

template <class K, class V>
struct DaysResult {
  DaysRequest<K> request;
  V value{};
};

// The value is the endpoint's shared answer (null before one came).
using DaysCalendarResult =
    DaysResult<data::DaysCalendarKey, std::shared_ptr<const std::shared_ptr<const data::DaysCalendar>>>;
using DaysRangeResult = DaysResult<data::DaysRangeKey, std::shared_ptr<const data::DaysRange>>;

class DaysPane {
 public:
  // links: a conversation opened from the list; menus: the people's and
  // the messages' menus; images: the senders' pictures.
  // sidebarWidth: the main window's, which the calendar lines up with.
  // now: the calendar time the section reads as now (empty: the system's).
  DaysPane(Services& s, Links& links, MailMenus& menus, ImageCache& images, const ui::Signal<float>& sidebarWidth,
           ui::NowFunc now);

  ui::Signal<int> year;
  ui::Signal<base::Time> selected;
  ui::Signal<base::Time> until;
  ui::Signal<std::string> selection;
  ui::Signal<std::string> sender;
  ui::Signal<std::string> query;
  ui::Signal<int> direction;
  ui::Signal<bool> expanded;
  ui::Signal<bool> reveal;
  ui::Signal<int64_t> account;
  ui::Signal<std::vector<std::string>> suggestions;
  ui::Signal<int64_t> mailSelected;
  ui::Signal<uint64_t> refreshVersion;
  ui::Async<DaysCalendarResult> calendar;
  ui::Async<DaysRangeResult> mail;
  std::string suggestKey;
  // The calendar time the section reads as now.
  base::Time now() const { return now_(); }
  // Set while a build lives: tells which build the loads belong to.
  std::shared_ptr<int> built;

  // The section on today, filtered to the sender (empty: everyone).
  void openDays(const std::string& sender);
  // Selects the local day, week (Monday first) or month holding t.
  void selectRange(base::Time t, const std::string& kind);
  data::DaysCalendarKey calendarKey() const;
  data::DaysRangeKey rangeKey() const;
  void applySender(const std::string& text);
  void suggest();
  // Drops the cached loads and makes both load again.
  void refresh();
  // The section; called while it shows.
  ui::Element& build();

 private:
  Services& s_;
  Links& links_;
  MailMenus& menus_;
  ImageCache& images_;
  const ui::Signal<float>& sidebarWidth_;
  ui::NowFunc now_;
};

// One choice per account, in the list's order: its ID and address.
std::vector<model::AccountChoice> accountChoices(const std::vector<store::Account>& accounts);

// The day an arrow key moves to from t: a calendar day back or on, a week
// up or down; any other key leaves t.
base::Time movedDay(base::Time t, uint16_t key);

// The start and end (exclusive) of the local day, Monday-first week or month
// that holds t.
std::pair<base::Time, base::Time> dayRange(base::Time t, const std::string& kind);

// An asynchronous value over an endpoint: each request source yields is
// asked of the endpoint on the UI thread through post, and its fetch waits
// for the answer or for its own cancellation, never blocking the UI thread.
template <class K, class V>
ui::Async<DaysResult<K, std::shared_ptr<const V>>> newDaysAsync(ui::PostFunc post, ui::Getter<DaysRequest<K>> source,
                                                                std::shared_ptr<query::Endpoint<K, V>> endpoint) {
  using R = DaysResult<K, std::shared_ptr<const V>>;
  std::weak_ptr<query::Endpoint<K, V>> weak = endpoint;
  std::function<base::Result<R>(const base::Context&, const DaysRequest<K>&)> fetch =
      [post = std::move(post), weak](const base::Context& ctx, const DaysRequest<K>& r) -> base::Result<R> {
    // One slot, one answer at most: the UI thread never blocks on it.
    auto slot = std::make_shared<base::Slot<query::Result<V>>>();
    post([ctx, weak, key = r.key, slot] {
      if (ctx.Ended()) return;
      auto ep = weak.lock();
      if (!ep) return;
      query::Result<V> now = ep->Request(key, [slot](const query::Result<V>& got) { slot->Offer(got); });
      if (!now.Loading) slot->Offer(now);
    });
    std::optional<query::Result<V>> got;
    if (base::Select(base::Take(*slot, &got), base::WhenDone(ctx)) != 0)
      return base::Fail(ctx.Err().value_or(base::ErrCanceled));
    if (got->Err) return base::Fail(*got->Err);
    return R{r, got->Data};
  };
  return ui::MakeAsync<DaysRequest<K>, R>(std::move(source), std::move(fetch));
}

}  // namespace ostrel::app
