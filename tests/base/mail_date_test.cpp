/*
 * Checks the mail date parser against tidy, sloppy and refused header texts. Accepted texts are
 * parsed and printed again by FormatMailDate, so one string comparison covers the date, time and
 * offset together. A second test pins the absolute instant, which the printed form alone would not
 * prove, and runs the trip from time to text and back.
 */
#include "base/mail_date.h"

#include <gtest/gtest.h>

namespace ostrel::base {
namespace {

TEST(MailDate, Parse) {
  // Short years are widened: 97 becomes 1997, 03 becomes 2003, and 103 counts from 1900 to give
  // 2003. A leap second is clamped from 60 to 59, and a missing zone or the single letter A reads
  // as +0000. An unknown zone name, a two-digit offset or an unclosed comment refuses the whole
  // text.
  struct Case {
    const char* in;
    const char* want;  // RFC 5322 form in the text's own offset; nullptr: refused
  } cases[] = {
      {"Mon, 02 Jan 2006 15:04:05 -0700", "Mon, 02 Jan 2006 15:04:05 -0700"},
      {"Tue, 1 Jul 2003 10:52:37 +0200", "Tue, 01 Jul 2003 10:52:37 +0200"},
      {"1 Jul 2003 10:52:37 +0200", "Tue, 01 Jul 2003 10:52:37 +0200"},
      {"Tue 1 Jul 2003 10:52 +0200", "Tue, 01 Jul 2003 10:52:00 +0200"},
      {"  Tue,\r\n  1 Jul 2003 10:52:37 +0200 (CEST)", "Tue, 01 Jul 2003 10:52:37 +0200"},
      {"Tue, 1 Jul 2003 10:52:37 +0200 CEST", "Tue, 01 Jul 2003 10:52:37 +0200"},
      {"(comment) Tue , 1 (x) Jul 2003 10 : 52 : 37 GMT", "Tue, 01 Jul 2003 10:52:37 +0000"},
      {"Fri, 21 Nov 97 09:55:06 GMT", "Fri, 21 Nov 1997 09:55:06 +0000"},
      {"Fri, 21 Nov 03 09:55:06 EST", "Fri, 21 Nov 2003 09:55:06 -0500"},
      {"Fri, 21 Nov 103 09:55:06 PDT", "Fri, 21 Nov 2003 09:55:06 -0700"},
      {"Fri, 21 Nov 1997 09:55:06 Z", "Fri, 21 Nov 1997 09:55:06 +0000"},
      {"Fri, 21 Nov 1997 09:55:06 A", "Fri, 21 Nov 1997 09:55:06 +0000"},
      {"Fri, 21 November 1997 09:55:06 +05:30", "Fri, 21 Nov 1997 09:55:06 +0530"},
      {"Fri, 21 nov 1997 09:55:06", "Fri, 21 Nov 1997 09:55:06 +0000"},
      {"Sat, 31 Dec 2016 23:59:60 +0000", "Sat, 31 Dec 2016 23:59:59 +0000"},
      {"Thu, 29 Feb 2024 12:00:00 +0100", "Thu, 29 Feb 2024 12:00:00 +0100"},
      {"", nullptr},
      {"yesterday", nullptr},
      {"Thu, 29 Feb 2023 12:00:00 +0100", nullptr},
      {"Thu, 32 Jan 2023 12:00:00 +0100", nullptr},
      {"Thu, 1 Foo 2023 12:00:00 +0100", nullptr},
      {"Thu, 1 Jan 2023 24:00:00 +0100", nullptr},
      {"Thu, 1 Jan 2023 12:00:00 +01", nullptr},
      {"Thu, 1 Jan 2023 12:00:00 +0100 trailing junk", nullptr},
      {"Thu, 1 Jan 2023 12:00:00 XYZ", nullptr},
      {"Thu, 1 Jan 2023 12:00:00 (unclosed", nullptr},
      {"Thu, 1 Jan 2023", nullptr},
  };
  for (const auto& c : cases) {
    auto got = ParseMailDate(c.in);
    if (!c.want) {
      EXPECT_FALSE(got) << c.in;
      continue;
    }
    // The assertion guards the dereference below; a failure here also ends the test, leaving later
    // rows unchecked.
    ASSERT_TRUE(got) << c.in << ": " << got.error().Text();
    EXPECT_EQ(FormatMailDate(*got), c.want) << c.in;
  }
}

TEST(MailDate, InstantAndRoundTrip) {
  auto t = ParseMailDate("Mon, 02 Jan 2006 15:04:05 -0700");
  ASSERT_TRUE(t);
  // 15:04:05 at -0700 is 22:04:05 UTC; applying the offset with the wrong sign would land 14 hours
  // early.
  EXPECT_EQ(t->Unix(), 1136239445);
  EXPECT_EQ(t->Offset(), -7 * 3600);
  // A whole second is needed here, since the mail form carries no fraction that could survive the
  // trip.
  Time u = Time::Unix(1700000000).InOffset(3600);
  auto back = ParseMailDate(FormatMailDate(u));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->Equal(u));
  EXPECT_EQ(back->Offset(), 3600);
}

}  // namespace
}  // namespace ostrel::base
