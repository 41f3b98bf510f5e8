/*
 * Mounts the panel about one person of a conversation and checks its strip of people, header,
 * loading states and three tabs: 0 is the summary, 1 the history and 2 the files. The fixture
 * joins the view to signals for what it shows and to a call log for what it asks for, so most
 * tests set signals, mount, click by key path and compare the log. One sample profile serves them,
 * cut down or changed where a case needs it. Signals can also change after mounting, and a flush
 * then brings the panel up to date.
 */
#include "app/panes/views/context_panel.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "app/common/views/shots.h"
#include "ui/clipboard.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"

namespace ostrel::render {
namespace {

using model::Person;
using ui::Color;
using ui::Role;

ui::Svg icon(const char* shape) {
  // The opening tag is made a std::string first, since two character pointers cannot be added.
  return ui::Svg::FromData(std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">)") + shape +
                           "</svg>");
}

// Colours are given by role, so they are turned into the current theme's real values before they
// are compared.
ui::Rgba resolve(const ui::ColorRef& c) { return ui::CurrentTheme().Resolve(c); }

// Link keys hold URLs, whose slashes a key path cannot carry: found by key alone.
ui::Element* keyed(ui::Element* e, const std::string& key) {
  // findChildren goes through all levels below e but leaves out e itself. The first match wins,
  // and null means there is none.
  for (ui::Element* c : e->findChildren<ui::Element*>())
    if (c->KeyName() == key) return c;
  return nullptr;
}
std::string textOf(ui::Element* e) {
  // The cast gives null both for a null element and for one that is not text, and either way the
  // result is an empty string.
  auto* t = dynamic_cast<ui::TextElement*>(e);
  return t ? t->Text() : std::string();
}
// Fills a fresh menu the way a right click would, for elements that a key path cannot reach.
// Without an element or a filler the menu stays empty.
ui::Menu menuOf(ui::Element* e) {
  ui::Menu m;
  if (e && e->MenuFiller()) e->MenuFiller()(m);
  return m;
}

Person person(std::string name, std::string email, bool wrote = true, std::string domain = "") {
  // The display name falls back to the address. It is worked out before the return moves name and
  // email away.
  std::string display = name.empty() ? email : name;
  return {std::move(name), std::move(email), std::move(display), std::move(domain), wrote};
}

// A full profile with every section filled. Its numbers are chosen to cross the view's limits:
// nine files and nine links where the summary shows six, one month without mail and one month at
// the top.
model::Profile sampleProfile() {
  model::Profile p;
  p.Person = person("Marta Gil", "marta@acme.es", false, "acme.es");
  p.Stats = {{"Correos", "48"}, {"Te responde en", "2 h"}, {"Leídos", "92 %"}};
  const char* months[] = {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"};
  const int counts[] = {3, 0, 6, 12, 0, 9, 1, 4, 0, 2, 8, 6};
  for (int i = 0; i < 12; ++i) {
    // The busiest month, 12, gets the full 36 and the others their share: 1 gives 3 and 6 gives
    // 18. A month without mail gets 2, so its bar can still be seen, and is marked empty.
    const float h = counts[i] == 0 ? 2.f : std::max(2.f, counts[i] / 12.f * 36.f);
    p.Activity.push_back({h, counts[i] == 0, fmt::format("{} 2025: {} correos", months[i], counts[i])});
  }
  p.FirstMonth = "ene";
  p.LastMonth = "dic";
  p.HistoryTab = "Historial (5)";
  p.FilesTab = "Archivos (9)";
  p.ColleaguesTitle = "TAMBIÉN DE ACME.ES";
  // Rows with id 0 are headers and carry only their text. Conversation 7 comes three times, once
  // under the second header; conversation 9 has a shown title but an empty subject. The last value
  // says whether the person wrote the message.
  p.History = {
      {0, "Hoy", "", "", "", "", false},
      {7, "", "Presupuesto 2026", "Presupuesto 2026", "10:30", "Te escribió · 10:30", true},
      {7, "", "Presupuesto 2026", "Presupuesto 2026", "09:12", "Le escribiste · 09:12", false},
      {0, "Semana pasada", "", "", "", "", false},
      {7, "", "Presupuesto 2026", "Presupuesto 2026", "mar 18:02", "Te escribió · mar 18:02", true},
      {9, "", "(sin asunto)", "", "lun 08:00", "Te escribió · lun 08:00", true},
  };
  // One row per conversation: the first row of 7 and the only row of 9.
  p.Recent = {p.History[1], p.History[5]};
  // Keys count from 100 but the last value counts from 0, so file-103.2 must come back to the
  // callbacks as 3.
  for (int i = 0; i < 9; ++i)
    p.Files.push_back({fmt::format("file-{}.2", 100 + i), fmt::format("informe-trimestral-{}.pdf", i),
                       "Presupuesto 2026", "120 kB", "lun 08:00 · 120 kB", "application/pdf", i});
  // Long enough to be cut in a summary row.
  p.Files[0].Name = "un-nombre-de-archivo-muy-largo-que-no-cabe-en-la-fila-del-panel-final.pdf";
  for (int i = 0; i < 9; ++i)
    p.Links.push_back({7, fmt::format("https://acme.es/doc/{}", i), fmt::format("acme.es/doc/{}", i),
                       fmt::format("https://acme.es/doc/{}\nPresupuesto 2026", i), "acme.es · 10:30"});
  // The second colleague has no name and must show the address instead.
  p.Colleagues = {person("Pablo Ortega", "pablo@acme.es", false), person("", "rrhh@acme.es", false)};
  return p;
}

// Owns the signals, the log and the view. Each test makes its own, so log and selection start
// empty.
struct Fixture {
  ui::Harness h;
  ui::Calls calls;
  ui::Signal<int64_t> thread{0};
  ui::Signal<Person> presented{person("Marta Gil", "marta@acme.es", true, "acme.es")};
  ui::Signal<std::vector<Person>> people{std::vector<Person>{}};
  ui::Signal<std::string> via{std::string()};
  ui::Signal<bool> more{false}, unsubscribe{false};
  ContextView v;

  Fixture() {
    v.Thread = thread.Reader();
    v.Person = presented.Reader();
    v.People = people.Reader();
    // Null means that no profile has come yet, which is not the same as a profile marked as empty.
    v.Profile = ui::Signal<ProfilePtr>(nullptr);
    v.Error = "No se pudo cargar el perfil";
    v.Via = via.Reader();
    v.HasMoreHistory = more.Reader();
    v.CanUnsubscribe = unsubscribe.Reader();
    v.ComposeIcon = icon(R"(<path d="M3 13l1-4 7-7 3 3-7 7z"/>)");
    v.SearchIcon = icon(R"(<circle cx="7" cy="7" r="4" fill="none" stroke="#000" stroke-width="2"/>)");
    v.CopyIcon = icon(R"(<rect x="4" y="4" width="8" height="9" fill="none" stroke="#000" stroke-width="2"/>)");
    v.LinkIcon = icon(R"(<path d="M4 8h8" stroke="#000" stroke-width="2"/>)");
    v.Choose = calls.Arg<std::string>("choose");
    v.OpenDays = calls.Arg<std::string>("days");
    v.Gallery = calls.Arg<std::string>("gallery");
    v.Compose = calls.Arg<std::string>("compose");
    v.Search = calls.Arg<std::string>("search");
    v.OpenThread = calls.Arg<int64_t>("thread");
    v.OpenFile = calls.Arg<int>("file");
    v.Copied = calls.Fn("copied");
    v.Unsubscribe = calls.Fn("unsubscribe");
    v.OpenURL = calls.Arg<std::string>("url");
    v.Avatar = [](const Person&, float size) {
      // The size is part of the key, so a test can tell from the key which size the view asked
      // for.
      ui::Box(ui::Style().Size(size, size).Radius(size / 2).Background(Color(Role::Accent, 35)))
          .Key("avatar-" + std::to_string(static_cast<int>(size)));
    };
    v.PersonMenu = [](ui::Menu& m, const Person& p) { m.Item("Persona " + p.Email, [] {}); };
    // Gets the subject, not the shown title, so a conversation without a subject gives "Hilo 9 "
    // with a trailing space.
    v.ThreadMenu = [](ui::Menu& m, int64_t id, const std::string& s) {
      m.Item(fmt::format("Hilo {} {}", id, s), [] {});
    };
    v.FileMenu = [](ui::Menu& m, int i) { m.Item(fmt::format("Archivo {}", i), [] {}); };
    v.FileKind = [](const std::string&, const std::string&) {
      return FileLook{icon(R"(<rect x="3" y="2" width="10" height="12"/>)"), ui::Hex("#d9534f")};
    };
  }
  // Puts in a whole new profile. It can be called before mounting, or afterwards with a flush.
  void profile(model::Profile p) { v.Profile.Set(std::make_shared<const model::Profile>(std::move(p))); }
  void mount(QSize size = QSize(301, 720)) {
    h.Mount([this] { Context(v); }, size);
  }
};

TEST(ContextPeople, StripFromThePeopleAndThePresentedPerson) {
  std::vector<Person> seven;
  for (int i = 1; i <= 7; ++i) seven.push_back(person("P" + std::to_string(i), fmt::format("p{}@x.es", i)));
  struct Case {
    const char* name;
    std::vector<Person> people;
    std::string presented;
    std::vector<std::string> chips;  // in order
    std::string ringed;              // empty: none
    std::vector<std::string> more;   // "+N" menu items, by address
  };
  // A single person needs no strip. Otherwise those who wrote get a chip, and so does the
  // presented person if they belong to the conversation; the others wait behind "+N". Of seven
  // writers, six get chips and p7 is left for "+1". Rita, who never wrote, has a chip only while
  // she is presented.
  const std::vector<Case> cases = {
      {"one foreign person", {person("Ana", "ana@x.es")}, "ana@x.es", {}, "", {}},
      {"seven writers, sixth presented",
       seven,
       "p6@x.es",
       {"p1@x.es", "p2@x.es", "p3@x.es", "p4@x.es", "p5@x.es", "p6@x.es"},
       "p6@x.es",
       {"p7@x.es"}},
      {"presented in another case",
       {person("Ana", "ana@x.es"), person("Bea", "bea@x.es", false)},
       "ANA@X.ES",
       {"ana@x.es"},
       "ana@x.es",
       {"bea@x.es"}},
      {"presented colleague not in the conversation",
       {person("Ana", "ana@x.es"), person("Bea", "bea@x.es")},
       "col@x.es",
       {"ana@x.es", "bea@x.es"},
       "",
       {}},
      {"recipient who never wrote, presented",
       {person("Ana", "ana@x.es"), person("Rita", "rita@x.es", false)},
       "rita@x.es",
       {"ana@x.es", "rita@x.es"},
       "rita@x.es",
       {}},
      {"recipient who never wrote, not presented",
       {person("Ana", "ana@x.es"), person("Rita", "rita@x.es", false)},
       "ana@x.es",
       {"ana@x.es"},
       "ana@x.es",
       {"rita@x.es"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.people.Set(c.people);
    // Only the address is given, so the strip has to find the presented person by address, in
    // whatever case it is written.
    f.presented.Set(person("", c.presented));
    f.mount();
    std::vector<std::string> chips;
    for (const Person& p : c.people)
      if (f.h.Exists("header/person-" + p.Email)) chips.push_back(p.Email);
    EXPECT_EQ(chips, c.chips);
    const ui::Rgba accent = resolve(Color(Role::Accent));
    for (const std::string& chip : chips) {
      // The ring is a border in the accent colour. A chip may have no border at all, so the value
      // is checked before it is read.
      const bool ringed = f.h.Style("header/person-" + chip).borderColor.has_value() &&
                          resolve(*f.h.Style("header/person-" + chip).borderColor) == accent;
      EXPECT_EQ(ringed, chip == c.ringed) << chip;
    }
    if (c.more.empty()) {
      EXPECT_FALSE(f.h.Exists("people-more"));
      // Without hidden people there is no menu to look at.
      continue;
    }
    EXPECT_EQ(f.h.Text("people-more"), fmt::format("+{}", c.more.size()));
    EXPECT_EQ(f.h.Tooltip("people-more"), "Más personas de la conversación");
    const ui::Menu m = f.h.ContextMenu("people-more");
    ASSERT_EQ(m.Items().size(), c.more.size());
    for (size_t i = 0; i < c.more.size(); ++i) {
      // The address stands in the subtitle, where it identifies the person whatever name the item
      // shows.
      EXPECT_EQ(m.Items()[i].subtitle, c.more[i]);
      EXPECT_EQ(m.Items()[i].shortcut, "");
    }
    // Choosing from the menu makes the same call as clicking a chip.
    m.Items()[0].run();
    EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"choose:" + c.more[0]});
  }
}

TEST(ContextPeople, ChipNamesThePersonAndChoosesThem) {
  Fixture f;
  // Names with markup signs must come out as they are, neither read as tags nor escaped.
  f.people.Set({person("Ana <jefa>", "ana@x.es"), person("Bea & Co", "bea@x.es")});
  f.presented.Set(person("Ana <jefa>", "ana@x.es"));
  f.mount();
  EXPECT_EQ(f.h.Tooltip("person-bea@x.es"), "Bea & Co");
  EXPECT_EQ(f.h.AccessibleName("person-ana@x.es"), "Ana <jefa>");
  EXPECT_EQ(f.h.Rect("person-bea@x.es/avatar-26").w, 26);
  EXPECT_EQ(f.h.ContextMenu("person-bea@x.es").Outline(), "Persona bea@x.es\n");
  f.h.Click("person-bea@x.es");
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"choose:bea@x.es"});
}

TEST(ContextHeader, NameAddressAndDomainLink) {
  struct Case {
    const char* name;
    Person p;
    bool list;
    std::string title;
    std::string domainTip;  // empty: no link
  };
  const std::vector<Case> cases = {
      {"named with a domain", person("Marta Gil", "marta@Acme.ES", true, "Acme.ES"), false, "Marta Gil",
       "https://acme.es"},
      {"no name", person("", "marta@acme.es", true, "acme.es"), false, "marta@acme.es", "https://acme.es"},
      {"free mail", person("Luis", "luis@gmail.com", true, ""), false, "Luis", ""},
      {"mailing list", person("Boletín", "news@acme.es", true, "acme.es"), true, "Boletín", ""},
      {"odd domain", person("X", "x@a.es", true, "a.es/../evil?x=<b>"), false, "X", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.presented.Set(c.p);
    model::Profile prof = sampleProfile();
    // Whether the sender is a mailing list is known from the profile, not from the person.
    prof.List = c.list;
    f.profile(prof);
    f.mount();
    EXPECT_EQ(f.h.Text("identity/name"), c.title);
    EXPECT_EQ(f.h.Text("identity/address"), c.p.Email);
    EXPECT_EQ(f.h.Rect("identity/avatar-64").w, 64);
    if (c.domainTip.empty()) {
      EXPECT_FALSE(f.h.Exists("identity/domain"));
      continue;
    }
    EXPECT_EQ(f.h.Text("identity/domain"), c.p.Domain);
    f.h.Click("identity/domain");
    EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"url:" + c.domainTip});
  }
}

TEST(ContextHeader, ToolButtonsCallBackWithTheAddressAndCopyIt) {
  Fixture f;
  // No profile is set: the tool buttons need only the presented person.
  f.mount();
  EXPECT_EQ(f.h.Tooltip("ctx-write"), "Escribir");
  EXPECT_EQ(f.h.AccessibleName("ctx-search"), "Ver sus correos");
  EXPECT_EQ(f.h.Tooltip("ctx-copy"), "Copiar dirección");
  f.h.Click("ctx-write");
  f.h.Click("ctx-search");
  f.h.Click("ctx-copy");
  EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"compose:marta@acme.es", "search:marta@acme.es", "copied"}));
  // The log says that something was copied but not what, so the clipboard is read as well.
  EXPECT_EQ(ui::PasteText().value_or(""), "marta@acme.es");
}

TEST(ContextStates, NobodySpinnerErrorOldProfileAndEmptyProfile) {
  Fixture f;
  // A person without an address stands for nobody, and the panel shows one sentence in place of
  // the header.
  f.presented.Set(person("", ""));
  f.mount();
  EXPECT_EQ(f.h.Text("alone"), "En esta conversación solo estás tú.");
  EXPECT_FALSE(f.h.Exists("identity"));

  // The first profile loads: header and spinner.
  f.presented.Set(person("Marta Gil", "marta@acme.es"));
  // The header comes from the presented person, so it is there before the profile is.
  f.v.Loading.Set(true);
  f.h.Flush();
  EXPECT_TRUE(f.h.Exists("identity"));
  EXPECT_TRUE(f.h.Exists("spinner"));
  EXPECT_FALSE(f.h.Exists("error"));
  // It fails: the error text; a retry brings the spinner back.
  f.v.Failed.Set(true);
  f.v.Loading.Set(false);
  f.h.Flush();
  EXPECT_EQ(f.h.Text("error"), "No se pudo cargar el perfil");
  EXPECT_FALSE(f.h.Exists("spinner"));
  // Failed is still set from the last try; loading takes precedence over it.
  f.v.Loading.Set(true);
  f.h.Flush();
  EXPECT_TRUE(f.h.Exists("spinner"));

  // A profile stays while a newer one loads and after that one fails.
  f.profile(sampleProfile());
  f.v.Loading.Set(false);
  f.v.Failed.Set(false);
  f.h.Flush();
  EXPECT_TRUE(f.h.Exists("tabs"));
  f.v.Loading.Set(true);
  f.v.Failed.Set(true);
  f.v.Loading.Set(false);
  f.h.Flush();
  EXPECT_TRUE(f.h.Exists("tabs"));
  // Spinner and error are for a panel that has no profile. With one on screen, a failed refresh
  // changes nothing the user sees.
  EXPECT_FALSE(f.h.Exists("spinner"));
  EXPECT_FALSE(f.h.Exists("error"));

  model::Profile empty;
  empty.Person = person("", "marta@acme.es");
  // The empty mark replaces the tabs with a sentence, although a profile is there.
  empty.Empty = true;
  f.profile(empty);
  f.h.Flush();
  EXPECT_EQ(f.h.Text("profile/empty"), "No hay más correo con esta persona.");
  EXPECT_FALSE(f.h.Exists("tabs"));
}

TEST(ContextSummary, ActivityBarsFollowTheMonths) {
  Fixture f;
  f.profile(sampleProfile());
  f.mount();
  const model::Profile p = sampleProfile();
  // Months with mail are drawn in the accent colour and empty ones in a faint text colour.
  const ui::Rgba accent = resolve(Color(Role::Accent)), faint = resolve(Color(Role::Text, 12));
  for (int i = 0; i < 12; ++i) {
    const std::string bar = "activity/bar-" + std::to_string(i);
    EXPECT_FLOAT_EQ(f.h.Rect(bar).h, p.Activity[i].Height) << i;
    EXPECT_EQ(f.h.Background(bar), p.Activity[i].Empty ? faint : accent) << i;
    EXPECT_EQ(f.h.Tooltip(bar), p.Activity[i].Tooltip);
    // Bars stand on one baseline.
    EXPECT_FLOAT_EQ(f.h.Rect(bar).y + f.h.Rect(bar).h, f.h.Rect("activity/bar-0").y + f.h.Rect("activity/bar-0").h);
  }
  EXPECT_EQ(f.h.Tooltip("activity/bar-1"), "feb 2025: 0 correos");
  // April has 12 messages and takes the full height.
  EXPECT_FLOAT_EQ(f.h.Rect("activity/bar-3").h, 36);
  // July has one message: 1 / 12 of 36 is 3.
  EXPECT_FLOAT_EQ(f.h.Rect("activity/bar-6").h, 3);
  // Sharing the width among twelve bars may leave them up to a pixel apart.
  EXPECT_NEAR(f.h.Rect("activity/bar-0").w, f.h.Rect("activity/bar-11").w, 1);
  EXPECT_EQ(f.h.Text("activity/first"), "ene");
  EXPECT_EQ(f.h.Text("activity/last"), "dic");
}

TEST(ContextSummary, RelationVariants) {
  {
    Fixture f;
    f.via.Set("Vía trabajo@empresa.es");
    f.profile(sampleProfile());
    f.mount();
    EXPECT_EQ(f.h.Text("relation/title"), "RELACIÓN");
    EXPECT_EQ(f.h.Text("relation/stat-1"), "Te responde en 2 h");
    // The keys come in drawing order, so this fixes the order of the parts as well.
    EXPECT_EQ(f.h.ChildKeys("relation"),
              (std::vector<std::string>{"title", "stat-0", "stat-1", "stat-2", "via", "activity"}));
  }
  // For a mailing list the title changes and the "Vía" line is left out even though it is set. The
  // activity bars stay.
  for (bool can : {false, true}) {
    Fixture f;
    f.via.Set("Vía trabajo@empresa.es");
    f.unsubscribe.Set(can);
    model::Profile p = sampleProfile();
    p.List = true;
    f.profile(p);
    f.mount();
    EXPECT_EQ(f.h.Text("relation/title"), "LISTA DE CORREO");
    EXPECT_FALSE(f.h.Exists("relation/via"));
    EXPECT_TRUE(f.h.Exists("relation/activity"));
    // The button is there only when unsubscribing is possible; otherwise a hint says how to make
    // it so.
    if (can) {
      f.h.Click("relation/unsubscribe");
      EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"unsubscribe"});
    } else {
      EXPECT_EQ(f.h.Text("relation/unsubscribe-hint"), "Abre uno de sus correos para darte de baja.");
    }
  }
}

TEST(ContextSummary, RecentRowsOpenOtherConversationsOnly) {
  Fixture f;
  // Conversation 7 is the one open beside the panel, so its row is marked as current.
  f.thread.Set(7);
  f.profile(sampleProfile());
  f.mount();
  const ui::Rgba current = resolve(Color(Role::Accent, 12));
  EXPECT_EQ(f.h.Background("recent/recent-7"), current);
  EXPECT_NE(f.h.Background("recent/recent-9"), current);
  EXPECT_EQ(f.h.Text("recent/recent-7/recent"), "Te escribió · 10:30");
  EXPECT_EQ(f.h.Tooltip("recent/recent-7"), "Presupuesto 2026");
  EXPECT_EQ(f.h.ContextMenu("recent/recent-9").Outline(), "Hilo 9 \n");
  // Already open, so the click must leave no trace in the log; only 9 shows up there.
  f.h.Click("recent/recent-7");
  f.h.Click("recent/recent-9");
  f.h.Click("recent/days");
  EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"thread:9", "days:marta@acme.es"}));
  EXPECT_FALSE(f.h.Exists("recent/all-history"));
  // The link to the full history depends on this signal alone, not on the number of rows in the
  // sample.
  f.more.Set(true);
  f.h.Flush();
  f.h.Click("recent/all-history");
  EXPECT_TRUE(f.h.Exists("history"));

  Fixture g;
  model::Profile p = sampleProfile();
  // Without recent rows the section keeps its title and the button for the days.
  p.Recent.clear();
  g.profile(p);
  g.mount();
  EXPECT_EQ(g.h.ChildKeys("recent"), (std::vector<std::string>{"title", "days"}));
}

TEST(ContextSummary, FilesShowSixAndLeadToTheFilesTab) {
  // Six files just fit, seven is the first count that needs the button, and nine is the whole
  // sample.
  for (size_t n : {6u, 7u, 9u}) {
    SCOPED_TRACE(n);
    Fixture f;
    model::Profile p = sampleProfile();
    p.Files.resize(n);
    f.profile(p);
    f.mount();
    int rows = 0;
    // The section has other children besides the rows, so the rows are counted by their key
    // prefix.
    for (const std::string& k : f.h.ChildKeys("files"))
      if (k.rfind("file-", 0) == 0) ++rows;
    EXPECT_EQ(rows, 6);
    if (n == 6) {
      EXPECT_FALSE(f.h.Exists("files/all-files"));
      continue;
    }
    EXPECT_EQ(f.h.Text("files/all-files"), fmt::format("Ver los {} archivos", n));
    if (n == 9) {
      const std::string first = "files/file-100.2";
      EXPECT_TRUE(f.h.Truncated(first + "/name"));
      EXPECT_NE(f.h.Shown(first + "/name").find(".pdf"), std::string::npos);  // cut in the middle
      EXPECT_EQ(f.h.Tooltip(first + "/name"), p.Files[0].Name);
      // The row's tooltip adds the subject of the message below the full name, while the name's
      // own tooltip has the name alone.
      EXPECT_EQ(f.h.Tooltip(first), p.Files[0].Name + "\nPresupuesto 2026");
      EXPECT_EQ(f.h.Text("files/file-101.2/size"), "120 kB");
      EXPECT_EQ(f.h.ContextMenu("files/file-103.2").Outline(), "Archivo 3\n");
      f.h.Click("files/file-103.2");
      // The callback gets the file's index in the profile, not the number in its key.
      EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"file:3"});
      f.h.Click("files/all-files");
      // The button moves to the files tab instead of making this list longer.
      EXPECT_EQ(f.v.Tab.Peek(), 2);
    }
  }
}

TEST(ContextSummary, LinksShowSixThenAllAndOnlyWebLinksOpen) {
  for (size_t n : {6u, 9u}) {
    Fixture f;
    model::Profile p = sampleProfile();
    p.Links.resize(n);
    f.profile(p);
    f.mount();
    // Reads the keys afresh on each call, because the number of rows changes after the click.
    auto count = [&] {
      int rows = 0;
      for (const std::string& k : f.h.ChildKeys("links"))
        if (k.rfind("link-", 0) == 0) ++rows;
      return rows;
    };
    EXPECT_EQ(count(), 6);
    if (n == 6) {
      EXPECT_FALSE(f.h.Exists("links/all-links"));
      continue;
    }
    EXPECT_EQ(f.h.Text("links/all-links"), "Ver los 9 enlaces");
    f.h.Click("links/all-links");
    // Unlike the files, the links unfold in place, and the button goes away once nothing is left
    // to show.
    EXPECT_EQ(count(), 9);
    EXPECT_FALSE(f.h.Exists("links/all-links"));
  }

  Fixture f;
  model::Profile p = sampleProfile();
  // A title that looks like markup, a link whose scheme is not a web one, and a web link with its
  // scheme in capitals.
  p.Links = {{7, "https://acme.es/a", "Plan <b>&amp;</b>", "https://acme.es/a\nPresupuesto", "acme.es · 10:30"},
             {9, "javascript:alert(1)", "Pulsa aquí", "javascript:alert(1)\nOferta", " · lun 08:00"},
             {9, "HTTP://viejo.es", "viejo.es", "HTTP://viejo.es\nOferta", "viejo.es · lun"}};
  f.profile(p);
  f.mount();
  ui::Element* web = keyed(&f.h.Root(), "link-https://acme.es/a");
  ui::Element* js = keyed(&f.h.Root(), "link-javascript:alert(1)");
  ui::Element* old = keyed(&f.h.Root(), "link-HTTP://viejo.es");
  // The checks below use all three pointers, so the test stops here if one was not found.
  ASSERT_TRUE(web && js && old);
  EXPECT_EQ(textOf(keyed(web, "title")), "Plan <b>&amp;</b>");
  EXPECT_EQ(web->accessibleName().toStdString(), "Plan <b>&amp;</b>");
  EXPECT_EQ(web->TooltipText(), "https://acme.es/a\nPresupuesto");
  EXPECT_FALSE(js->Clickable());
  // Clicks all three directly, including the one that says it cannot be clicked.
  for (ui::Element* e : {web, js, old}) e->Click();
  f.h.Flush();
  // The script link leaves nothing in the log. The other two are passed on as written, capitals
  // included.
  EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"url:https://acme.es/a", "url:HTTP://viejo.es"}));
  // Leaves only the menu's own calls in the log for the last check.
  f.calls.Clear();
  const ui::Menu jsMenu = menuOf(js);
  // A link that may not be opened can still be copied, and its message can still be read.
  EXPECT_EQ(jsMenu.Outline(), "Abrir enlace (disabled)\nCopiar enlace\nAbrir el correo\n");
  // A disabled item does not run, and Activate says so by returning false.
  EXPECT_FALSE(jsMenu.Activate("Abrir enlace"));
  EXPECT_TRUE(jsMenu.Activate("Copiar enlace"));
  EXPECT_EQ(ui::PasteText().value_or(""), "javascript:alert(1)");
  EXPECT_TRUE(jsMenu.Activate("Abrir el correo"));
  EXPECT_TRUE(menuOf(web).Activate("Abrir enlace"));
  // The message that opens is the link's own conversation, 9. The same "Abrir enlace" item works
  // for a web link.
  EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"thread:9", "url:https://acme.es/a"}));
}

TEST(ContextSummary, ColleaguesChooseAndNameThemselves) {
  Fixture f;
  f.profile(sampleProfile());
  f.mount();
  EXPECT_EQ(f.h.Text("colleagues/title"), "TAMBIÉN DE ACME.ES");
  EXPECT_EQ(f.h.Text("colleague-rrhh@acme.es/name"), "rrhh@acme.es");
  // The tooltip gives the address and the accessible name gives the person's name, so each tells
  // what the other leaves out.
  EXPECT_EQ(f.h.Tooltip("colleague-pablo@acme.es"), "pablo@acme.es");
  EXPECT_EQ(f.h.AccessibleName("colleague-pablo@acme.es"), "Pablo Ortega");
  EXPECT_EQ(f.h.ContextMenu("colleague-pablo@acme.es").Outline(), "Persona pablo@acme.es\n");
  f.h.Click("colleague-pablo@acme.es");
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"choose:pablo@acme.es"});
}

TEST(ContextHistory, KeysStayUniqueWithinAConversation) {
  const model::Profile p = sampleProfile();
  // The first row of a conversation has the plain key and later ones count up: h-7, h-7.1, h-7.2.
  // The count goes on across headers; starting over under "Semana pasada" would give two rows the
  // same key.
  EXPECT_EQ(HistoryKeys(p.History),
            (std::vector<std::string>{"header:Hoy", "h-7", "h-7.1", "header:Semana pasada", "h-7.2", "h-9"}));
}

TEST(ContextHistory, RowsUnderHeadersNameTheirWriterAndOpen) {
  Fixture f;
  f.thread.Set(7);
  model::Profile p = sampleProfile();
  // Without a name, the writer's line has to fall back to the address.
  p.Person = person("", "marta@acme.es");
  f.profile(p);
  f.v.Tab.Set(1);
  f.mount();
  EXPECT_EQ(f.h.Text("history/header:Hoy"), "Hoy");
  EXPECT_EQ(f.h.Text("history/header:Semana pasada"), "Semana pasada");
  const ui::Rgba current = resolve(Color(Role::Accent, 12));
  // Every message of the open conversation is marked, not only the newest.
  for (const char* k : {"h-7", "h-7.1", "h-7.2"}) EXPECT_EQ(f.h.Background(std::string("history/") + k), current);
  EXPECT_NE(f.h.Background("history/h-9"), current);
  EXPECT_EQ(f.h.Text("history/h-7/who"), "marta@acme.es");
  // Messages the user wrote are signed "Tú".
  EXPECT_EQ(f.h.Text("history/h-7.1/who"), "Tú");
  EXPECT_EQ(f.h.Text("history/h-7.2/time"), "mar 18:02");
  EXPECT_EQ(f.h.Text("history/h-9/title"), "(sin asunto)");
  EXPECT_EQ(f.h.AccessibleName("history/h-7"), "Presupuesto 2026");
  EXPECT_EQ(f.h.ContextMenu("history/h-7.2").Outline(), "Hilo 7 Presupuesto 2026\n");
  // The row shows "(sin asunto)", but the menu is handed the real subject, which is empty.
  EXPECT_EQ(f.h.ContextMenu("history/h-9").Outline(), "Hilo 9 \n");
  f.h.Click("history/h-7.1");
  f.h.Click("history/h-9");
  // The click on h-7.1 belongs to the open conversation and asks for nothing.
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"thread:9"});
}

TEST(ContextFilesTab, FullRowsAndTheGalleryButton) {
  Fixture f;
  f.profile(sampleProfile());
  f.v.Tab.Set(2);
  f.mount();
  EXPECT_EQ(f.h.Text("files/file-104.2/name"), "informe-trimestral-4.pdf");
  EXPECT_EQ(f.h.Text("files/file-104.2/dated"), "lun 08:00 · 120 kB");
  // Here date and size share one text, so the separate size of the summary rows is gone.
  EXPECT_FALSE(f.h.Exists("files/file-104.2/size"));
  EXPECT_EQ(f.h.ContextMenu("files/file-104.2").Outline(), "Archivo 4\n");
  f.h.Click("files/file-104.2");
  f.h.Click("gallery");
  EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"file:4", "gallery:marta@acme.es"}));

  Fixture g;
  model::Profile p = sampleProfile();
  p.Files.clear();
  g.profile(p);
  g.v.Tab.Set(2);
  g.mount();
  EXPECT_EQ(g.h.Text("no-files"), "No te ha enviado archivos.");
  // With no files there is nothing to see in the gallery, so its button goes as well.
  EXPECT_FALSE(g.h.Exists("gallery"));
}

TEST(ContextShots, SummaryHistoryAndFilesLightAndDark) {
  InBothThemes([](ui::Harness& h, const std::string& dir, const std::string& mode) {
    for (int tab = 0; tab < 3; ++tab) {
      // Each tab gets a fixture with its own harness, so neither the tab nor the log carries over
      // from one picture to the next.
      auto f = std::make_unique<Fixture>();
      // Rita never wrote and is not presented, which gives the strip its "+1" and the menu shot
      // something to open.
      f->people.Set({person("Marta Gil", "marta@acme.es"), person("Pablo Ortega", "pablo@acme.es"),
                     person("Rita", "rita@acme.es", false)});
      f->via.Set("Vía trabajo@empresa.es y personal@correo.es");
      f->more.Set(true);
      f->thread.Set(7);
      f->profile(sampleProfile());
      f->v.Tab.Set(tab);
      ui::Harness& fh = f->h;
      // The picture is taken with the fixture's harness, not the one handed in, so the theme has
      // to be set here from the mode.
      fh.SetTheme(mode == "dark" ? ui::Theme::Dark() : ui::Theme::Light());
      fh.Mount([&] {
        // The window is wider than the panel; the row pushes the panel to the right edge over the
        // theme's background.
        ui::Box(ui::Style().FullSize().Background(Color(Role::Background)).Row().Justify(ui::Justify::End),
                [&] { Context(f->v); });
      }, QSize(420, 900));
      const char* names[] = {"summary", "history", "files"};
      EXPECT_TRUE(fh.Screenshot(dir + "/context-" + names[tab] + "-" + mode + ".png"));
      // The strip is the same on each tab, so one picture of its menu per theme is enough.
      if (tab == 0) { EXPECT_TRUE(fh.ScreenshotMenu("people-more", dir + "/context-people-menu-" + mode + ".png")); }
    }
    (void)h;
  });
}

}  // namespace
}  // namespace ostrel::render
