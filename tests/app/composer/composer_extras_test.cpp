// The composer's extras: drop offsets, choice labels, the default signature,
// the signature block in both modes and across senders, files dropped,
// picked, refused and removed, pasted screenshots, templates, and the
// screenshots of the options bar.
#include "app/composer/composer_extras.h"

#include <QBuffer>
#include <QPainter>

#include <filesystem>
#include <fstream>

#include "app/composer/composer_send.h"
#include "app/app_fixture.h"
#include "app/composer_fixture.h"
#include "base/crypto.h"
#include "base/strings.h"
#include "store/store.h"
#include "ui/clipboard.h"

namespace ostrel::app {
namespace {

using testing::Fixture;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// Encodes a one-colour image in memory. The bytes are a real PNG, so the code under test can
// decode them; colour and size only tell the pictures apart.
std::string png(QColor colour, int w = 24, int h = 16) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(colour);
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return out.toStdString();
}

// Two saved accounts: Ana with her own signature text and an identity
// "ventas@ana.es", Berta without text.
struct Extras {
  Fixture f;
  App* a = nullptr;
  store::Account ana, berta;

  // options: what a test changes in the application's options.
  explicit Extras(const std::function<void(Options&)>& options = {}) {
    // The options are changed before make() takes them, as the application is built from them. An
    // empty function leaves the fixture's own.
    Options o = f.options();
    if (options) options(o);
    a = &f.make(std::move(o));
    ana.Name = "Trabajo";
    ana.DisplayName = "Ana";
    ana.Email = "ana@ana.es";
    ana.Signature = "Ana Pérez\nTel. 600";
    berta.Name = "Casa";
    berta.DisplayName = "Berta";
    berta.Email = "berta@berta.es";
    // The accounts are saved first so that the list given to the application carries their stored
    // IDs.
    ana.ID = *a->Store()->SaveAccount(ana);
    berta.ID = *a->Store()->SaveAccount(berta);
    a->accounts.Set({ana, berta});
  }
  ~Extras() {
    // The loop walks a copy, because closing a window can change the open list. The flush after it
    // lets the closings take effect while the application still exists.
    for (const ComposerPtr& c : std::vector<ComposerPtr>(a->composers->open)) c->win.reset();
    f.h.Flush();
  }
  int64_t signature(int64_t account, std::string name, std::string html, bool forNew, bool forReply) {
    store::Signature s{.AccountID = account, .Name = std::move(name), .HTML = std::move(html),
                       .DefaultNew = forNew, .DefaultReply = forReply};
    return *a->Store()->SaveSignature(s);
  }
  // Opened, with the sender's default signature applied.
  ComposerPtr open(ComposeKind kind, ComposerPtr c = nullptr) {
    if (!c) c = a->composers->newComposer();
    a->composers->openComposer(kind, c);
    // EXPECT and not ASSERT, since ASSERT returns without a value and this method returns the
    // composer.
    EXPECT_TRUE(f.until([&] { return !c->loadingChoices(); }));
    return c;
  }
  ComposerPtr reply() {
    auto [p, m] = testing::carlosWrites(ana.ID, "<p>¿Nos vemos el lunes?</p>");
    return open(ComposeKind::Reply, a->composers->prefill(ComposeKind::Reply, p, m));
  }
  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = f.dir.file(name);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is handed out.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  void attach(Composer& c, Strings paths, std::optional<DropAnchor> anchor) {
    // attachFiles returns before the files are read; attaching falls to 0 when all of them have
    // been dealt with, refused ones included.
    attachFiles(c, std::move(paths), std::move(anchor));
    EXPECT_TRUE(f.until([&] { return c.attaching == 0; }));
  }
  static std::vector<std::string> names(const Composer& c) {
    Strings out;
    // Name and type joined by a bar. A plain attachment shows nothing after it, as in "rojo.png|",
    // and an inline picture shows "rojo.png|image/png".
    for (const mime::File& f : c.files.Peek()) out.push_back(f.Name + "|" + f.ContentType);
    return out;
  }
  // The image runs of the body, in order, as their addresses.
  static Strings pictures(const Composer& c) {
    Strings out;
    for (const ui::Run& r : c.doc->Runs())
      if (!r.image.empty()) out.push_back(r.image);
    return out;
  }
};

// The text under the signature tag, or an empty string without one. The span counts characters,
// hence the cut in UTF-32. The underscore is there because "signed" is a keyword.
std::string signed_(const ui::RichDocument& d) {
  auto span = d.TaggedSpan(kSignatureTag);
  if (!span) return "";
  std::u32string t = base::ToUTF32(d.Text());
  return base::FromUTF32(t.substr(static_cast<size_t>(span->start), static_cast<size_t>(span->length)));
}

TEST(ComposerExtrasPlain, RebaseDropOffset) {
  struct Case {
    std::string name, before, after;
    int offset, want;
  };
  // An offset in the unchanged beginning stays, and one in the unchanged end keeps its distance
  // from the end: in "Hola mundo" 5 is five characters from the end, so in the twelve characters
  // of "¡Hola, mundo" it becomes 7. One inside or at the changed stretch moves to that stretch's
  // end: with "def" kept, "abc123456def" gives 12 - 3 = 9.
  std::vector<Case> cases = {
      {"same text", "Hola mundo", "Hola mundo", 5, 5},
      {"before the change", "Hola mundo", "Hola mundo cruel", 4, 4},
      {"typed before the drop", "Hola mundo", "¡Hola, mundo", 5, 7},
      {"deleted before the drop", "Hola grande mundo", "Hola mundo", 12, 5},
      {"inside the changed stretch", "abcXYZdef", "abc123456def", 4, 9},
      {"text added at the drop point goes before it", "Hola", "Hola y adiós", 4, 12},
      {"after a change of accents counted in characters", "cafe leche", "café con leche", 10, 14},
      {"empty before", "", "Algo", 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rebaseDropOffset(c.before, c.after, c.offset), c.want);
  }
}

TEST(ComposerExtrasPlain, UniqueChoiceLabels) {
  // The labels of the two fixed choices are taken from the start, so a stored signature called
  // "Sin firma" cannot be mistaken for the choice of none.
  std::set<std::string> taken{"Sin firma", "Predeterminada"};
  Strings got;
  for (const char* n : {"Trabajo", "Trabajo", "Sin firma", "Trabajo (2)", "Casa"})
    got.push_back(uniqueChoiceLabel(n, taken));
  EXPECT_EQ(got, (Strings{"Trabajo", "Trabajo (2)", "Sin firma (2)", "Trabajo (2) (2)", "Casa"}));
}

TEST(ComposerExtrasPlain, ReadingRefusesLargeFilesByTheirSizeFirst) {
  ostrel::testing::TempDir dir("ostrel-read");
  const std::string big = dir.file("grande.bin");
  { std::ofstream(big, std::ios::binary); }
  // One byte over the limit, the smallest size that is refused.
  fs::resize_file(big, kMaxAttachment + 1);  // sparse: nothing to read
  readAttachment r = readFileAt(big, kMaxAttachment, false);
  EXPECT_TRUE(r.tooLarge);
  EXPECT_TRUE(r.file.Data.empty());
  EXPECT_EQ(r.file.Name, "grande.bin");
  // The two escapes are Unicode's isolate marks: a name written right to left cannot reorder the
  // sentence around it.
  EXPECT_EQ(tooLargeText("grande.bin"), "«\u2068grande.bin\u2069» es demasiado grande para adjuntarlo (más de 100 MB).");

  // At the limit it is read; a smaller limit stands in for a file that grew.
  const std::string small = dir.file("nota.txt");
  std::ofstream(small, std::ios::binary) << "0123456789";
  // The limit is inclusive: ten bytes pass with a limit of 10, and with 9 the file is refused and
  // no part of its data is kept.
  EXPECT_EQ(readFileAt(small, 10, false).file.Data, "0123456789");
  readAttachment grew = readFileAt(small, 9, false);
  EXPECT_TRUE(grew.tooLarge);
  EXPECT_TRUE(grew.file.Data.empty());
  readAttachment missing = readFileAt(dir.file("no-existe.txt"), 10, false);
  // A failed read and a file too large are told apart, since the user gets a different message for
  // each.
  EXPECT_FALSE(missing.readError.empty());
  EXPECT_FALSE(missing.tooLarge);
}

TEST(ComposerSignatures, DefaultOrder) {
  Extras s;
  App& a = *s.a;
  // These signatures are not saved in the store. chooseDefaultSignature works from the list it is
  // given, so the IDs 3, 7 and 9 can be fixed numbers.
  const store::Signature work{.ID = 3, .AccountID = s.ana.ID, .Name = "Trabajo", .HTML = "<p>T</p>", .DefaultNew = true};
  const store::Signature answer{.ID = 7, .AccountID = s.ana.ID, .Name = "Respuesta", .HTML = "<p>R</p>",
                                .DefaultReply = true};
  const store::Signature plain{.ID = 9, .AccountID = s.ana.ID, .Name = "Otra", .HTML = "<p>O</p>"};
  struct Case {
    std::string name;
    ComposeKind kind;
    std::string from;
    std::optional<int64_t> identitySignature;
    std::vector<store::Signature> signatures;
    int64_t want;
  };
  // The choice falls through in order: the identity's signature if it is in the list, the default
  // for the kind of message, the account's own text as -1, and 0 for none. With 42 not in {work},
  // the first step fails and the second gives 3. In the last case "plain" is listed but is no
  // default, and Berta has no text, so the result is 0.
  std::vector<Case> cases = {
      {"the identity's signature first", ComposeKind::New, "ventas@ana.es", 9, {work, answer, plain}, 9},
      {"the identity's, when not among them, is passed over", ComposeKind::New, "ventas@ana.es", 42, {work}, 3},
      {"default for new mail", ComposeKind::New, "ana@ana.es", std::nullopt, {plain, answer, work}, 3},
      {"a forward counts as new", ComposeKind::Forward, "ana@ana.es", std::nullopt, {answer, work}, 3},
      {"default for replies", ComposeKind::Reply, "ana@ana.es", std::nullopt, {work, answer}, 7},
      {"reply to all too", ComposeKind::ReplyAll, "ana@ana.es", std::nullopt, {work, answer}, 7},
      {"else the account's text", ComposeKind::Reply, "ana@ana.es", std::nullopt, {work, plain}, -1},
      {"nothing at all", ComposeKind::New, "berta@berta.es", std::nullopt, {plain}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store::Identity sales{.ID = 10, .AccountID = s.ana.ID, .Email = "ventas@ana.es", .Name = "Ventas",
                          .SignatureID = c.identitySignature};
    // The identities are replaced in each case, so that no signature ID carries over from the case
    // before.
    a.idents.Set({{s.ana.ID, {sales}}});
    ComposerPtr cmp = a.composers->setupComposer(c.kind, nullptr);
    cmp->kind = c.kind;
    // kind and from have to be set before the call below: the first decides between the two
    // defaults, the second finds the identity or the account.
    cmp->from.Set(c.from);
    chooseDefaultSignature(*cmp, c.signatures);
    EXPECT_EQ(cmp->signatureID.Peek(), c.want);
    if (c.want == -1) {
      EXPECT_EQ(signed_(*cmp->doc), "-- \nAna Pérez\nTel. 600");
    }
    if (c.want == 0) {
      EXPECT_FALSE(cmp->doc->TaggedSpan(kSignatureTag));
    }
  }
}

TEST(ComposerSignatures, PlacesChangesAndBothModes) {
  Extras s;
  // One signature is the default for new mail, one for replies and one for neither, so the ID
  // chosen shows which rule was followed.
  s.signature(s.ana.ID, "Firma", "<p>Un saludo</p>", true, false);
  const int64_t answer = s.signature(s.ana.ID, "Respuesta", "<p>Gracias, Ana</p>", false, true);
  const int64_t other = s.signature(s.ana.ID, "Otra", "<p>Ana · Ventas</p>", false, false);

  // A new message: below an empty paragraph to write in, where the caret is.
  ComposerPtr n = s.open(ComposeKind::New);
  // The leading newline is the empty paragraph. It lies outside the tag, as the next check shows,
  // so replacing the signature leaves it alone.
  EXPECT_EQ(n->doc->Text(), "\n-- \nUn saludo");
  EXPECT_EQ(signed_(*n->doc), "-- \nUn saludo");
  EXPECT_EQ(n->doc->GetSelection().caret, 0);

  // A reply: above the attribution and the quote.
  ComposerPtr r = s.reply();
  EXPECT_EQ(r->signatureID.Peek(), answer);
  const std::string text = r->doc->Text();
  EXPECT_EQ(text.rfind("\n-- \nGracias, Ana\n", 0), 0u) << text;
  EXPECT_NE(text.find("¿Nos vemos el lunes?"), std::string::npos);
  // "Gracias, Ana" is 12 bytes, so quote holds all that follows the signature, from its line break
  // on. The search after the change needs the same text intact, directly followed by the new
  // signature.
  const std::string quote = text.substr(text.find("Gracias, Ana") + 12);

  // A change goes to the end after a paragraph break; the quote stays.
  changeSignature(*r, other, currentChoices(*r).Signatures);
  EXPECT_EQ(signed_(*r->doc), "-- \nAna · Ventas");
  EXPECT_NE(r->doc->Text().find(quote + "\n-- \nAna · Ventas"), std::string::npos) << r->doc->Text();
  EXPECT_EQ(r->doc->Text().find("Gracias"), std::string::npos);

  // "Sin firma" takes only the tagged text.
  n->doc->InsertText(0, "Hola, equipo");
  // The list may be empty for 0 and -1, because neither refers to a stored signature.
  changeSignature(*n, 0, {});
  // The paragraph break before the signature was never tagged, so it stays behind.
  EXPECT_EQ(n->doc->Text(), "Hola, equipo\n");
  EXPECT_EQ(n->signatureID.Peek(), 0);
  EXPECT_TRUE(n->signature.empty());

  // The account's own text, then Markdown and back: still replaceable.
  changeSignature(*n, -1, {});
  toggleMarkdown(*n);
  EXPECT_NE(n->markdownBody.Peek().find("Ana Pérez"), std::string::npos) << n->markdownBody.Peek();
  // In Markdown there is no tagged span to go by in the text checked here, yet the old signature
  // must be found and replaced, not followed by a second one.
  changeSignature(*n, other, currentChoices(*n).Signatures);
  EXPECT_EQ(n->markdownBody.Peek().find("Ana Pérez"), std::string::npos) << n->markdownBody.Peek();
  EXPECT_NE(n->markdownBody.Peek().find("Ana · Ventas"), std::string::npos);
  toggleMarkdown(*n);
  // Markdown keeps no space at a line's end: the tag finds "--" too.
  const std::string back = signed_(*n->doc);
  // Only "--" is required, without the space after it that the rich text signature has.
  EXPECT_EQ(back.rfind("--", 0), 0u) << back;
  EXPECT_NE(back.find("Ana · Ventas"), std::string::npos) << back;
  changeSignature(*n, -1, {});
  EXPECT_EQ(n->doc->Text().find("Ana · Ventas"), std::string::npos) << n->doc->Text();
  // After the round trip the tag must cover the whole block again; if it did not, parts of the
  // earlier signature would remain and the check before this one would find them.
  EXPECT_EQ(signed_(*n->doc), "-- \nAna Pérez\nTel. 600");
  EXPECT_EQ(n->doc->Text().rfind("Hola, equipo", 0), 0u);
}

TEST(ComposerSignatures, OptionsListTheSenderAndUniqueNames) {
  Extras s;
  const int64_t t1 = s.signature(s.ana.ID, "Trabajo", "<p>1</p>", false, false);
  const int64_t t2 = s.signature(s.ana.ID, "Trabajo", "<p>2</p>", false, false);
  // Its name equals a fixed choice's label, so it is the stored one that gets the number.
  const int64_t none = s.signature(s.ana.ID, "Sin firma", "<p>3</p>", false, false);
  s.signature(s.berta.ID, "De Berta", "<p>B</p>", false, false);
  ComposerPtr c = s.open(ComposeKind::New);
  render::ComposerOptionsView v;
  ui::Scope scope = ui::Scope::Create();
  // What composerOptions sets up belongs to this scope and lasts until Dispose() at the end, so v
  // must not be used after that.
  scope.Run([&] { v = composerOptions(*c); });
  ASSERT_TRUE(s.f.until([&] { return !c->choices->Loading(); }));
  std::vector<render::Option<int64_t>> want = {
      {0, "Sin firma"}, {-1, "Predeterminada"}, {t1, "Trabajo"}, {t2, "Trabajo (2)"}, {none, "Sin firma (2)"}};
  // The fixed choices come first, then the stored signatures, here in the order they were saved.
  // Berta's is absent because the sender is Ana.
  EXPECT_EQ(v.Signatures(), want);
  // Berta has no text of her own and one signature.
  c->from.Set("berta@berta.es");
  EXPECT_EQ(v.Signatures().size(), 1u);  // the loaded lists are Ana's until Berta's come
  // Now "Sin firma" and "De Berta". There is no "Predeterminada", which needs a text in the
  // account.
  ASSERT_TRUE(s.f.until([&] { return v.Signatures().size() == 2; }));
  EXPECT_EQ(v.Signatures()[1].Label, "De Berta");
  scope.Dispose();
}

TEST(ComposerSignatures, ASenderChangeSwapsThemAndSendingWaitsForTheNewOne) {
  Extras s;
  s.signature(s.ana.ID, "A", "<p>Firma de Ana</p>", true, false);
  s.signature(s.berta.ID, "B", "<p>Firma de Berta</p>", true, false);
  ComposerPtr c = s.open(ComposeKind::New);
  // With a recipient set, the refusal below can only come from the choices still loading.
  c->to().Set({"carlos@carlos.es"});
  c->doc->InsertText(0, "Hola");
  EXPECT_EQ(signed_(*c->doc), "-- \nFirma de Ana");

  c->header().ChangeSender("berta@berta.es");
  EXPECT_FALSE(c->doc->TaggedSpan(kSignatureTag));  // A's goes at once
  // Between the two senders the body has no signature at all; sending at this moment would let the
  // message go without one.
  EXPECT_TRUE(c->loadingChoices());
  c->send(base::Time());
  EXPECT_EQ(c->err.Peek(), "Espera a que se cargue la identidad.");
  EXPECT_FALSE(c->sending.Peek());
  ASSERT_TRUE(s.f.until([&] { return !c->loadingChoices(); }));
  EXPECT_EQ(signed_(*c->doc), "-- \nFirma de Berta");
  // The swap touches only the signature; what the user typed stays at the start.
  EXPECT_EQ(c->doc->Text().rfind("Hola", 0), 0u);
}

TEST(ComposerFiles, DroppedOnTheBodyPickedAndRefused) {
  // The system's random source, until the test takes it away.
  bool noRandom = false;
  // noRandom is captured by reference, so the test can switch the source off later. It is declared
  // before s and therefore outlives the application that calls this function.
  Extras s([&noRandom](Options& o) {
    o.RandomBytes = [&noRandom](size_t n) -> base::Result<std::string> {
      if (noRandom) return base::Fail(base::Error("sin fuente aleatoria"));
      return base::RandomBytes(n);
    };
  });
  ComposerPtr c = s.open(ComposeKind::New);
  // SetText replaces the whole body, signature included, so the bar is at 5 and the expected text
  // can be written out in full.
  c->doc->SetText("Antes|después");
  const std::string red = s.file("rojo.png", png(Qt::red)), blue = s.file("azul.png", png(Qt::blue));
  const std::string pdf = s.file("informe.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");

  // Dropped at the bar, then text is typed before it while the files are read.
  DropAnchor at = dropAt(*c, 5);
  attachFiles(*c, {red, pdf, blue}, at);
  // One character typed before the drop point moves it from 5 to 6 while the reads are under way.
  c->doc->InsertText(0, "¡");
  ASSERT_TRUE(s.f.until([&] { return c->attaching == 0; }));
  ASSERT_EQ(c->files.Peek().size(), 3u);
  EXPECT_EQ(Extras::names(*c), (Strings{"rojo.png|image/png", "informe.pdf|", "azul.png|image/png"}));
  const auto& files = c->files.Peek();
  // The PDF, at index 1, has no picture in the body; the two images keep the order in which they
  // were dropped.
  EXPECT_EQ(Extras::pictures(*c), (Strings{"cid:" + files[0].ContentID, "cid:" + files[2].ContentID}));
  // U+FFFC is the one character that stands for an image in the text. Both sit side by side just
  // before the bar, so the second went in after the first and not in front of it.
  EXPECT_EQ(base::ToUTF32(c->doc->Text()), base::ToUTF32("¡Antes\uFFFC\uFFFC|después"));
  EXPECT_EQ(files[1].ContentID, "");
  // 32 characters and the seven of "@ostrel".
  EXPECT_EQ(files[0].ContentID.size(), 32u + 7u);
  EXPECT_EQ(files[0].ContentID.substr(32), "@ostrel");

  // On the window (no anchor): all three are plain files.
  c->files.Set({});
  s.attach(*c, {red, pdf, blue}, std::nullopt);
  EXPECT_EQ(Extras::names(*c), (Strings{"rojo.png|", "informe.pdf|", "azul.png|"}));
  EXPECT_EQ(Extras::pictures(*c).size(), 2u);  // only those from before

  // Markdown switched on before the read: files.
  c->files.Set({});
  // The anchor is an offset in the rich text. By the time the file is read the body is Markdown,
  // where that offset would point at some other place, so the image is attached without being
  // inserted.
  at = dropAt(*c, 2);
  toggleMarkdown(*c);
  s.attach(*c, {red}, at);
  EXPECT_EQ(Extras::names(*c), (Strings{"rojo.png|"}));
  toggleMarkdown(*c);

  // An unreadable file and one too large: their errors, the others attach.
  c->files.Set({});
  const std::string big = s.file("grande.iso", "");
  // An empty file is stretched to one byte over the limit, so it is refused by size without 100 MB
  // being written.
  fs::resize_file(big, kMaxAttachment + 1);
  // Two calls, because err holds one message at a time: the first is checked before the second
  // replaces it. The files are not cleared in between, so the list at the end has one from each
  // call.
  s.attach(*c, {s.f.dir.file("falta.txt"), pdf}, std::nullopt);
  EXPECT_EQ(c->err.Peek().rfind("No se pudo adjuntar falta.txt: ", 0), 0u) << c->err.Peek();
  s.attach(*c, {big, red}, std::nullopt);
  EXPECT_EQ(c->err.Peek(), "«\u2068grande.iso\u2069» es demasiado grande para adjuntarlo (más de 100 MB).");
  EXPECT_EQ(Extras::names(*c), (Strings{"informe.pdf|", "rojo.png|"}));

  // Bytes that claim to be a picture and are not: the error, then a file.
  c->files.Set({});
  // Cleared so that the message checked below can only come from this file.
  c->err.Set("");
  // A PNG's signature and header chunk take 8 + 25 = 33 bytes. The first 40 thus look like a PNG
  // but break off in the next chunk, and decoding fails.
  std::string broken = png(Qt::green).substr(0, 40);
  s.attach(*c, {s.file("roto.png", broken)}, dropAt(*c, 0));
  EXPECT_EQ(c->err.Peek().rfind("No se pudo abrir la imagen: ", 0), 0u) << c->err.Peek();
  EXPECT_EQ(Extras::names(*c), (Strings{"roto.png|"}));

  // Without random bytes: the error, and the dropped image becomes a file.
  c->files.Set({});
  noRandom = true;
  // An inline image needs a ContentID made from random bytes. Without one the body could not refer
  // to it, so the file is kept as a plain attachment and the user's drop is not lost.
  s.attach(*c, {red}, dropAt(*c, 0));
  EXPECT_EQ(c->err.Peek(), "sin fuente aleatoria");
  EXPECT_EQ(Extras::names(*c), (Strings{"rojo.png|"}));
  noRandom = false;

  // Closed while reading: nothing is applied.
  c->files.Set({});
  attachFiles(*c, {pdf}, std::nullopt);
  // The window goes right after the read was started. The calls below give the read time to end
  // and its result time to arrive, so an empty list means that the result was dropped and not that
  // it was still on its way.
  c->win.reset();
  s.f.h.Flush();
  QCoreApplication::processEvents();
  ui::WaitFetches(std::chrono::milliseconds(200));
  EXPECT_TRUE(c->files.Peek().empty());
}

TEST(ComposerFiles, InMarkdownDroppedImagesAreLinksAtTheDropPoint) {
  Extras s;
  ComposerPtr c = s.open(ComposeKind::New);
  // Without a signature the body is exactly the text set below, and the expected string can be
  // complete.
  changeSignature(*c, 0, {});
  toggleMarkdown(*c);
  c->markdownBody.Set("Hola Carlos");
  const std::string red = s.file("rojo.png", png(Qt::red)), blue = s.file("azul.png", png(Qt::blue));
  DropAnchor at = dropAt(*c, 4);
  attachFiles(*c, {red, blue}, at);
  // The drop point after "Hola" moves from 4 to 5, by the same rule as in rich text.
  c->markdownBody.Set("¡" + c->markdownBody.Peek());
  ASSERT_TRUE(s.f.until([&] { return c->attaching == 0; }));
  const auto& files = c->files.Peek();
  ASSERT_EQ(files.size(), 2u);
  // Each link is inserted with a line break before and after it, which makes the empty line
  // between the two. " Carlos" keeps its space, since nothing of the text around the drop point is
  // changed.
  EXPECT_EQ(c->markdownBody.Peek(), "¡Hola\n![rojo.png](cid:" + files[0].ContentID + ")\n\n![azul.png](cid:" +
                                        files[1].ContentID + ")\n Carlos");
  // A position past the end is the end.
  c->markdownBody.Set("corto");
  // 99 is far past the five characters of "corto". The first value returned is the position after
  // the inserted link, where the next image of the same drop would go, counted in characters and
  // not in bytes.
  auto [next, inserted] = insertBitmapAt(*c, "x.png", "image/png", png(Qt::red), QImage(1, 1, QImage::Format_RGB32), 99);
  EXPECT_TRUE(inserted);
  EXPECT_EQ(next, static_cast<int>(base::ToUTF32(c->markdownBody.Peek()).size()));
}

TEST(ComposerFiles, RemovingAnInlineImageTakesItsPicturesInBothModes) {
  Extras s;
  ComposerPtr c = s.open(ComposeKind::New);
  c->doc->SetText("Mira:");
  ASSERT_TRUE(insertImage(*c, "uno.png", png(Qt::red)));
  ASSERT_TRUE(insertImage(*c, "dos.png", png(Qt::blue)));
  ASSERT_EQ(c->files.Peek().size(), 2u);
  const std::string first = c->files.Peek()[0].ContentID;
  // A second picture of the same file, as a copy and paste leaves it.
  c->doc->InsertImage(0, "uno.png", "cid:" + first, QImage());
  // Three pictures but two files: two of the pictures share one address.
  EXPECT_EQ(Extras::pictures(*c).size(), 3u);
  // Removal goes by the file's ContentID, so both pictures of "uno.png" disappear and the one of
  // "dos.png" stays.
  c->removeFile(0);
  EXPECT_EQ(Extras::pictures(*c), (Strings{"cid:" + c->files.Peek()[0].ContentID}));
  EXPECT_EQ(Extras::names(*c), (Strings{"dos.png|image/png"}));
  c->removeFile(5);  // outside: nothing
  EXPECT_EQ(c->files.Peek().size(), 1u);

  toggleMarkdown(*c);
  // After the removal index 0 is "dos.png". Its ID is kept here because the file is gone from the
  // list by the time of the check.
  const std::string second = c->files.Peek()[0].ContentID;
  // A "]" would end the link's text early, so it is left out there; the attachment itself keeps
  // its full name.
  ASSERT_TRUE(insertImage(*c, "tres].png", png(Qt::green)));
  EXPECT_NE(c->markdownBody.Peek().find("![tres.png](cid:"), std::string::npos) << c->markdownBody.Peek();
  // A second link to the same file under another text: removing must look at the address and not
  // at the label.
  c->markdownBody.Set(c->markdownBody.Peek() + "\n![otra vez](cid:" + second + ")\n");
  c->removeFile(0);
  EXPECT_EQ(c->markdownBody.Peek().find(second), std::string::npos) << c->markdownBody.Peek();
  EXPECT_NE(c->markdownBody.Peek().find("Mira:"), std::string::npos);
  EXPECT_EQ(Extras::names(*c), (Strings{"tres].png|image/png"}));
}

TEST(ComposerFiles, APastedScreenshotIsAnInlineImage) {
  Extras s;
  ComposerPtr c = s.open(ComposeKind::New);
  ASSERT_TRUE(ui::CopyImage(png(Qt::darkCyan, 40, 30)));
  pasteFromClipboard(*c);
  ASSERT_EQ(c->files.Peek().size(), 1u);
  const mime::File& f = c->files.Peek()[0];
  EXPECT_EQ(f.Name, "imagen.png");
  EXPECT_EQ(f.ContentType, "image/png");
  // The ID has the same ending as that of a dropped image, so removing the file can find its
  // picture in the same way.
  EXPECT_EQ(f.ContentID.substr(f.ContentID.size() - 7), "@ostrel");
  EXPECT_EQ(Extras::pictures(*c), (Strings{"cid:" + f.ContentID}));

  // Text on the clipboard is pasted as text; not an image, so nothing added.
  ui::CopyText("pegado");
  // False means that the bytes are no image. That is no error: err is still empty at the end, and
  // the caller can go on and paste text.
  EXPECT_FALSE(insertImage(*c, "imagen.png", "pegado"));
  pasteFromClipboard(*c);
  EXPECT_NE(c->doc->Text().find("pegado"), std::string::npos);
  EXPECT_EQ(c->files.Peek().size(), 1u);
  EXPECT_EQ(c->err.Peek(), "");

  // The menu's commands.
  ui::Menu m;
  c->doc->Select(0, c->doc->Length());
  spellingMenu(*c, m);
  EXPECT_EQ(m.Outline(), "Copiar\nCortar\nPegar\nDeshacer\nRehacer\nSeleccionar todo\n");
  EXPECT_TRUE(m.Activate("Cortar"));
  EXPECT_EQ(c->doc->Text(), "");
  // The cut put everything on the clipboard: the image as U+FFFC, the pasted text after it, and
  // the signature from the account's own text.
  EXPECT_EQ(ui::PasteText().value_or("").rfind("\uFFFCpegado\n-- \nAna", 0), 0u);
}

TEST(ComposerTemplates, SavedListedUsedAndLateSavesDropped) {
  Extras s;
  ComposerPtr c = s.open(ComposeKind::New);
  c->from.Set("berta@berta.es");
  // Berta has neither a text nor a signature, so once her choices are loaded nothing is added to
  // the body set below.
  ASSERT_TRUE(s.f.until([&] { return !c->loadingChoices(); }));
  c->subject.Set("Acta semanal");
  c->doc->SetHTML("<p>Puntos de la <b>reunión</b></p>");
  render::ComposerOptionsView v;
  ui::Scope scope = ui::Scope::Create();
  scope.Run([&] { v = composerOptions(*c); });
  ASSERT_TRUE(s.f.until([&] { return !c->choices->Loading(); }));
  c->templatesOpen.Set(true);
  c->templateName.Set("  Acta  ");
  v.SaveTemplate();
  // The dialog closes only when the save has ended, and the list is loaded again after it; both
  // happen later than SaveTemplate() returns, hence the two waits. The spaces around the name are
  // gone in the list.
  ASSERT_TRUE(s.f.until([&] { return !c->templatesOpen.Peek(); }));
  ASSERT_TRUE(s.f.until([&] { return v.Templates() == Strings{"Acta"}; }));

  // Used: a second window with the sender, subject and body; this one stays.
  v.UseTemplate(3);  // outside: nothing
  EXPECT_EQ(s.a->composers->open.size(), 1u);
  v.UseTemplate(0);
  ASSERT_EQ(s.a->composers->open.size(), 2u);
  // New composers are added at the end of the list, so the last one is the window made from the
  // template.
  ComposerPtr n = s.a->composers->open.back();
  EXPECT_EQ(n->from.Peek(), "berta@berta.es");
  EXPECT_EQ(n->subject.Peek(), "Acta semanal");
  EXPECT_NE(n->doc->HTML().find("<b>reunión</b>"), std::string::npos);
  EXPECT_EQ(n->kind, ComposeKind::New);
  EXPECT_EQ(c->subject.Peek(), "Acta semanal");

  // A save that ends after the window closed changes nothing.
  c->templatesOpen.Set(true);
  c->templateName.Set("Otra");
  v.SaveTemplate();
  // Closed at once, while the save is still going on.
  c->win.reset();
  EXPECT_TRUE(c->closed);
  // The template is stored all the same: the store reaches two although the window is gone. A
  // failed read of the list counts as not yet and is tried again.
  ASSERT_TRUE(s.f.until([&] {
    auto t = s.a->Store()->Templates();
    return t && t->size() == 2;
  }));
  s.f.h.Flush();
  // A save that ends in an open window closes the dialog, as seen above. Still true here, it shows
  // that the late result did not touch the closed composer.
  EXPECT_TRUE(c->templatesOpen.Peek());
  scope.Dispose();
}

TEST(ComposerExtrasShots, SignatureMarkdownImageAndTemplates) {
  Extras s;
  s.signature(s.ana.ID, "Firma", "<p>Ana Pérez · <i>Estudio Norte</i></p>", true, false);
  model::ComposerSenders senders;
  senders.Labels = {"Ana <ana@ana.es>"};
  senders.Emails = {{"Ana <ana@ana.es>", "ana@ana.es"}};
  s.a->composerSenders.Set(senders);
  ComposerPtr c = s.a->composers->newComposer();
  // The fields are filled before the window opens; open() returns the same composer, now with its
  // signature in place.
  c->to().Set({"Carlos <carlos@carlos.es>"});
  c->subject.Set("Planos del local");
  c = s.open(ComposeKind::New, c);
  c->doc->InsertText(0, "Hola Carlos, te paso el plano:");
  ASSERT_TRUE(insertImage(*c, "plano.png", png(QColor(0x2f, 0x80, 0xed), 160, 90)));
  const std::string dir = OSTREL_APP_SHOT_DIR;
  fs::create_directories(dir);
  // Writes a light and a dark picture of the composer's own window in its present state, so the
  // calls below depend on their order: each one shows what the steps before it have left.
  auto shoot = [&](const std::string& name) {
    for (bool dark : {false, true}) {
      s.f.h.SetTheme(dark ? ui::Theme::Dark() : ui::Theme::Light());
      s.f.h.Flush();
      EXPECT_TRUE(ui::Harness::ScreenshotWindow(*c->win, dir + "/" + name + (dark ? "-dark.png" : "-light.png")));
    }
  };
  shoot("composer-signature-image");
  c->templatesOpen.Set(true);
  c->templateName.Set("Planos");
  shoot("composer-template-dialog");
  // Closed again so that the dialog does not cover the Markdown body in the last pictures.
  c->templatesOpen.Set(false);
  toggleMarkdown(*c);
  shoot("composer-markdown");
}

}  // namespace
}  // namespace ostrel::app
