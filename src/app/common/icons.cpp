/*
 * Reads the SVG drawings from Qt's resources and hands them out by name, by mail domain or as the
 * sets the views take. All of them come through load, which stops the program on a missing or
 * malformed file. A mail domain is reduced to its registrable domain, then to that domain's first
 * label, which the provider table turns into the name of a mark. loadIcons fills the map of icons
 * first and then picks from it and from the shared marks, so a name used there must also be in the
 * lists of names.
 */
#include "app/common/icons.h"

#include <QFile>

#include "base/log.h"
#include "logos/logos.h"

namespace ostrel::app {

namespace {

// ":/" is the prefix of Qt's resource files, so "icons/star.svg" is opened as ":/icons/star.svg".
ui::Svg load(const std::string& path) {
  QFile f(QString::fromStdString(":/" + path));
  if (!f.open(QIODevice::ReadOnly)) base::Fatalf("built-in drawing %s is missing", path);
  QByteArray b = f.readAll();
  ui::Svg s = ui::Svg::FromData(std::string_view(b.constData(), static_cast<size_t>(b.size())));
  if (!s.Valid()) base::Fatalf("built-in drawing %s does not parse", path);
  return s;
}

// The first label of a registrable domain -> its provider's mark.
const std::map<std::string, std::string, std::less<>>& providerBrands() {
  // Each value must be one of brandNames(), or brandFor would stop the program in brandMark. The
  // transparent comparison lets brandNameFor search with a string_view without building a string.
  static const std::map<std::string, std::string, std::less<>> table = {
      {"gmail", "gmail"},          {"googlemail", "gmail"},        {"outlook", "microsoft-outlook"},
      {"hotmail", "microsoft-outlook"}, {"live", "microsoft-outlook"}, {"msn", "microsoft-outlook"},
      {"icloud", "icloud"},        {"me", "icloud"},               {"mac", "icloud"},
      {"fastmail", "fastmail"},    {"yahoo", "yahoo"},             {"ymail", "yahoo"},
      {"proton", "proton-mail"},   {"protonmail", "proton-mail"},  {"pm", "proton-mail"},
  };
  return table;
}

// iCloud's older mail domain: "me" is a common first label elsewhere.
constexpr std::string_view kOldICloud = "me.com";

}  // namespace

// loadIcons loads this whole list, so a new name needs its drawing among the resources, and a name
// that loadIcons picks cannot be removed from here alone.
const std::vector<std::string>& iconNames() {
  static const std::vector<std::string> names = {
      "sparkles",     "printer",       "inbox",          "mails",       "star",          "send",
      "file-pen",     "archive",       "trash-2",        "shield-alert", "list-filter",  "tag",
      "users",        "paperclip",     "refresh-cw",     "search",      "x",             "reply",
      "reply-all",    "forward",       "mail",           "mail-open",   "folder",        "folder-input",
      "square-pen",   "chevron-right", "chevron-down",   "settings",    "plus",          "clock",
      "flag",         "image",         "download",       "eye",         "lock",          "ellipsis",
      "circle-alert", "check",         "calendar-clock", "file",        "file-text",     "file-image",
      "file-archive", "file-spreadsheet", "file-video-camera", "file-music", "file-code", "copy",
      "panel-right",  "chevron-left",  "calendar-days",  "link",        "calendar",      "presentation",
      "loader-circle", "hourglass",    "mail-plus",      "bell",        "list",          "book-open",
      "shield",       "monitor",       "circle-user",
  };
  return names;
}

const std::vector<std::string>& brandNames() {
  static const std::vector<std::string> names = {"gmail",    "microsoft-outlook", "icloud",
                                                 "fastmail", "yahoo",             "proton-mail"};
  return names;
}

// Reads and parses the file anew on each call, unlike brandMark; keep the result instead of asking
// again.
ui::Svg icon(const std::string& name) { return load("icons/" + name + ".svg"); }
ui::Svg brand(const std::string& name) { return load("brands/" + name + ".svg"); }

std::string brandNameFor(std::string_view domain) {
  std::string reg = logos::RegistrableDomain(domain);
  if (reg.empty()) return "";
  // For "yahoo.co.uk" the label is "yahoo", so a provider's national domains share one entry. The
  // view points into reg, which has to stay unchanged while the label is in use.
  std::string_view label = std::string_view(reg).substr(0, reg.find('.'));
  // "me.com" goes on to the iCloud mark, while "me.org" stops here with none.
  if (label == "me" && reg != kOldICloud) return "";
  auto it = providerBrands().find(label);
  return it == providerBrands().end() ? "" : it->second;
}

// The first call parses all the marks, not just the one asked for. The reference points into a
// static map that does not change afterwards, so it stays valid as long as the program runs. An
// unknown name stops the program, so a name from outside has to be checked first.
const ui::Svg& brandMark(const std::string& name) {
  // Parsed once, on first use; the views share the handles.
  static const std::map<std::string, ui::Svg> marks = [] {
    std::map<std::string, ui::Svg> m;
    for (const std::string& b : brandNames()) m.emplace(b, brand(b));
    return m;
  }();
  auto it = marks.find(name);
  if (it == marks.end()) base::Fatalf("no provider mark %s", name);
  return it->second;
}

std::optional<ui::Svg> brandFor(std::string_view domain) {
  std::string name = brandNameFor(domain);
  // The empty name has to be caught here, since brandMark would stop the program on it.
  if (name.empty()) return std::nullopt;
  return brandMark(name);
}

// Unlike std::map's own operator, this one does not insert an empty drawing for an unknown name
// but stops the program, so a misspelt name shows up at start when loadIcons uses it.
const ui::Svg& Icons::operator[](const std::string& name) const {
  auto it = byName.find(name);
  if (it == byName.end()) base::Fatalf("icon %s is not loaded", name);
  return it->second;
}

Icons loadIcons() {
  Icons s;
  // Has to run before the picks below, which look their icons up in byName.
  for (const std::string& n : iconNames()) s.byName.emplace(n, icon(n));
  render::Mail& m = s.mailIcons;
  m.Reply = s["reply"];
  m.ReplyAll = s["reply-all"];
  m.Forward = s["forward"];
  m.Archive = s["archive"];
  m.Trash = s["trash-2"];
  m.Junk = s["shield-alert"];
  m.Printer = s["printer"];
  m.Tag = s["tag"];
  m.MailOpen = s["mail-open"];
  m.PanelRight = s["panel-right"];
  m.ChevronD = s["chevron-down"];
  m.ChevronR = s["chevron-right"];
  m.Star = s["star"];
  m.Clip = s["paperclip"];
  m.More = s["ellipsis"];
  m.Mail = s["mail"];
  m.Lock = s["lock"];
  m.Image = s["image"];
  m.Download = s["download"];
  m.File = s["file"];
  m.FileImage = s["file-image"];
  m.FileText = s["file-text"];
  m.FileArchive = s["file-archive"];
  s.settings = {{"accounts", s["circle-user"]}, {"notifications", s["bell"]}, {"list", s["list"]},
                {"reading", s["book-open"]},    {"privacy", s["shield"]},       {"ai", s["sparkles"]},
                {"system", s["monitor"]}};
  // Google and Microsoft must stay the first two entries, because oauthBrands below takes them by
  // position.
  s.providers = {{"Google", brandMark("gmail")},   {"Microsoft", brandMark("microsoft-outlook")},
                 {"iCloud", brandMark("icloud")},  {"Fastmail", brandMark("fastmail")},
                 {"Yahoo", brandMark("yahoo")},    {"Proton Mail", brandMark("proton-mail")}};
  s.oauthBrands = {{"google", s.providers[0].second}, {"microsoft", s.providers[1].second}};
  return s;
}

}  // namespace ostrel::app
