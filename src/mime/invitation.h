// Calendar invitations: iCalendar REQUEST objects read with libical, and the
// iTIP REPLY written by our own writer. Errors reach the user: Spanish.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace ostrel::mime {

// One property of the invitation's event as written: name in upper case,
// parameters (upper-case names, values as written, quotes included) in
// their order, and the value text with its iCalendar escapes.
struct CalendarProperty {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Params;
  std::string Value;

  // The first value of a parameter, unquoted (a list value is cut at its
  // first "," outside quotes), or the empty text.
  std::string Param(std::string_view name) const;
};

struct Invitation {
  std::string Title;      // SUMMARY, unescaped
  std::string Location;   // LOCATION, unescaped
  std::string Organizer;  // the organiser's e-mail
  base::Time Start;       // DTSTART; dates and floating times in the local zone
  base::Time End;         // DTEND; zero when absent or unreadable
  bool AllDay = false;    // DTSTART is a DATE
  std::string UID;
  std::string Recurrence;  // RECURRENCE-ID as written
  int64_t Sequence = 0;
  std::vector<CalendarProperty> event;  // the event's properties, for Attendee and Reply

  // The first of addresses (in the given spelling) that an ATTENDEE names,
  // ignoring case, and that attendee's PARTSTAT in upper case
  // ("NEEDS-ACTION" when absent); two empty texts when none is invited.
  std::pair<std::string, std::string> Attendee(const std::vector<std::string>& addresses) const;

  // The iTIP REPLY for address with status "ACCEPTED", "TENTATIVE" or
  // "DECLINED" (exactly): properties sorted by name, CRLF lines, no
  // folding, DTSTAMP at now in UTC. Fails with "respuesta no válida",
  // "esta cuenta no figura entre los invitados", or the writer's check.
  base::Result<std::string> Reply(std::string_view address, std::string_view status) const;
  base::Result<std::string> Reply(std::string_view address, std::string_view status, base::Time now) const;
};

// Reads a text/calendar part of at most 262,144 bytes holding METHOD:REQUEST
// and takes its first VEVENT with a UID, an ORGANIZER of one address and a
// DTSTART. A TZID may be an IANA or a Windows zone name, else one of the
// calendar's VTIMEZONEs. Fails with "calendario demasiado grande", the
// reader's error ("calendario ilegible: …"), "no es una invitación",
// "zona horaria desconocida: …" or "invitación sin evento válido".
base::Result<Invitation> ParseInvitation(std::string_view data);

// The iCalendar writer: checks what RFC 5545 requires of a VCALENDAR with
// one VEVENT (PRODID and VERSION; UID and DTSTAMP; not both DTEND and
// DURATION) and writes it with sorted properties and parameters.
base::Result<std::string> writeCalendar(const std::vector<CalendarProperty>& calendar,
                                        const std::vector<CalendarProperty>& vevent);

}  // namespace ostrel::mime
