/*
 * Drives the mail-by-day section: a year's calendar beside the mail of a chosen day, week or
 * month, narrowed by sender, direction and account. The choices live in signals; calendarKey and
 * rangeKey gather them into request keys, and build ties two asynchronous loads to those keys.
 * Changing a signal is therefore enough to fetch again, while refresh invalidates the stored
 * answers and raises a version that travels with each key. The load handles are shared with the
 * pane, so a token tells which build they belong to.
 */
#include "app/panes/days_pane.h"

#include <chrono>
#include <utility>

#include "app/accounts/avatars.h"
#include "app/common/icons.h"
#include "app/common/services.h"
#include "app/mail/mail_menus.h"
#include "app/shell/links.h"
#include "app/panes/views/days.h"
#include "base/strings.h"
#include "ui/controls/shortcuts.h"

namespace ostrel::app {

namespace {

// Equal instants are the same day, whatever zone they were read in.
bool sameTime(const base::Time& a, const base::Time& b) { return a.Equal(b); }

}  // namespace

// Gives the first day of the range and the first day after it. The steps are calendar days, not
// hours, because a day with a clock change does not last 24 hours.
std::pair<base::Time, base::Time> dayRange(base::Time t, const std::string& kind) {
  base::Time d = data::LocalDay(t);
  if (kind == "week") {
    // A Wednesday gives (3 + 6) % 7 = 2 days back, and a Sunday (0 + 6) % 7 = 6, so Sunday closes
    // the week.
    int back = (static_cast<int>(d.WeekDay()) + 6) % 7;  // Monday 0 … Sunday 6
    base::Time start = data::LocalDay(d.AddDate(0, 0, -back));
    return {start, data::LocalDay(start.AddDate(0, 0, 7))};
  }
  if (kind == "month") {
    // On the 17th this adds 1 - 17 = -16 days. The month is added to the 1st, a day that every
    // month has, so the end cannot spill over as it could from the 31st.
    base::Time start = data::LocalDay(d.AddDate(0, 0, 1 - d.Day()));
    return {start, data::LocalDay(start.AddDate(0, 1, 0))};
  }
  // Any other kind is taken as a single day.
  return {d, data::LocalDay(d.AddDate(0, 0, 1))};
}

std::vector<model::AccountChoice> accountChoices(const std::vector<store::Account>& accounts) {
  std::vector<model::AccountChoice> out;
  out.reserve(accounts.size());
  for (const store::Account& a : accounts) out.push_back({a.ID, a.Email});
  return out;
}

// Left and right move by a day, up and down by a week; any other key leaves the time unchanged.
base::Time movedDay(base::Time t, uint16_t key) {
  switch (key) {
    case ui::kKeyLeft: return t.AddDate(0, 0, -1);
    case ui::kKeyRight: return t.AddDate(0, 0, 1);
    case ui::kKeyUp: return t.AddDate(0, 0, -7);
    case ui::kKeyDown: return t.AddDate(0, 0, 7);
    default: return t;
  }
}

DaysPane::DaysPane(Services& s, Links& links, MailMenus& menus, ImageCache& images,
                   const ui::Signal<float>& sidebarWidth, ui::NowFunc now)
    : s_(s),
      links_(links),
      menus_(menus),
      images_(images),
      sidebarWidth_(sidebarWidth),
      now_(now ? std::move(now) : ui::SystemNow()) {
  year = ui::Signal<int>(0);
  // With sameTime as its equality, setting an instant that is already held is no change, even if
  // it was read in another zone.
  selected = ui::Signal<base::Time>(base::Time{}, sameTime);
  until = ui::Signal<base::Time>(base::Time{}, sameTime);
  selection = ui::Signal<std::string>("");
  sender = ui::Signal<std::string>("");
  query = ui::Signal<std::string>("");
  direction = ui::Signal<int>(0);
  expanded = ui::Signal<bool>(false);
  reveal = ui::Signal<bool>(false);
  account = ui::Signal<int64_t>(0);
  suggestions = ui::Signal<std::vector<std::string>>(std::vector<std::string>{});
  mailSelected = ui::Signal<int64_t>(0);
  refreshVersion = ui::Signal<uint64_t>(0);
  calendar = {};
  mail = {};
  suggestKey.clear();
}

void DaysPane::selectRange(base::Time t, const std::string& kind) {
  auto [start, end] = dayRange(t, kind);
  // One batch, so that rangeKey does not give a request with the new start and the old end or
  // kind. The list folds back, and reveal stays raised until the view reports through Revealed.
  ui::Batch([&] {
    selection.Set(kind);
    selected.Set(start);
    until.Set(end);
    expanded.Set(false);
    reveal.Set(true);
  });
}

// Reads with Get so that the request built from it follows these signals. The selected day is left
// out: moving within a year keeps the same calendar.
data::DaysCalendarKey DaysPane::calendarKey() const {
  data::DaysCalendarKey k;
  k.Year = year.Get();
  k.Direction = direction.Get();
  k.Account = account.Get();
  k.Sender = sender.Get();
  return k;
}

data::DaysRangeKey DaysPane::rangeKey() const {
  data::DaysRangeKey k;
  k.From = selected.Get();
  k.Until = until.Get();
  k.Direction = direction.Get();
  k.Account = account.Get();
  k.Sender = sender.Get();
  // Every selection other than a single day asks for grouped rows.
  k.Grouped = selection.Get() != "day";
  return k;
}

void DaysPane::applySender(const std::string& text) {
  std::string t(base::TrimSpace(text));
  ui::Batch([&] {
    query.Set(t);
    // The field takes the trimmed text in any case, but the filter changes only for a different
    // sender: applying " ana " while "ana" is in force leaves the list expanded as it was.
    if (t != sender.Peek()) {
      sender.Set(t);
      expanded.Set(false);
    }
  });
}

void DaysPane::suggest() {
  std::string q = query.Peek();
  auto& ep = *s_.mailQueries.daySenders;
  // Moving to another text invalidates the previous one, so typing that one again later asks anew.
  if (q != suggestKey) {
    ep.Invalidate(suggestKey);
    suggestKey = q;
  }
  request<std::string, std::vector<std::string>>(ep, q, [this, q](const query::Result<std::vector<std::string>>& r) {
    // An answer for "an" is dropped once the field says "ana". An error keeps the earlier
    // suggestions.
    if (query.Peek() == q && !r.Err) suggestions.Set(*r.Data);
  });
}

void DaysPane::refresh() {
  s_.mailQueries.daysCalendar->InvalidateAll();
  s_.mailQueries.daysRange->InvalidateAll();
  s_.mailQueries.daySenders->InvalidateAll();
  // Raised after the invalidations, because the new version sets off the loads and they must not
  // find the old answers still valid.
  refreshVersion.Update([](uint64_t& v) { ++v; });
}

void DaysPane::openDays(const std::string& text) {
  // The filter, the day, the year and the section change together, so the section opens on one
  // consistent request. The year is set separately because selectRange does not touch it; the
  // account and direction stay as they were.
  ui::Batch([&] {
    sender.Set(text);
    query.Set(text);
    base::Time today = data::LocalDay(now());
    selectRange(today, "day");
    year.Set(today.Year());
    refresh();
    s_.section.Set(Section::Days);
  });
}

ui::Element& DaysPane::build() {
  // Today moves on at each local midnight while the section shows.
  auto today = std::make_shared<ui::Signal<base::Time>>(data::LocalDay(now()), sameTime);
  // The function reaches itself through a weak pointer, since a shared one would be a cycle that
  // keeps it alive. The cleanup below holds the copy that lets it outlast build.
  auto tick = std::make_shared<std::function<void()>>();
  std::weak_ptr<std::function<void()>> weakTick = tick;
  *tick = [this, today, weakTick] {
    // The wait is worked out anew from the clock each time: 30 seconds at 23:59:30, and right for
    // days of 23 or 25 hours too.
    base::Time at = now();
    base::Time next = data::LocalDay(data::LocalDay(at).AddDate(0, 0, 1));
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::nanoseconds(next.UnixNano() - at.UnixNano()));
    // A remainder below one millisecond is cut to 0 by the cast, so the wait is raised to at least
    // 1.
    ui::After(std::max(wait, std::chrono::milliseconds(1)), [this, today, weakTick] {
      today->Set(data::LocalDay(now()));
      if (auto t = weakTick.lock()) (*t)();
    });
  };
  (*tick)();
  ui::OnCleanup([tick] { *tick = nullptr; });

  auto sidebar = std::make_shared<ui::Signal<float>>(static_cast<float>(sidebarWidth_.Peek()));
  ui::Watch<int>(sidebarWidth_.Reader(), [sidebar](const int& w) { sidebar->Set(static_cast<float>(w)); });

  ui::PostFunc post = ui::PostTo(ui::CurrentScope());
  // Identifies this build by its address; the number inside is not used.
  auto self = std::make_shared<int>(0);
  built = self;

  render::DaysView v;
  v.Year = year;
  v.Direction = direction;
  v.Sender = sender;
  v.Query = query;
  v.Suggestions = suggestions;
  v.Selected = selected;
  v.Until = until;
  v.Selection = selection;
  v.SelectedMail = mailSelected;
  v.Expanded = expanded;
  v.Reveal = reveal;
  v.Account = account.Reader();
  v.Accounts = [this] { return accountChoices(s_.accounts.Get()); };
  v.Today = *today;
  v.SidebarWidth = *sidebar;
  v.TitleHeight = 52;
  v.MonthNames = {"enero", "febrero", "marzo", "abril",   "mayo",      "junio",
                  "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
  v.ChevronL = icon("chevron-left");
  v.ChevronR = icon("chevron-right");
  v.Close = icon("x");
  v.ChangeYear = [this](int y) { year.Set(y); };
  v.ChangeAccount = [this](int64_t id) { account.Set(id); };
  v.SelectRange = [this](base::Time t, const std::string& kind) {
    ui::Batch([&] {
      selectRange(t, kind);
      // The year follows the day picked, not the start of the range: the week of a Thursday 1
      // January begins in December, yet the calendar stays on the new year.
      year.Set(data::LocalDay(t).Year());
    });
  };
  // Copies SelectRange, so it has to come after that is set. The clock is read at each use, so it
  // does not depend on the timer.
  auto selectToday = [this, sel = v.SelectRange] { sel(data::LocalDay(now()), "day"); };
  v.SelectToday = selectToday;
  v.Filter = [this](const std::string& t) { applySender(t); };
  v.Suggest = [this] { suggest(); };
  v.Expand = [this] { expanded.Set(true); };
  v.Revealed = [this] { reveal.Set(false); };
  v.Open = [this](int64_t id) {
    links_.showThread(id);
  };
  v.Avatar = [this](const std::string& name, const std::string& email) { images_.senderAvatar(name, email, 30); };
  v.PersonMenu = [this](ui::Menu& m, const std::string& name, const std::string& email) {
    menus_.personMenu(m, name, email);
  };

  auto failed = [this](const base::Error& e, std::function<void()> reset) {
    s_.Log().Printf("days: %s", e.Text());
    render::DaysError([this, reset] {
      // The stored answers are invalidated before reset, so that what it starts again does not
      // meet them.
      refresh();
      if (reset) reset();
    });
  };
  ui::Element& root = ui::Column(ui::Style().FullSize(), [&] {
    ui::ErrorBoundary(
        [&, v]() mutable {
          // The version makes the request differ after refresh even when the key is the same.
          calendar = newDaysAsync<data::DaysCalendarKey, std::shared_ptr<const data::DaysCalendar>>(
              post, [this] { return DaysRequest<data::DaysCalendarKey>{calendarKey(), refreshVersion.Get()}; },
              s_.mailQueries.daysCalendar);
          mail = newDaysAsync<data::DaysRangeKey, data::DaysRange>(
              post, [this] { return DaysRequest<data::DaysRangeKey>{rangeKey(), refreshVersion.Get()}; },
              s_.mailQueries.daysRange);
          std::weak_ptr<int> mine = self;
          ui::OnCleanup([this, mine] {
            // A newer build may already have put its own loads in calendar and mail, and these
            // must not be emptied. built is tested first because two null pointers would compare
            // equal.
            if (built && mine.lock() == built) {
              calendar = {};
              mail = {};
            }
          });
          ui::Async<DaysCalendarResult> cal = calendar;
          ui::Async<DaysRangeResult> range = mail;
          ui::Memo<std::string> title([this] { return data::DayRangeTitle(selection.Get(), selected.Get(), until.Get()); });
          // The range's answer only while it answers the current key.
          ui::Memo<std::shared_ptr<const data::DaysRange>> current(
              [this, range] {
                const DaysRangeResult& r = range.Value();
                // After a move from the 3rd to the 4th, the held answer still carries the key of
                // the 3rd and is hidden. The version is not compared, so a refresh of the same
                // range keeps its rows on show.
                if (!r.value || !(r.request.key == rangeKey())) return std::shared_ptr<const data::DaysRange>();
                return r.value;
              },
              [](const auto& a, const auto& b) { return a == b; });
          auto calendarOf = [cal]() -> const data::DaysCalendar* {
            const DaysCalendarResult& r = cal.Read();
            return r.value && *r.value ? r.value->get() : nullptr;
          };
          // The year of the calendar held, not the one chosen, so grid and year agree while
          // another year loads; 0 before there is one.
          v.CalendarYear = [cal] {
            const DaysCalendarResult& r = cal.Value();
            return r.value ? r.request.key.Year : 0;
          };
          v.Summary = [calendarOf] {
            const data::DaysCalendar* c = calendarOf();
            return c ? c->Summary : std::string();
          };
          v.Stats = [calendarOf] {
            const data::DaysCalendar* c = calendarOf();
            return c ? c->Stats : std::array<std::string, 2>{};
          };
          v.Calendar = [calendarOf]() -> const render::DaysGrid* {
            const data::DaysCalendar* c = calendarOf();
            return c ? &c->Cells : nullptr;
          };
          v.Title = title.Reader();
          v.Rows = [current, range] {
            range.Read();
            const auto& c = current.Get();
            return c ? c->Rows : std::vector<model::DayMail>{};
          };
          v.People = [current] {
            const auto& c = current.Get();
            return c ? c->People : std::vector<model::DayPerson>{};
          };
          v.MessageCount = [current] {
            const auto& c = current.Get();
            return c ? static_cast<int>(c->Messages.size()) : 0;
          };
          v.RangeReady = [current] { return current.Get() != nullptr; };
          // The id is looked up in the range held when the menu opens; one that is not in it adds
          // no entries.
          v.MessageMenu = [this, current](ui::Menu& m, int64_t id) {
            const auto& c = current.Peek();
            if (!c) return;
            for (const store::Message& msg : c->Messages)
              if (msg.ID == id) return menus_.messageMenu(m, msg);
          };
          v.Pending = [range] { return range.Loading(); };
          v.Capped = [current] {
            const auto& c = current.Get();
            return c && c->Capped;
          };
          // Gives the range's part a boundary of its own, with the same error view and retry.
          v.RangeBoundary = [failed](const ui::Builder& children) { ui::ErrorBoundary(children, failed); };
          render::Days(v);
        },
        failed);
  });

  root.Key("days-section");
  // Starts from selected, which is the first day of the range, and ends on a single day: with a
  // whole month selected, the right key goes to its 2nd.
  auto arrow = [this, sel = v.SelectRange](uint16_t key) { sel(movedDay(selected.Peek(), key), "day"); };
  for (uint16_t key : {ui::kKeyLeft, ui::kKeyRight, ui::kKeyUp, ui::kKeyDown})
    ui::Shortcut(root, 0, key, [arrow, key] { arrow(key); });
  // Counts 19 on from the A key to reach T, which relies on the letter key codes being
  // consecutive.
  ui::Shortcut(root, 0, static_cast<uint16_t>(ui::kKeyA + ('T' - 'A')), selectToday);
  return root;
}

}  // namespace ostrel::app
