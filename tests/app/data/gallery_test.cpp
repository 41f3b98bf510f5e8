// The attachments gallery: types, filters with their counts, sorts and the
// source load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/data/gallery.h"
#include "app/data/mail_fixture.h"

namespace ostrel::data {
namespace {

// Fields are read in base::Zone::Local(), so only a local zone that has the spring change makes
// the 11:30 file below tell seven calendar days from 168 hours.
base::Time madrid(int y, int m, int d, int h = 12, int min = 0) {
  return base::Time::Date(y, m, d, h, min, 0, 0, base::Zone::Local());
}

// The type is the lower-cased text after the last dot, so "copia.tar.gz" gives "gz", and a leading
// dot counts too. An ending of eight characters is kept ("abcdefgh"), while "extensionlarga" falls
// to "otros". So does an ending that is empty or holds a space, bracket or path separator, which
// keeps the dot of a folder name such as "carpeta.nueva/archivo" from making a type.
TEST(Gallery, AttachmentTypes) {
  const std::pair<std::string, std::string> cases[] = {
      {"Informe.PDF", "pdf"},          {"copia.tar.gz", "gz"},         {"LEEME", "otros"},
      {"foto.", "otros"},              {".bashrc", "bashrc"},          {"notas.extensionlarga", "otros"},
      {"notas.abcdefgh", "abcdefgh"},  {"escaneo (1).pdf", "pdf"},     {"carpeta.nueva/archivo", "otros"},
      {"carpeta.nueva\\archivo", "otros"}, {"datos.a b", "otros"},     {"x.(1)", "otros"},
      {"x.[a]", "otros"},              {"", "otros"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(AttachmentExt(name), type) << name;
  EXPECT_EQ(AttachmentTypeLabel("pdf"), "PDF");
  EXPECT_EQ(AttachmentTypeLabel("otros"), "Otros");
}

// Chips go by falling count, ties by name: zip 5, then doc and pdf with 3 each. "otros" closes the
// row even though its 9 is the highest count. Selected types without rows count as 0, so odt and
// xls come after pdf, in name order, and still before "otros".
TEST(Gallery, ChipOrder) {
  const std::map<std::string, int> counts = {{"otros", 9}, {"pdf", 3}, {"doc", 3}, {"zip", 5}};
  EXPECT_EQ(AttachmentTypes(counts, {}), (std::vector<std::string>{"zip", "doc", "pdf", "otros"}));
  // A selected type whose rows are gone keeps its chip, with count 0.
  EXPECT_EQ(AttachmentTypes(counts, {"pdf", "xls", "odt"}),
            (std::vector<std::string>{"zip", "doc", "pdf", "odt", "xls", "otros"}));
}

// Tests tell rows apart by id alone, since ids() reads back only MessageID; the part number is the
// same for all of them.
store::AttachmentInfo file(int64_t id, std::string name, int64_t size, base::Time date, int64_t account = 1,
                           std::string subject = "", mime::Address from = {}) {
  store::AttachmentInfo a;
  a.MessageID = id;
  a.PartID = "2";
  a.Filename = std::move(name);
  a.Size = size;
  a.Date = date;
  a.AccountID = account;
  a.Subject = std::move(subject);
  a.From = std::move(from);
  return a;
}

// Each call makes a new object, and GalleryKey compares sources by pointer, so two calls with the
// same files give different keys.
std::shared_ptr<GalleryItems> source(std::vector<store::AttachmentInfo> files) {
  auto s = std::make_shared<GalleryItems>();
  s->Files = std::move(files);
  return s;
}

// Keeps the order of Shown, so comparing with it checks the sort as well as the filter.
std::vector<int64_t> ids(const GalleryResult& r) {
  std::vector<int64_t> out;
  for (const store::AttachmentInfo& a : r.Shown) out.push_back(a.MessageID);
  return out;
}

// EXPECT is used because ASSERT can only return from a void function. After a failure the caller
// gets an empty result and the test goes on to report its own mismatches.
GalleryResult results(const GalleryKey& key, base::Time now) {
  auto r = GalleryResults({}, key, now);
  EXPECT_TRUE(r) << r.error().Text();
  return r ? std::move(*r) : GalleryResult{};
}

TEST(Gallery, SizeAndDateBoundaries) {
  // Seven calendar days before now, across the spring clock change: 26
  // March at 12:00, not 24 × 7 hours back (11:00).
  const base::Time now = madrid(2025, 4, 2, 12);
  auto src = source({
      file(1, "a.pdf", 99999, madrid(2025, 4, 1)),
      file(2, "b.pdf", 100000, madrid(2025, 3, 26, 12)),
      file(3, "c.pdf", 9999999, madrid(2025, 3, 26, 11, 30)),
      file(4, "d.pdf", 10000000, madrid(2024, 4, 1)),
  });
  GalleryResult r = results({src}, now);
  // Index 0 counts all sizes. The files sit on the edges: 99999 is the last size of range 1 and
  // 100000 the first of range 2, 9999999 the last of range 3 and 10000000 the first of range 4.
  EXPECT_EQ(r.SizeCounts, (std::array<int, 5>{4, 1, 1, 1, 1}));
  // Range 1 holds files 1 and 2, because the limit of 26 March 12:00 is itself included and 11:30
  // is not. File 4 is a year and a day old, so even the widest range leaves it out.
  EXPECT_EQ(r.DateCounts, (std::array<int, 5>{4, 2, 3, 3, 3}));

  struct Case {
    int date, size;
    std::vector<int64_t> shown;
  };
  const Case cases[] = {
      {0, 1, {1}}, {0, 2, {2}}, {0, 3, {3}}, {0, 4, {4}}, {1, 0, {1, 2}}, {4, 0, {1, 2, 3}}, {1, 2, {2}},
  };
  for (const Case& c : cases) {
    // A 0 in either field means no filter. With both set a file must pass both: date 1 leaves
    // files 1 and 2, and size 2 then keeps only 2.
    EXPECT_EQ(ids(results({.Source = src, .Date = c.date, .Size = c.size}, now)), c.shown)
        << c.date << " " << c.size;
  }
  // The date filter narrows the size counts and the reverse.
  r = results({.Source = src, .Date = 1}, now);
  EXPECT_EQ(r.SizeCounts, (std::array<int, 5>{2, 1, 1, 0, 0}));
  r = results({.Source = src, .Size = 4}, now);
  // The one file of size range 4 is older than every date range, so it shows up only in the total
  // at index 0.
  EXPECT_EQ(r.DateCounts, (std::array<int, 5>{1, 0, 0, 0, 0}));
}

TEST(Gallery, CountsLeaveOutTheirOwnFilter) {
  const base::Time now = madrid(2026, 5, 15);
  auto src = source({
      file(1, "plano.pdf", 10, now, 1, "Obra", {"Ana", "ana@acme.es"}),
      file(2, "foto.JPG", 10, now, 2, "Obra nueva", {"Luis", "luis@acme.es"}),
      file(3, "acta.pdf", 10, now, 2, "Reunión", {"Eva", "eva@acme.es"}),
      file(4, "LEEME", 10, now, 1, "Obra", {"", "obra@acme.es"}),
      file(5, "lista.xls", 10, now, 3, "Compras", {"Ana", "ana@acme.es"}),
  });
  // The type counts still list jpg, otros and xls, which the pdf filter hides, so that the user
  // can see what another choice would give. The account counts do obey the type filter.
  GalleryResult r = results({.Source = src, .Extensions = "pdf"}, now);
  EXPECT_EQ(ids(r), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(r.ExtCounts, (std::map<std::string, int>{{"jpg", 1}, {"otros", 1}, {"pdf", 2}, {"xls", 1}}));
  // Key 0 is the total over all accounts, here the two pdf files, next to one entry per account
  // that has rows.
  EXPECT_EQ(r.AccountCount, (std::map<int64_t, int>{{0, 2}, {1, 1}, {2, 1}}));

  // Extensions packs several types with a NUL between them. The explicit length 7 is needed
  // because the string would otherwise end at the first NUL, leaving just "pdf".
  r = results({.Source = src, .Query = "obra", .Extensions = std::string("pdf\0jpg", 7), .Account = 2}, now);
  EXPECT_EQ(ids(r), (std::vector<int64_t>{2}));
  EXPECT_EQ(r.ExtCounts, (std::map<std::string, int>{{"jpg", 1}}));
  // The account filter is left out here, so the text and the types alone decide: "obra" matches
  // files 1, 2 and 4, and pdf or jpg keeps 1 and 2.
  EXPECT_EQ(r.AccountCount, (std::map<int64_t, int>{{0, 2}, {1, 1}, {2, 1}}));
  EXPECT_EQ(r.DateCounts[0], 1);

  // The text is looked for in the name, the sender and the subject, in any case.
  const std::pair<std::string, std::vector<int64_t>> texts[] = {
      {"   ", {1, 2, 3, 4, 5}}, {" ANA ", {1, 5}}, {"acme.es", {1, 2, 3, 4, 5}}, {"reunión", {3}},
      {"PLANO", {1}},          {"nadie", {}},
  };
  // Spaces around the text are trimmed, so " ANA " finds the sender Ana and a blank text filters
  // nothing.
  for (const auto& [q, shown] : texts) EXPECT_EQ(ids(results({.Source = src, .Query = q}, now)), shown) << q;

  // A selected type without rows: nothing shown, the chips still counted.
  r = results({.Source = src, .Extensions = "odt"}, now);
  EXPECT_TRUE(r.Shown.empty());
  EXPECT_EQ(r.ExtCounts.size(), 4u);
  // The counts hold no entry for odt; AttachmentTypes adds the selected type itself, with 0, after
  // those that have rows.
  EXPECT_EQ(AttachmentTypes(r.ExtCounts, {"odt"}), (std::vector<std::string>{"pdf", "jpg", "xls", "odt", "otros"}));
}

TEST(Gallery, StableSorts) {
  const base::Time now = madrid(2026, 5, 15);
  auto src = source({
      file(1, "b.pdf", 500, now), file(2, "A.pdf", 900, now), file(3, "c.pdf", 500, now),
      file(4, "a.pdf", 100, now), file(5, "B.pdf", 900, now),
  });
  // Sort 0 keeps the source order and 1 turns it round. Sort 2 goes by falling size with ties in
  // source order: 2 and 5 (900), 1 and 3 (500), then 4. Sort 3 goes by name without regard to
  // case, so "A.pdf" and "a.pdf" tie and keep the order 2, 4.
  const std::pair<int, std::vector<int64_t>> cases[] = {
      {0, {1, 2, 3, 4, 5}}, {1, {5, 4, 3, 2, 1}}, {2, {2, 5, 1, 3, 4}}, {3, {2, 4, 1, 5, 3}},
  };
  for (const auto& [sort, shown] : cases) EXPECT_EQ(ids(results({.Source = src, .Sort = sort}, now)), shown) << sort;
}

TEST(Gallery, RefusedLoads) {
  auto src = source({file(1, "a.pdf", 1, madrid(2026, 5, 1))});
  // Both filters take 0 to 4. An index just outside either end must fail the load, not be read as
  // "no filter".
  for (auto [date, size] : {std::pair{5, 0}, {-1, 0}, {0, 5}, {0, -1}}) {
    EXPECT_FALSE(GalleryResults({}, {.Source = src, .Date = date, .Size = size}, madrid(2026, 5, 15)))
        << date << " " << size;
  }
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Cancelled before the call, so the load must notice the context itself and return ErrCanceled
  // instead of a result.
  cancel();
  auto r = GalleryResults(ctx, {.Source = src}, madrid(2026, 5, 15));
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled)) << r.error().Text();
  EXPECT_TRUE(GalleryResults({}, {}, madrid(2026, 5, 15)));  // no source yet
}

// Both sources hold the same file, yet their keys differ. A reloaded source therefore counts as
// new even when its rows are unchanged, and comparing keys need not walk the files.
TEST(Gallery, KeysCompareTheSourceByIdentity) {
  auto a = source({file(1, "a.pdf", 1, madrid(2026, 5, 1))});
  auto b = source({file(1, "a.pdf", 1, madrid(2026, 5, 1))});
  EXPECT_EQ((GalleryKey{a, "x"}), (GalleryKey{a, "x"}));
  EXPECT_FALSE((GalleryKey{a, "x"}) == (GalleryKey{b, "x"}));
}

class GalleryLoad : public testing::MailTest {};

TEST_F(GalleryLoad, SourceFromTheStore) {
  store::Account me = account("yo@ejemplo.es");
  store::Message m;
  m.From = {"Ana", "ana@acme.es"};
  m.Date = madrid(2026, 5, 1);
  // put() fills in the ID that the store gave, and the body below needs it to point at its
  // message.
  m = put(me.ID, m);
  store::Body b;
  b.MessageID = m.ID;
  b.Text = "hola";
  b.Parts = {{"2", "plano.pdf", "application/pdf", "", false, 1234, ""}};
  ASSERT_TRUE(mail.Store->SaveBody(b));

  auto rows = mail.Gallery({});
  ASSERT_TRUE(rows) << rows.error().Text();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Filename, "plano.pdf");

  // The results' "last 7 days" count back from the clock of Mail.
  base::FakeWallClock clock(madrid(2026, 5, 4));
  mail.Clock = &clock;
  auto src = std::make_shared<GalleryItems>();
  src->Files = *rows;
  auto r = mail.GalleryResults({}, {.Source = src, .Date = 1});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Shown.size(), 1u);
  // Seven days before 9 May is 2 May, so the file of 1 May drops out; counted from 4 May the limit
  // was 27 April.
  clock.Set(madrid(2026, 5, 9));
  EXPECT_TRUE(mail.GalleryResults({}, {.Source = src, .Date = 1})->Shown.empty());

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto gone = mail.Gallery(ctx);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(base::Is(gone.error(), base::ErrCanceled));
}

}  // namespace
}  // namespace ostrel::data
