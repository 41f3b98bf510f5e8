// Bodies read through the engine's message cache on a temporary store; the
// engine is never started, so only cached messages can be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/data/mail.h"
#include "base/format.h"
#include "base/strings.h"
#include "engine/engine.h"
#include "store/fixture.h"
#include "store/store.h"
#include "temp_dir.h"

namespace ostrel::data {
namespace {

// The messages below are written with bare line feeds for legibility, while mail lines end in a
// carriage return and a line feed. The input must not already hold carriage returns, or they would
// be doubled.
std::string crlf(std::string_view s) { return base::ReplaceAll(s, "\n", "\r\n"); }

// Gives each test a store with one account and its inbox, and an engine that shares the store and
// keeps its cache in the same temporary directory. As no worker runs, a body comes from a file
// that put() wrote, or not at all.
class Bodies : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = store::Store::Open((dir.path() / "mail.db").string());
    ASSERT_TRUE(s) << s.error().Text();
    mail.Store = std::move(*s);
    const int64_t id = store::testing::addAccount(*mail.Store, "yo@ejemplo.es");
    store::Folder f;
    f.Path = f.Name = "INBOX";
    f.Role = "inbox";
    auto folders = mail.Store->SyncFolders(id, {f});
    ASSERT_TRUE(folders && folders->size() == 1);
    folder = (*folders)[0];
    ASSERT_TRUE(mail.Store->SetFolderState(folder.ID, 7, 0, 0, 0));
    // The folder was copied out before its state was set, so the copy is brought into line by
    // hand. put() takes the validity from it for the row and the key, and both must agree with the
    // stored 7.
    folder.UIDValidity = 7;

    engine::Options o;
    o.Store = mail.Store;
    o.CacheDir = (dir.path() / "cache").string();
    o.Credentials = [](const store::Account&) -> base::Result<engine::Credentials> { return engine::Credentials{}; };
    mail.Engine = engine::Engine::New(std::move(o));
  }
  void TearDown() override {
    // TearDown also runs when an assertion ended SetUp early, and then there is no engine yet.
    if (mail.Engine) mail.Engine->Stop();
  }

  // Stores a message row for raw and, unless cached is clear, puts raw into
  // the message cache; returns the key the reader would load it by.
  BodyKey put(const std::string& raw, const std::string& from = "ana@ejemplo.es", bool cached = true) {
    store::Message m;
    m.AccountID = folder.AccountID;
    m.FolderID = folder.ID;
    // Counted up first, so UIDs start at 1 and no two messages of a test share a UID or a
    // Message-ID.
    m.UID = ++uid;
    m.UIDValidity = folder.UIDValidity;
    m.MessageID = "m" + std::to_string(uid) + "@ejemplo.es";
    m.From = {"", from};
    std::vector<store::Message> batch{m};
    EXPECT_TRUE(mail.Store->AddMessages(batch));
    // AddMessages fills in the new ID in the batch, not in m, so it has to be copied back before
    // the key is built.
    m.ID = batch[0].ID;
    if (cached) {
      // The engine names the file itself, so the test writes exactly where the reader will look
      // without knowing the layout of the cache.
      auto path = mail.Engine->rawPath(m);
      std::filesystem::create_directories(path.parent_path());
      // The stream is a temporary that closes at the end of the statement, so the file is complete
      // before anything reads it. Binary mode keeps the line ends as crlf() made them.
      std::ofstream(path, std::ios::binary) << crlf(raw);
    }
    return {m.ID, m.AccountID, m.FolderID, m.UID, m.UIDValidity, from, m.MessageID, false};
  }

  // Declared first and so destroyed last: the store and the engine in mail let go of their files
  // before the directory is removed.
  ostrel::testing::TempDir dir{"ostrel-bodies"};
  Mail mail;
  store::Folder folder;
  uint32_t uid = 0;
};

// Ends after the last header without a blank line, so a case can add MIME headers before it closes
// the block with an empty line.
const char kHead[] = "From: Ana <ana@ejemplo.es>\nTo: yo@ejemplo.es\nSubject: Cena\nDate: Mon, 5 Jan 2026 10:00:00 +0100\n";

TEST_F(Bodies, OwnTextChipsAndFiles) {
  struct Case {
    const char* what;
    std::string raw;
    std::string own;  // a text Own holds, and the quote it must not
    const char* quote;
    bool hasQuote;
    size_t files;
  };
  // The cases cover both ways a quote is found, an attribution line in text and quote markup in
  // HTML, and what counts as a file: the image that the HTML shows through its Content-ID does
  // not, the PDF attachment does.
  const Case cases[] = {
      {"a reply below an attribution line",
       std::string(kHead) +
           "\nMe parece bien.\n\nEl lun, 5 ene 2026 a las 9:00, Luis <luis@ejemplo.es> escribió:\n> ¿Cenamos el viernes?\n",
       "Me parece bien.", "Cenamos", true, 0},
      {"no quote", std::string(kHead) + "\nSolo esto.\nY esto.\n", "Solo esto.\nY esto.", "", false, 0},
      {"HTML with a text alternative: the HTML is trimmed",
       std::string(kHead) +
           "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/plain; "
           "charset=utf-8\n\nTexto plano.\n\n> cita\n--b\nContent-Type: text/html; charset=utf-8\n\n<div>Respuesta "
           "<b>HTML</b>.</div><div class=\"gmail_quote\"><div class=\"gmail_attr\">El lun, Luis escribió:</div>"
           "<blockquote class=\"gmail_quote\">¿Cenamos?</blockquote></div>\n--b--\n",
       "Respuesta <b>HTML</b>.", "Cenamos", true, 0},
      {"only inline images",
       std::string(kHead) +
           "MIME-Version: 1.0\nContent-Type: multipart/related; boundary=r\n\n--r\nContent-Type: text/html\n\n"
           "<p>Mira:</p><img src=\"cid:logo@x\">\n--r\nContent-Type: image/png\nContent-ID: <logo@x>\n"
           "Content-Disposition: inline; filename=logo.png\nContent-Transfer-Encoding: base64\n\niVBORw0KGgo=\n--r--\n",
       "<p>Mira:</p>", "", false, 0},
      {"an attachment",
       std::string(kHead) +
           "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\nAdjunto.\n"
           "--m\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=menu.pdf\n"
           "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n--m--\n",
       "Adjunto.", "", false, 1},
  };
  for (const Case& c : cases) {
    auto body = mail.Body(base::Context::Background(), put(c.raw));
    ASSERT_TRUE(body) << c.what << ": " << body.error().Text();
    ASSERT_TRUE(body->Parsed) << c.what;
    EXPECT_NE(body->Own.find(c.own), std::string::npos) << c.what << ": " << body->Own;
    // An empty quote means there is nothing to look for; searching for it would match at position
    // 0 and fail the check.
    if (*c.quote) { EXPECT_EQ(body->Own.find(c.quote), std::string::npos) << c.what << ": " << body->Own; }
    EXPECT_EQ(body->HasQuote, c.hasQuote) << c.what;
    if (!c.hasQuote) {
      const mime::Parsed& p = *body->Parsed;
      // With no quote cut, the own part must be the whole body, character for character: the HTML
      // if there is any, otherwise the text.
      EXPECT_EQ(body->Own, p.HTML.empty() ? p.Text : p.HTML) << c.what;
    }
    EXPECT_EQ(body->Files.size(), c.files) << c.what;
    ASSERT_EQ(body->Attachments.size(), c.files) << c.what;
    if (c.files) {
      // The 12 base64 characters of the part decode to the 9 bytes compared below, hence "9 B":
      // the size shown is that of the decoded data, not of the encoded part.
      EXPECT_EQ(body->Attachments[0], (model::Attachment{body->Files[0].PartID, "menu.pdf", "9 B", "application/pdf"}));
      EXPECT_EQ(body->Files[0].Data, "%PDF-1.4\n");
    }
    EXPECT_FALSE(body->Remote);
    EXPECT_TRUE(body->Invites.empty());
  }
}

TEST_F(Bodies, RemoteContentForAllowedSendersOnly) {
  ASSERT_TRUE(mail.Store->SetRemoteAllowed("boletin@tienda.es", true));
  const std::string raw = std::string(kHead) + "\nHola.\n";
  auto allowed = mail.Body(base::Context::Background(), put(raw, "boletin@tienda.es"));
  auto unknown = mail.Body(base::Context::Background(), put(raw, "otro@tienda.es"));
  ASSERT_TRUE(allowed && unknown);
  EXPECT_TRUE(allowed->Remote);
  EXPECT_FALSE(unknown->Remote);
}

TEST_F(Bodies, InvitationsOfTheMessage) {
  const std::string raw = std::string(kHead) +
                          "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=c\n\n--c\nContent-Type: "
                          "text/plain\n\nTe invito.\n--c\nContent-Type: text/calendar; method=REQUEST\n\n"
                          "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//x//y//ES\nMETHOD:REQUEST\nBEGIN:VEVENT\n"
                          "UID:cena@ejemplo.es\nDTSTART:20260109T200000Z\nDTSTAMP:20260101T000000Z\nSUMMARY:Cena\n"
                          "ORGANIZER:mailto:ana@ejemplo.es\nATTENDEE;PARTSTAT=ACCEPTED:MAILTO:YO@ejemplo.es\n"
                          "END:VEVENT\nEND:VCALENDAR\n--c--\n";
  auto body = mail.Body(base::Context::Background(), put(raw));
  ASSERT_TRUE(body) << body.error().Text();
  ASSERT_EQ(body->Invites.size(), 1u);
  EXPECT_EQ(body->Invites[0].Email, "yo@ejemplo.es");
  EXPECT_EQ(body->Invites[0].View.Title, "Cena");
  EXPECT_EQ(body->Invites[0].View.Time, "09/01/2026 21:00 CET");
  EXPECT_EQ(body->Invites[0].View.Answer, "ACCEPTED");
}

TEST_F(Bodies, EngineFailureIsTheLoadsError) {
  // Not cached and no worker to fetch it.
  BodyKey key = put(std::string(kHead) + "\nHola.\n", "ana@ejemplo.es", false);
  auto body = mail.Body(base::Context::Background(), key);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().Text(), base::Sprintf("account %d is not running", key.AccountID));
  // The failed load leaves no parsed body behind for this key.
  EXPECT_FALSE(mail.parsedBody(key));
}

}  // namespace
}  // namespace ostrel::data
