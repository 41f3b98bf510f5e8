// The mail icon set for view tests: 23 distinct drawings, so a test can tell
// which icon a builder chose by its renderer.
#pragma once

#include <fmt/format.h>

#include <string>

#include "app/mail/views/mail_views.h"

namespace ostrel::render::testing {

inline ui::Svg numberedIcon(int n) {
  return ui::Svg::FromData(fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="{}"/></svg>)",
      2 + n % 10));
}

inline Mail Icons() {
  Mail m;
  int n = 0;
  for (ui::Svg* s :
       {&m.Reply,    &m.ReplyAll,   &m.Forward,  &m.Archive,  &m.Trash,     &m.Junk,     &m.Printer,    &m.Tag,
        &m.MailOpen, &m.PanelRight, &m.ChevronD, &m.ChevronR, &m.Star,      &m.Clip,     &m.More,       &m.Mail,
        &m.Lock,     &m.Image,      &m.Download, &m.File,     &m.FileImage, &m.FileText, &m.FileArchive})
    *s = numberedIcon(n++);
  return m;
}

}  // namespace ostrel::render::testing
