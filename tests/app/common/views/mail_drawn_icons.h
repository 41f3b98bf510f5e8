// Simple line drawings of the mail icons, for screenshots a person looks at.
#pragma once

#include <string>

#include "app/mail/views/mail_views.h"

namespace ostrel::render::testing {

// Wraps SVG elements in a 24 by 24 canvas with no fill and round black strokes 2 units wide. The
// body is inserted as it stands, so it must be well-formed markup and must set its own fill where
// an area should be solid.
inline ui::Svg lineIcon(const std::string& body) {
  return ui::Svg::FromData(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="black" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)" +
      body + "</svg>");
}

// Starts from a default Mail and assigns its icons one by one. An icon added to Mail stays at its
// default here until it gets a line of its own.
inline Mail DrawnIcons() {
  Mail m;
  m.Reply = lineIcon(R"(<path d="M9 17l-5-5 5-5"/><path d="M20 18v-2a4 4 0 0 0-4-4H4"/>)");
  m.ReplyAll = lineIcon(R"(<path d="M7 17l-5-5 5-5"/><path d="M12 17l-5-5 5-5"/><path d="M22 18v-2a4 4 0 0 0-4-4H7"/>)");
  m.Forward = lineIcon(R"(<path d="M15 17l5-5-5-5"/><path d="M4 18v-2a4 4 0 0 1 4-4h12"/>)");
  m.Archive = lineIcon(R"(<rect x="2" y="3" width="20" height="5" rx="1"/><path d="M4 8v11a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8"/><path d="M10 12h4"/>)");
  m.Trash = lineIcon(R"(<path d="M3 6h18"/><path d="M19 6v14a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2V6"/><path d="M8 6V4a2 2 0 0 1 2-2h4a2 2 0 0 1 2 2v2"/>)");
  // The last path is only 0.01 long; the round caps turn it into a dot 2 units across.
  m.Junk = lineIcon(R"(<path d="M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z"/><path d="M12 8v4"/><path d="M12 16h.01"/>)");
  m.Printer = lineIcon(R"(<path d="M6 9V2h12v7"/><rect x="6" y="14" width="12" height="8"/><path d="M6 18H4a2 2 0 0 1-2-2v-5a2 2 0 0 1 2-2h16a2 2 0 0 1 2 2v5a2 2 0 0 1-2 2h-2"/>)");
  m.Tag = lineIcon(R"(<path d="M12 2H2v10l9.3 9.3a1 1 0 0 0 1.4 0l8.6-8.6a1 1 0 0 0 0-1.4z"/><path d="M7 7h.01"/>)");
  m.MailOpen = lineIcon(R"(<path d="M22 10v10a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V10l10-7z"/><path d="M22 10l-10 7L2 10"/>)");
  m.PanelRight = lineIcon(R"(<rect x="3" y="3" width="18" height="18" rx="2"/><path d="M15 3v18"/>)");
  m.ChevronD = lineIcon(R"(<path d="M6 9l6 6 6-6"/>)");
  m.ChevronR = lineIcon(R"(<path d="M9 18l6-6-6-6"/>)");
  // Built without lineIcon, whose canvas has no fill, because the star is a solid shape without an
  // outline.
  m.Star = ui::Svg::FromData(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="black" d="M12 2l3.1 6.3 6.9 1-5 4.9 1.2 6.8L12 17.8 5.8 21l1.2-6.8-5-4.9 6.9-1z"/></svg>)");
  m.Clip = lineIcon(R"(<path d="M21.4 11.1l-9.2 9.2a6 6 0 0 1-8.5-8.5l9.2-9.2a4 4 0 0 1 5.7 5.7l-9.2 9.2a2 2 0 0 1-2.8-2.8l8.5-8.5"/>)");
  // With radius 1 and a stroke of 2, the outline reaches from the centre to radius 2, so the
  // circles come out as solid dots.
  m.More = lineIcon(R"(<circle cx="5" cy="12" r="1"/><circle cx="12" cy="12" r="1"/><circle cx="19" cy="12" r="1"/>)");
  m.Mail = lineIcon(R"(<rect x="2" y="4" width="20" height="16" rx="2"/><path d="M22 7l-10 6L2 7"/>)");
  m.Lock = lineIcon(R"(<rect x="3" y="11" width="18" height="11" rx="2"/><path d="M7 11V7a5 5 0 0 1 10 0v4"/>)");
  m.Image = lineIcon(R"(<rect x="3" y="3" width="18" height="18" rx="2"/><circle cx="9" cy="9" r="2"/><path d="M21 15l-5-5L5 21"/>)");
  m.Download = lineIcon(R"(<path d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4"/><path d="M7 10l5 5 5-5"/><path d="M12 15V3"/>)");
  // The sheet with its folded corner, shared by the file icons below. As a std::string it can be
  // joined to the literals that add the details.
  const std::string page = R"(<path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z"/><path d="M14 2v6h6"/>)";
  m.File = lineIcon(page);
  m.FileImage = lineIcon(page + R"(<circle cx="10" cy="12" r="2"/><path d="M20 17l-3-3-7 7"/>)");
  m.FileText = lineIcon(page + R"(<path d="M16 13H8"/><path d="M16 17H8"/>)");
  m.FileArchive = lineIcon(page + R"(<path d="M10 12h1"/><path d="M10 15h1"/><path d="M10 18h1"/>)");
  return m;
}

}  // namespace ostrel::render::testing
