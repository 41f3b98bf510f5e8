/*
 * Checks that the icon set is complete and loads, that a missing drawing ends the program, and
 * that a mail domain leads to the right provider's mark.
 */
#include <gtest/gtest.h>

#include "app/common/icons.h"
#include "ui/testing/harness.h"

namespace ostrel::app {
namespace {

TEST(Icons, EveryNameAndMarkLoads) {
  ui::Harness h;
  Icons s = loadIcons();
  // The exact number is pinned, so adding or removing an icon means changing it here too.
  EXPECT_EQ(iconNames().size(), 63u);
  EXPECT_EQ(s.byName.size(), iconNames().size());  // no name twice
  for (const std::string& n : iconNames()) EXPECT_TRUE(s[n].Valid()) << n;
  for (const std::string& b : brandNames()) EXPECT_TRUE(brand(b).Valid()) << b;
  EXPECT_TRUE(s.mailIcons.FileArchive.Valid());
  EXPECT_EQ(s.settings.size(), 7u);
  EXPECT_EQ(s.providers.size(), 6u);
  EXPECT_TRUE(s.oauthBrands.at("microsoft").Valid());
}

TEST(Icons, MissingDrawingStopsTheProgram) {
  ui::Harness h;
  // In this style gtest runs the test binary again for the death check instead of only forking,
  // which is the sound choice once other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(icon("no-such-icon"), "no-such-icon");
}

TEST(Icons, BrandFor) {
  ui::Harness h;
  struct Case {
    const char* domain;
    const char* mark;  // "" for none
  } cases[] = {
      {"gmail.com", "gmail"},
      {"GMail.COM", "gmail"},
      {"mail.gmail.com", "gmail"},       // a provider's subdomain
      {"googlemail.com", "gmail"},
      {"hotmail.es", "microsoft-outlook"},
      {"outlook.com", "microsoft-outlook"},
      {"icloud.com", "icloud"},
      {"me.com", "icloud"},              // iCloud's older domain
      {"me.example", ""},                // "me" elsewhere is not iCloud
      {"mac.example", "icloud"},
      {"fastmail.com", "fastmail"},
      {"ymail.com", "yahoo"},
      {"pm.me", "proton-mail"},
      {"proton.me", "proton-mail"},
      {"co.uk", ""},                     // a public suffix
      {"", ""},
      {"gmail.acme-corp.com", ""},       // a deeper label is not the provider
      {"acme-corp.com", ""},
  };
  // The provider's label must be the one just before the suffix: "mail.gmail.com" matches,
  // "gmail.acme-corp.com" does not. brandFor must find a drawing exactly when brandNameFor gives a
  // name.
  for (const Case& c : cases) {
    EXPECT_EQ(brandNameFor(c.domain), c.mark) << c.domain;
    EXPECT_EQ(brandFor(c.domain).has_value(), *c.mark != 0) << c.domain;
  }
}

}  // namespace
}  // namespace ostrel::app
