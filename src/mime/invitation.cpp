/*
 * Reads a calendar request through libical into an Invitation and builds the attendee's answer to
 * it. ParseInvitation checks size, structure and method, then takes the first usable event and
 * copies all its properties as text into the event field. Attendee and Reply work from that copy
 * alone, because libical's tree is freed when parsing returns. Values keep their iCalendar escapes
 * throughout, so Reply can pass them to writeCalendar without escaping them again. The writer
 * checks its input before it produces any text, so a caller gets either a full calendar or an
 * error.
 */
#include "mime/invitation.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include <libical/ical.h>

#include "base/format.h"
#include "base/strings.h"
#include "mime/address.h"

namespace ostrel::mime {
namespace {

// Invitations above this are refused before libical sees them.
constexpr size_t kMaxCalendar = 262144;

// Freeing the root frees the whole tree. Components and properties reached from it are borrowed
// and must not be freed on their own.
struct ComponentFree {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using ComponentPtr = std::unique_ptr<icalcomponent, ComponentFree>;

// libical's _r functions hand over a buffer we must free.
std::string takeString(char* s) {
  if (!s) return {};
  std::string out(s);
  icalmemory_free_buffer(s);
  return out;
}

// Strips only a complete pair of quotes; a lone quote mark is kept as it is.
std::string unquoteParam(std::string_view v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return std::string(v.substr(1, v.size() - 2));
  return std::string(v);
}

CalendarProperty readProperty(icalproperty* prop) {
  CalendarProperty p;
  p.Name = base::ToUpperASCII(takeString(icalproperty_get_property_name_r(prop)));
  for (icalparameter* par = icalproperty_get_first_parameter(prop, ICAL_ANY_PARAMETER); par;
       par = icalproperty_get_next_parameter(prop, ICAL_ANY_PARAMETER)) {
    std::string text = takeString(icalparameter_as_ical_string_r(par));
    size_t eq = text.find('=');
    // The parameter comes back as NAME=value and is split at the first "=", so a value may contain
    // more of them. CN="Sales, North" gives the name CN and the value with its quotes, which Param
    // and writeProperty both expect.
    if (eq == std::string::npos) continue;
    p.Params.emplace_back(base::ToUpperASCII(text.substr(0, eq)), text.substr(eq + 1));
  }
  p.Value = takeString(icalproperty_get_value_as_string_r(prop));
  return p;
}

// Drops the scheme in any letter case; a value without it passes through unchanged.
std::string calendarMailbox(std::string_view v) {
  if (base::HasPrefixFoldASCII(v, "mailto:")) v.remove_prefix(7);
  return std::string(v);
}

// Structural damage that libical records as X-LIC-ERROR instead of failing;
// bad values of single properties only drop those properties.
std::string structuralError(icalcomponent* c) {
  for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_XLICERROR_PROPERTY); p;
       p = icalcomponent_get_next_property(c, ICAL_XLICERROR_PROPERTY)) {
    icalparameter* type = icalproperty_get_first_parameter(p, ICAL_XLICERRORTYPE_PARAMETER);
    // A marker without a type counts as NONE and is therefore not structural.
    icalparameter_xlicerrortype t = type ? icalparameter_get_xlicerrortype(type) : ICAL_XLICERRORTYPE_NONE;
    if (t == ICAL_XLICERRORTYPE_COMPONENTPARSEERROR || t == ICAL_XLICERRORTYPE_PROPERTYPARSEERROR ||
        t == ICAL_XLICERRORTYPE_MIMEPARSEERROR) {
      const char* text = icalproperty_get_xlicerror(p);
      return text ? text : "error de sintaxis";
    }
  }
  // Searches nested components too and returns the first message found; an empty text means no
  // damage. libical keeps its cursor inside each component, so descending into k does not disturb
  // the loop over c.
  for (icalcomponent* k = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); k;
       k = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT)) {
    std::string err = structuralError(k);
    if (!err.empty()) return err;
  }
  return {};
}

// DTSTART or DTEND as an instant: UTC stays UTC, a TZID names an IANA or
// Windows zone or else one of the calendar's VTIMEZONEs, dates and floating
// times are local.
base::Result<base::Time> propertyTime(icalcomponent* calendar, icalproperty* prop, bool* isDate) {
  // The cases are tried in a fixed order: a date has no zone, a UTC time needs none, and only then
  // is the TZID looked at. icaltime_from_string sees the value alone, so the zone must be read
  // from the parameter.
  std::string value = takeString(icalproperty_get_value_as_string_r(prop));
  icaltimetype tt = icaltime_from_string(value.c_str());
  if (icaltime_is_null_time(tt) || !icaltime_is_valid_time(tt)) {
    return base::Fail(base::Errorf("calendario ilegible: fecha no válida %q", value));
  }
  // Set before the branches return, so the caller learns it for each valid value. A caller that
  // does not need it passes null.
  if (isDate) *isDate = tt.is_date;
  if (tt.is_date) return base::Time::Date(tt.year, tt.month, tt.day, 0, 0, 0, 0, base::Zone::Local());
  if (icaltime_is_utc(tt)) return base::Time::Date(tt.year, tt.month, tt.day, tt.hour, tt.minute, tt.second, 0, nullptr);
  icalparameter* tzp = icalproperty_get_first_parameter(prop, ICAL_TZID_PARAMETER);
  const char* tzid = tzp ? icalparameter_get_tzid(tzp) : nullptr;
  if (!tzid || !*tzid) {
    return base::Time::Date(tt.year, tt.month, tt.day, tt.hour, tt.minute, tt.second, 0, base::Zone::Local());
  }
  // A name the system knows wins over a VTIMEZONE of the same name in the calendar.
  if (auto zone = base::Zone::Load(tzid)) {
    return base::Time::Date(tt.year, tt.month, tt.day, tt.hour, tt.minute, tt.second, 0, *zone);
  }
  if (icaltimezone* vtz = icalcomponent_get_timezone(calendar, tzid)) {
    int daylight = 0;
    icaltimetype local = tt;
    local.zone = nullptr;
    // The offset is the one in force at this local time, in seconds east of UTC: with 3600, 10:00
    // in the invitation is 09:00 UTC.
    int offset = icaltimezone_get_utc_offset(vtz, &local, &daylight);
    return base::Time::DateOffset(tt.year, tt.month, tt.day, tt.hour, tt.minute, tt.second, 0, offset);
  }
  return base::Fail(base::Errorf("zona horaria desconocida: %q", tzid));
}

void writeProperty(std::string& out, const CalendarProperty& p) {
  out += p.Name;
  // Sorts a copy, so the caller's property keeps its order; parameters of the same name stay in
  // sequence.
  auto params = p.Params;
  std::stable_sort(params.begin(), params.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, value] : params) {
    out += ';';
    out += name;
    out += '=';
    // a value read from the invitation keeps its quotes as written
    if ((value.empty() || value.front() != '"') && value.find_first_of(";:,") != std::string::npos) {
      out += '"';
      out += value;
      out += '"';
    } else {
      out += value;
    }
  }
  out += ':';
  out += p.Value;
  out += "\r\n";
}

bool hasProperty(const std::vector<CalendarProperty>& props, std::string_view name) {
  return std::any_of(props.begin(), props.end(), [&](const CalendarProperty& p) { return p.Name == name; });
}

// The name must be in upper case, as readProperty stores it. The pointer leads into props and
// holds only as long as that vector is neither changed nor destroyed.
const CalendarProperty* firstProperty(const std::vector<CalendarProperty>& props, std::string_view name) {
  for (const auto& p : props) {
    if (p.Name == name) return &p;
  }
  return nullptr;
}

// A line break smuggled into a value would forge properties of the reply.
bool hasLineBreak(const CalendarProperty& p) {
  if (p.Value.find_first_of("\r\n") != std::string::npos) return true;
  for (const auto& [n, v] : p.Params) {
    if (v.find_first_of("\r\n") != std::string::npos || n.find_first_of("\r\n") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string CalendarProperty::Param(std::string_view name) const {
  for (const auto& [n, v] : Params) {
    if (!base::EqualFoldASCII(n, name)) continue;
    bool quoted = false;
    // Tracks whether the position is inside quotes. For "a,b",c the comma at index 2 is skipped,
    // the one at index 5 ends the value, and the result is a,b without quotes.
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '"') quoted = !quoted;
      if (v[i] == ',' && !quoted) return unquoteParam(std::string_view(v).substr(0, i));
    }
    return unquoteParam(v);
  }
  return {};
}

base::Result<std::string> writeCalendar(const std::vector<CalendarProperty>& calendar,
                                        const std::vector<CalendarProperty>& vevent) {
  // Only the presence of these properties is checked, not their values.
  if (!hasProperty(calendar, "PRODID")) return base::Fail(base::Errorf("calendario no válido: falta PRODID"));
  if (!hasProperty(calendar, "VERSION")) return base::Fail(base::Errorf("calendario no válido: falta VERSION"));
  if (!hasProperty(vevent, "UID")) return base::Fail(base::Errorf("calendario no válido: evento sin UID"));
  if (!hasProperty(vevent, "DTSTAMP")) return base::Fail(base::Errorf("calendario no válido: evento sin DTSTAMP"));
  if (hasProperty(vevent, "DTEND") && hasProperty(vevent, "DURATION")) {
    return base::Fail(base::Errorf("calendario no válido: DTEND y DURATION a la vez"));
  }
  for (const auto* list : {&calendar, &vevent}) {
    for (const auto& p : *list) {
      if (hasLineBreak(p)) return base::Fail(base::Errorf("calendario no válido: salto de línea en %s", p.Name));
    }
  }
  // Takes its list by value and so leaves the caller's order alone. The sort is stable and
  // compares names only, which keeps several properties of one name, such as ATTENDEE, in their
  // given order.
  auto sorted = [](std::vector<CalendarProperty> v) {
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
    return v;
  };
  std::string out = "BEGIN:VCALENDAR\r\n";
  for (const auto& p : sorted(calendar)) writeProperty(out, p);
  out += "BEGIN:VEVENT\r\n";
  for (const auto& p : sorted(vevent)) writeProperty(out, p);
  out += "END:VEVENT\r\nEND:VCALENDAR\r\n";
  return out;
}

base::Result<Invitation> ParseInvitation(std::string_view data) {
  if (data.size() > kMaxCalendar) return base::Fail(base::Errorf("calendario demasiado grande"));
  // Makes libical report errors through its results instead of aborting the process. As the
  // initialiser of a function static it runs once, even when threads arrive together.
  static const bool quiet = [] {
    icalerror_set_errors_are_fatal(0);
    return true;
  }();
  (void)quiet;
  // libical reads up to a terminating null, which a string_view does not promise.
  std::string text(data);
  ComponentPtr root(icalparser_parse_string(text.c_str()));
  if (!root) return base::Fail(base::Errorf("calendario ilegible"));
  icalcomponent* cal = root.get();
  // libical returns this wrapper when the text holds several top-level components. The first
  // VCALENDAR is used, while root goes on owning the tree.
  if (icalcomponent_isa(cal) == ICAL_XROOT_COMPONENT) {
    cal = icalcomponent_get_first_component(cal, ICAL_VCALENDAR_COMPONENT);
    if (!cal) return base::Fail(base::Errorf("calendario ilegible"));
  }
  // Comes before the type and method tests, so damaged input is reported as unreadable and not as
  // something other than an invitation. Damage in any component of the calendar refuses all of it.
  if (std::string err = structuralError(cal); !err.empty()) {
    return base::Fail(base::Errorf("calendario ilegible: %s", err));
  }
  if (icalcomponent_isa(cal) != ICAL_VCALENDAR_COMPONENT) return base::Fail(base::Errorf("no es una invitación"));
  icalproperty* method = icalcomponent_get_first_property(cal, ICAL_METHOD_PROPERTY);
  if (!method) return base::Fail(base::Errorf("no es una invitación"));
  std::string methodText = takeString(icalproperty_get_value_as_string_r(method));
  if (!base::EqualFoldASCII(base::TrimASCII(methodText), "REQUEST")) {
    return base::Fail(base::Errorf("no es una invitación"));
  }
  for (icalcomponent* ev = icalcomponent_get_first_component(cal, ICAL_ANY_COMPONENT); ev;
       ev = icalcomponent_get_next_component(cal, ICAL_ANY_COMPONENT)) {
    if (icalcomponent_isa(ev) != ICAL_VEVENT_COMPONENT) continue;
    std::vector<CalendarProperty> props;
    icalproperty* dtstart = nullptr;
    icalproperty* dtend = nullptr;
    for (icalproperty* p = icalcomponent_get_first_property(ev, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(ev, ICAL_ANY_PROPERTY)) {
      // These markers are libical's own notes on dropped values and must not enter the event's
      // properties.
      if (icalproperty_isa(p) == ICAL_XLICERROR_PROPERTY) continue;
      if (icalproperty_isa(p) == ICAL_DTSTART_PROPERTY && !dtstart) dtstart = p;
      if (icalproperty_isa(p) == ICAL_DTEND_PROPERTY && !dtend) dtend = p;
      props.push_back(readProperty(p));
    }
    const CalendarProperty* uid = firstProperty(props, "UID");
    const CalendarProperty* org = firstProperty(props, "ORGANIZER");
    // An event lacking one of these is passed over and the next one is tried. Once an event gets
    // beyond the organiser test it decides the result: an unreadable DTSTART fails the whole call,
    // an unreadable DTEND merely leaves End at zero.
    if (!uid || uid->Value.empty() || !org || !dtstart) continue;
    auto orgList = ParseAddressList(calendarMailbox(org->Value));
    if (orgList.size() != 1) continue;
    Invitation inv;
    inv.Organizer = orgList[0].Email;
    auto start = propertyTime(cal, dtstart, &inv.AllDay);
    if (!start) return base::Fail(start.error());
    inv.Start = *start;
    if (dtend) {
      if (auto end = propertyTime(cal, dtend, nullptr)) inv.End = *end;
    }
    inv.UID = uid->Value;
    if (const auto* rec = firstProperty(props, "RECURRENCE-ID")) inv.Recurrence = rec->Value;
    if (const auto* seq = firstProperty(props, "SEQUENCE")) {
      int64_t n = 0;
      auto [ptr, ec] = std::from_chars(seq->Value.data(), seq->Value.data() + seq->Value.size(), n);
      // The number must fill the whole value: "12" gives 12, while "12x" stops early and leaves
      // Sequence at 0.
      if (ec == std::errc() && ptr == seq->Value.data() + seq->Value.size()) inv.Sequence = n;
    }
    // These lookups move the component's property cursor, so they must stay outside the property
    // loop above. The text is copied, as it belongs to the tree.
    if (const char* s = icalcomponent_get_summary(ev)) inv.Title = s;
    if (const char* l = icalcomponent_get_location(ev)) inv.Location = l;
    // Comes last because uid, org, rec and seq all point into props.
    inv.event = std::move(props);
    return inv;
  }
  return base::Fail(base::Errorf("invitación sin evento válido"));
}

std::pair<std::string, std::string> Invitation::Attendee(const std::vector<std::string>& addresses) const {
  // The event's order decides, not that of addresses: with attendees b, a and addresses a, b the
  // result is b. Empty addresses are skipped, so they cannot match an attendee with an empty
  // value.
  for (const auto& p : event) {
    if (p.Name != "ATTENDEE") continue;
    std::string mailbox = calendarMailbox(p.Value);
    for (const auto& a : addresses) {
      if (a.empty() || !base::EqualFold(mailbox, a)) continue;
      std::string status = base::ToUpperASCII(p.Param("PARTSTAT"));
      return {a, status.empty() ? "NEEDS-ACTION" : status};
    }
  }
  return {};
}

base::Result<std::string> Invitation::Reply(std::string_view address, std::string_view status) const {
  return Reply(address, status, base::Time::Now());
}

base::Result<std::string> Invitation::Reply(std::string_view address, std::string_view status, base::Time now) const {
  if (status != "ACCEPTED" && status != "TENTATIVE" && status != "DECLINED") {
    return base::Fail(base::Errorf("respuesta no válida"));
  }
  const CalendarProperty* who = nullptr;
  for (const auto& p : event) {
    // Takes the first attendee that matches, ignoring case; the reply then repeats the
    // invitation's spelling of it.
    if (p.Name == "ATTENDEE" && base::EqualFold(calendarMailbox(p.Value), address)) {
      who = &p;
      break;
    }
  }
  if (!who) return base::Fail(base::Errorf("esta cuenta no figura entre los invitados"));
  CalendarProperty attendee;
  attendee.Name = "ATTENDEE";
  attendee.Value = who->Value;
  // Only the name is carried over from the attendee's parameters, beside the new status. Param
  // removes its quotes and writeProperty puts them back when the name needs them.
  if (std::string cn = who->Param("CN"); !cn.empty()) attendee.Params.emplace_back("CN", cn);
  attendee.Params.emplace_back("PARTSTAT", std::string(status));
  std::vector<CalendarProperty> calendar = {
      {"PRODID", {}, "-//Ostrel//ES"}, {"VERSION", {}, "2.0"}, {"METHOD", {}, "REPLY"}};
  std::vector<CalendarProperty> vevent;
  // Copied with parameters and escapes intact, so the organiser's program can match the reply to
  // its event, revision and occurrence. Properties the event lacks are left out. DURATION is not
  // in the list, so the writer's test for DTEND together with DURATION cannot fail here.
  for (const char* name : {"UID", "SEQUENCE", "RECURRENCE-ID", "DTSTART", "DTEND", "ORGANIZER", "SUMMARY"}) {
    if (const auto* p = firstProperty(event, name)) vevent.push_back(*p);
  }
  // The reply carries its own stamp and not the invitation's; the time is turned to UTC to fit the
  // closing Z.
  vevent.push_back({"DTSTAMP", {}, now.UTC().Format("20060102T150405Z")});
  vevent.push_back(std::move(attendee));
  return writeCalendar(calendar, vevent);
}

}  // namespace ostrel::mime
