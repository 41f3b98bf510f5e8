// "mailto:" links and thread links over the application.
#include "app/links.h"

#include "app_fixture.h"

namespace ostrel::app {
namespace {

using testing::Fixture;
using Strings = std::vector<std::string>;

TEST(ParseMailto, ReadsAddressesAndHeaderFieldsAsWritten) {
  struct Case {
    const char* link;
    MailtoFields want;
  };
  const Case cases[] = {
      {"mailto:ana@example.org", {{"ana@example.org"}, {}, {}, "", ""}},
      {"  MAILTO:ana@example.org \t", {{"ana@example.org"}, {}, {}, "", ""}},
      {"MailTo:ana@example.org?SUBJECT=Hola", {{"ana@example.org"}, {}, {}, "Hola", ""}},
      {"ana@example.org", {{"ana@example.org"}, {}, {}, "", ""}},
      {"mailto:ana@example.org, luis@example.org?cc=eva@example.org&subject=Hola+mundo",
       {{"ana@example.org", "luis@example.org"}, {"eva@example.org"}, {}, "Hola+mundo", ""}},
      // Header addresses come after the link's own, in order.
      {"mailto:ana@example.org?to=luis@example.org&to=eva@example.org,%20pia@example.org",
       {{"ana@example.org", "luis@example.org", "eva@example.org", "pia@example.org"}, {}, {}, "", ""}},
      {"mailto:?bcc=ana@example.org&bcc=&cc=,", {{}, {}, {"ana@example.org"}, "", ""}},
      {"mailto:?body=uno%0D%0Ados%0Atres", {{}, {}, {}, "", "uno\ndos\ntres"}},
      // Decoded once: an escaped percent stays a percent.
      {"mailto:?cc=ana%2540example.org", {{}, {"ana%40example.org"}, {}, "", ""}},
      {"mailto:ana%40example.org%2C%20luis@example.org", {{"ana@example.org", "luis@example.org"}, {}, {}, "", ""}},
      {"mailto:a+b@example.org?subject=1%2B1", {{"a+b@example.org"}, {}, {}, "1+1", ""}},
      // A malformed escape keeps the address text; a malformed field is skipped.
      {"mailto:ana%zz@example.org?subject=%zz&body=ok%2", {{"ana%zz@example.org"}, {}, {}, "", ""}},
      {"mailto:ana@example.org?subject=uno;dos&body=tres", {{"ana@example.org"}, {}, {}, "", "tres"}},
      {"mailto:?subject=primero&subject=segundo&body=a&body=b", {{}, {}, {}, "segundo", "b"}},
      {"mailto:?subject&in-reply-to=%3Cx@y%3E&=z&&body=%C3%B1", {{}, {}, {}, "", "ñ"}},
      {"mailto:", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    MailtoFields got = parseMailto(c.link);
    EXPECT_EQ(got.To, c.want.To) << c.link;
    EXPECT_EQ(got.Cc, c.want.Cc) << c.link;
    EXPECT_EQ(got.Bcc, c.want.Bcc) << c.link;
    EXPECT_EQ(got.Subject, c.want.Subject) << c.link;
    EXPECT_EQ(got.Body, c.want.Body) << c.link;
  }
}

TEST(OpenMailto, LinksBeforeTheFirstSidebarDataOpenAfterItInOrder) {
  Fixture f;
  App& a = f.make();
  // A UI context without the main window, whose sidebar would load by itself.
  f.h.Mount([&] { a.core()->attach(ui::PostTo(ui::CurrentScope())); });
  a.OpenMailto("mailto:uno@example.org");
  a.OpenMailto("mailto:dos@example.org");
  f.h.Flush();
  EXPECT_TRUE(f.composed.empty());
  EXPECT_EQ(a.pendingMailto, (Strings{"mailto:uno@example.org", "mailto:dos@example.org"}));

  a.applySidebar(data::Sidebar{});
  EXPECT_EQ(f.composed, (Strings{"mailto:uno@example.org", "mailto:dos@example.org"}));
  EXPECT_TRUE(a.pendingMailto.empty());
  // A second sidebar load opens nothing again; a later link opens at once.
  a.applySidebar(data::Sidebar{});
  a.OpenMailto("mailto:tres@example.org");
  f.h.Flush();
  EXPECT_EQ(f.composed, (Strings{"mailto:uno@example.org", "mailto:dos@example.org", "mailto:tres@example.org"}));
}

}  // namespace
}  // namespace ostrel::app
