// The built-in icons and provider marks, loaded once at start into shared
// SVG handles, and the sets the views receive.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/mail/views/mail_views.h"
#include "ui/element.h"

namespace ostrel::app {

// The icons the program loads at start, in that order.
const std::vector<std::string>& iconNames();
// Every provider mark.
const std::vector<std::string>& brandNames();

// "icons/<name>.svg" of the built-in files; a missing or broken drawing
// stops the program (only a broken build has one).
ui::Svg icon(const std::string& name);
// The same for "brands/<name>.svg".
ui::Svg brand(const std::string& name);

// A provider mark by name, parsed once and shared.
const ui::Svg& brandMark(const std::string& name);
// The name of the provider mark of a mail domain, empty for none.
std::string brandNameFor(std::string_view domain);
// The provider mark of a mail domain, if any.
std::optional<ui::Svg> brandFor(std::string_view domain);

struct Icons {
  std::map<std::string, ui::Svg> byName;  // every icon of iconNames()
  render::Mail mailIcons;
  // Settings pages: "accounts", "notifications", "list", "reading",
  // "privacy", "ai", "system".
  std::map<std::string, ui::Svg> settings;
  // The account dialog's provider choices in order; "Otro servidor" has none.
  std::vector<std::pair<std::string, ui::Svg>> providers;
  // By sign-in provider ID.
  std::map<std::string, ui::Svg> oauthBrands;
  const ui::Svg& operator[](const std::string& name) const;
};

// Loads every icon and composes the sets; once, at start.
Icons loadIcons();

}  // namespace ostrel::app
