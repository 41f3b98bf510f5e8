// The contact panel's model: statistics, twelve months of activity, the
// history with its date groups, files, links and colleagues.
#include "app/data/profile.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "app/data/dates.h"
#include "app/data/mail.h"
#include "base/byte_size.h"
#include "base/strings.h"
#include "store/store.h"

namespace ostrel::data {

namespace {

// The text after the first "@"; empty without one.
std::string_view domainOf(std::string_view email) {
  size_t at = email.find('@');
  return at == std::string_view::npos ? std::string_view() : email.substr(at + 1);
}

// Title holds the placeholder for an empty subject, while Subject keeps the stored text as it is.
// Time is set before Recent, which repeats it.
model::ContactThread row(const store::ContactThread& t, base::Time now) {
  model::ContactThread r;
  r.ID = t.ThreadID;
  r.Title = subject(t.Subject);
  r.Subject = t.Subject;
  r.Time = ShortTime(t.Date, now);
  r.FromThem = t.FromThem;
  r.Recent = std::string(t.FromThem ? "Te escribió" : "Le escribiste") + " · " + r.Time;
  return r;
}

// substr stops at the end of s, so a text shorter than the prefix compares unequal and comes back
// whole. The comparison is case-sensitive, and the result is a view into s, valid only as long as
// the text behind it.
std::string_view withoutPrefix(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix ? s.substr(prefix.size()) : s;
}

}  // namespace

model::Person Person(std::string_view name, std::string_view email) {
  model::Person p;
  p.Name = std::string(name);
  p.Email = std::string(email);
  p.Display = name.empty() ? p.Email : p.Name;
  std::string_view domain = domainOf(email);
  if (!domain.empty() && !store::GenericDomain(domain)) p.Domain = std::string(domain);
  return p;
}

// The limits are tested from near to far, so each branch can rely on the earlier ones having
// failed. From 30 days on the date itself comes first, followed by the rough distance.
std::string dayLabel(base::Time t, base::Time now) {
  int64_t days = dayDiff(t, now);
  // A date later than today counts as today.
  if (days <= 0) return "hoy";
  if (days == 1) return "ayer";
  if (days < 30) return fmt::format("hace {} días", days);
  // The date is printed in the zone of now: its named location when it has one, else its fixed
  // offset.
  base::Time in = now.Location() ? t.In(now.Location()) : t.InOffset(now.Offset());
  std::string date = fmt::format("{} {} {}", in.Day(), MonthShortNames[static_cast<size_t>(in.Month() - 1)], in.Year());
  if (days < 60) return date + " · hace 1 mes";
  // Integer division by 30 rounds down: 75 days give "hace 2 meses" and 364 give "hace 12 meses".
  // The singular for 30 to 59 days is handled above.
  if (days < 365) return fmt::format("{} · hace {} meses", date, days / 30);
  if (days < 730) return date + " · hace 1 año";
  return fmt::format("{} · hace {} años", date, days / 365);
}

std::string replyLabel(base::Duration d) {
  using namespace std::chrono;
  // Minutes are cut, not rounded: 59 min 50 s gives "59 min". Without the floor of 1, a reply
  // within 40 seconds would read "0 min".
  if (d < hours(1)) return fmt::format("{} min", std::max<int64_t>(1, duration_cast<minutes>(d).count()));
  // Half an hour is added before the cut, which rounds half up: 1 h 40 min becomes 2 h 10 min and
  // gives "2 h". The limit is tested on the unrounded value, so 47 h 40 min still reads "48 h".
  if (d < hours(48)) return fmt::format("{} h", duration_cast<hours>(d + minutes(30)).count());
  // Adding half a day before dividing rounds half up: 60 hours become 72 and give 3 days.
  return fmt::format("{} días", duration_cast<hours>(d + hours(12)).count() / 24);
}

std::string grouped(int64_t n) {
  // The sign is removed in unsigned arithmetic, because negating the lowest int64_t as a signed
  // value would overflow.
  std::string digits = std::to_string(n < 0 ? -static_cast<uint64_t>(n) : static_cast<uint64_t>(n));
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A dot goes in front of a digit when the digits left, itself included, are a multiple of
    // three: in "12345" that is i = 2, with 3 left, giving "12.345". The test on i keeps "123"
    // from starting with a dot.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

std::string Count(int64_t n) { return n == 1 ? "1 correo" : grouped(n) + " correos"; }

std::string subject(std::string_view s) { return s.empty() ? "(sin asunto)" : std::string(s); }

// Every relative text is worked out from the one now passed in, so the labels agree with each
// other. p.Monthly is read at indexes 0 to 11, oldest month first, with the month of now last.
model::Profile BuildProfile(const store::ContactProfile& p, std::string_view address, base::Time now) {
  model::Profile v;
  v.Person = Person(p.Name, address);
  v.HistoryTab = fmt::format("Historial ({})", p.History.size());
  v.FilesTab = fmt::format("Archivos ({})", p.Attachments.size());
  v.Empty = p.Received + p.Sent == 0;
  v.List = p.List;
  v.Accounts = p.Accounts;

  if (p.List) {
    // This text stays for a rate above 0 and below 1, which would otherwise round to 0 or 1. From
    // 1 on the rate is rounded to the nearest whole number, so 2.5 gives "Unos 3 al mes".
    std::string rate = "Menos de uno al mes";
    if (p.PerMonth == 0) {
      rate = "Ninguno en 3 meses";
    } else if (p.PerMonth >= 1) {
      rate = fmt::format("Unos {} al mes", static_cast<int64_t>(std::round(p.PerMonth)));
    }
    v.Stats = {{"Recibes", rate},
               {"En total", Count(p.Received)},
               {"Lees", fmt::format("{} %", p.ReadPercent)},
               {"Desde", dayLabel(p.First, now)}};
  } else {
    v.Stats = {{"Primer contacto", dayLabel(p.First, now)},
               {"Último contacto", dayLabel(p.Last, now)},
               {"Te ha escrito", Count(p.Received)},
               {"Le has escrito", Count(p.Sent)},
               {"Conversaciones", std::to_string(p.Threads)}};
    // A zero duration means there is no reply time to show, so the row is left out. The five rows
    // above are there for every address that is not a list.
    if (p.TheirReply > base::Duration::zero()) v.Stats.push_back({"Suele responder en", replyLabel(p.TheirReply)});
    if (p.MyReply > base::Duration::zero()) v.Stats.push_back({"Sueles responder en", replyLabel(p.MyReply)});
  }

  // Starting at 1 keeps the division below defined when all twelve months are zero.
  int64_t most = 1;
  for (int64_t c : p.Monthly) most = std::max(most, c);
  const int year = now.Year(), month = now.Month();
  v.Activity.reserve(12);
  for (int i = 0; i < 12; ++i) {
    int64_t c = p.Monthly[static_cast<size_t>(i)];
    // Counting in whole months makes the step across a year plain arithmetic. For March 2024 and i
    // = 0 it is 2024 * 12 + 2 - 11 = 24279, which splits into year 2023 and month index 3, April.
    int months = year * 12 + (month - 1) - (11 - i);  // the bar's month, counted from year 0
    int y = months / 12, m0 = months % 12;
    model::ContactBar bar;
    // The busiest month gets the full height of 36 and the others their share: 5 of 20 gives 9.
    // The floor of 2 keeps a bar visible for low and empty months, so Empty has to tell a real
    // zero apart.
    bar.Height = std::max(static_cast<float>(c) / static_cast<float>(most) * 36.0f, 2.0f);
    bar.Empty = c == 0;
    bar.Tooltip = fmt::format("{} {}: {}", MonthShortNames[static_cast<size_t>(m0)], y, Count(c));
    v.Activity.push_back(std::move(bar));
    if (i == 0) v.FirstMonth = std::string(MonthShortNames[static_cast<size_t>(m0)]);
  }
  v.LastMonth = std::string(MonthShortNames[static_cast<size_t>(month - 1)]);

  std::string group;
  for (const store::ContactThread& t : p.History) {
    std::string g = DateGroup(t.Date, now);
    // A heading is added whenever the group differs from the previous thread's, so threads of one
    // group must be adjacent in p.History or their heading repeats. The test for an empty list
    // gives the first thread a heading whatever its group's text. v.History therefore has more
    // entries than the count in HistoryTab, which covers threads only.
    if (v.History.empty() || g != group) {
      model::ContactThread heading;
      heading.Header = g;
      v.History.push_back(std::move(heading));
      group = std::move(g);
    }
    v.History.push_back(row(t, now));
  }
  for (const store::ContactThread& t : p.Recent) v.Recent.push_back(row(t, now));

  for (size_t i = 0; i < p.Attachments.size(); ++i) {
    const store::AttachmentInfo& a = p.Attachments[i];
    model::ContactFile f;
    f.Key = fmt::format("file-{}/{}", a.MessageID, a.PartID);
    f.Name = a.Filename;
    f.Subject = a.Subject;
    // The size is raised to 0 before the cast, since a negative value would turn into a huge
    // unsigned one.
    f.Size = base::HumanBytes(static_cast<uint64_t>(std::max<int64_t>(a.Size, 0)));
    f.Dated = ShortTime(a.Date, now) + " · " + f.Size;
    f.ContentType = a.ContentType;
    // Index is the position in p.Attachments, which leads from a file of the view back to the
    // store's full record.
    f.Index = static_cast<int>(i);
    v.Files.push_back(std::move(f));
  }
  for (const store::SharedLink& l : p.Links) {
    model::ContactLink k;
    k.ThreadID = l.ThreadID;
    k.URL = l.URL;
    k.Title = !l.Text.empty() ? l.Text : std::string(withoutPrefix(withoutPrefix(l.URL, "https://"), "http://"));
    k.Tooltip = l.URL + "\n" + l.Subject;
    k.Detail = l.Host + " · " + ShortTime(l.Date, now);
    v.Links.push_back(std::move(k));
  }

  // The domain comes from the address itself, because v.Person.Domain is left empty for public
  // mail providers.
  v.ColleaguesTitle = "TAMBIÉN DE " + base::ToUpper(domainOf(address));
  for (const store::Contact& c : p.Colleagues) v.Colleagues.push_back(Person(c.Name, c.Email));
  return v;
}

// The time is read once and serves both the store's query and the labels. The view is built from
// the shared raw record before that pointer is moved into the result, so View's file indexes match
// Raw's attachments.
base::Result<data::ContactProfile> Mail::ContactProfile(const base::Context&, const std::string& address) const {
  base::Time now = this->now();
  auto p = Store->ContactProfile(address, now);
  if (!p) return base::Fail(p.error());
  auto raw = std::make_shared<const store::ContactProfile>(std::move(*p));
  auto view = std::make_shared<const model::Profile>(BuildProfile(*raw, address, now));
  return data::ContactProfile{std::move(raw), std::move(view)};
}

}  // namespace ostrel::data
