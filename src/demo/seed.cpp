// The sample mail of demo mode. The people and domains are fictitious
// (reserved example domains); only the roles, recipients, subjects, flags,
// ages, parent links and attachments matter to the rest of the program.
#include <chrono>

#include "base/format.h"
#include "demo/demo.h"
#include "mime/build.h"
#include "base/io.h"

namespace ostrel::demo {

// Builds a one-page PDF by hand, with title as its only text. Each object's byte offset is noted
// while the string grows, because the cross-reference table at the end has to name them exactly.
// title goes into the page content as it stands, so it must be plain text without parentheses or
// backslashes, which have a meaning in PDF strings.
std::string FakePDF(std::string_view title) {
  std::string content = base::Sprintf("BT /F1 24 Tf 72 720 Td (%s) Tj ET", title);
  // The array position fixes the object number: objects[0] is written as object 1. The references
  // inside the strings (2 0 R, 3 0 R, 4 0 R, 5 0 R) and /Root 1 0 R in the trailer depend on this
  // order, so inserting an object means renumbering them. /Length counts the content alone,
  // without the newline before endstream: for "Q3 roadmap" it is 41.
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> "
      ">> >>",
      base::Sprintf("<< /Length %d >>\nstream\n%s\nendstream", content.size(), content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < std::size(objects); ++i) {
    // The offset is taken before the object is appended, so it points at the object's number. The
    // header is 9 bytes long, so object 1 starts at 9; its text takes 49 bytes, so object 2 starts
    // at 58.
    offsets.push_back(out.size());
    out += base::Sprintf("%d 0 obj\n%s\nendobj\n", i + 1, objects[i]);
  }
  // Must be read before the table is appended, since startxref gives the position of the word xref
  // itself.
  size_t xref = out.size();
  // The table has one entry more than there are objects, because entry 0 is the head of the free
  // list. With five objects the count here and /Size in the trailer are both 6.
  out += base::Sprintf("xref\n0 %d\n0000000000 65535 f \n", std::size(objects) + 1);
  // A table entry must be exactly 20 bytes long, as readers seek by entry number. Ten digits, five
  // digits, the letter and two separating spaces make 18; the space before the newline is part of
  // the two-byte line end and must stay.
  for (size_t off : offsets) out += base::Sprintf("%010d 00000 n \n", off);
  out += base::Sprintf("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n", std::size(objects) + 1, xref);
  return out;
}

namespace {

// One sample mail as seed turns it into a message. The character pointers refer to literals or to
// kNewsletter, which live as long as the program, so a Row owns none of its texts.
struct Row {
  const char* mailbox;
  mime::Address from;
  std::vector<mime::Address> to;
  const char* subject;
  // Age in hours before the moment of seeding, so the mails look equally recent whenever the demo
  // starts. A reply needs a smaller age than its parent, as in 77, 74, 68, 66 for the roadmap
  // thread.
  int ageHours;
  bool read, flagged;
  int parent;  // row number (1-based), 0 for none
  std::vector<int> attachments;  // indexes into the attachment list
  const char* text;
  // Null for a mail without an HTML part. text has no such null check, so a mail without plain
  // text uses an empty string there.
  const char* html;
  const char* messageID;
};

// Used by the one row that has an HTML body. The raw string ends at the first closing parenthesis
// followed by a double quote, so the markup must not contain that pair.
const char kNewsletter[] = R"(<!DOCTYPE html>
<html>
<head><meta charset="utf-8"><title>Compiled Weekly #212</title></head>
<body style="margin:0;padding:24px 0;background:#f3f4f6;font-family:Helvetica,Arial,sans-serif;color:#1f2937">
<table role="presentation" width="100%" cellpadding="0" cellspacing="0"><tr><td align="center">
<div style="width:560px;max-width:560px;background:#ffffff;border-radius:8px;padding:32px;text-align:left">
<img src="https://compiled.example/logo.png" width="140" height="32" alt="Compiled Weekly" style="display:block;margin-bottom:24px">
<h1 style="font-size:24px;margin:0 0 12px">Memory safety without the fear</h1>
<p style="font-size:15px;line-height:1.6">This week: practical ways to tame lifetimes in large C++ codebases, and three tools worth a try.</p>
<h2 style="font-size:18px;margin:24px 0 8px">In this issue</h2>
<ul style="font-size:15px;line-height:1.6;padding-left:20px">
<li>Borrowing ideas from Rust for your next refactor</li>
<li>Sanitizers in continuous integration, step by step</li>
<li>A gentle guide to fuzzing protocol parsers</li>
</ul>
<h2 style="font-size:18px;margin:24px 0 8px">Tool of the week</h2>
<p style="font-size:15px;line-height:1.6">A tiny profiler that fits in one header and still tells you where the time goes.</p>
<p style="font-size:12px;color:#6b7280;margin-top:32px">You receive this because you subscribed at compiled.example.
<a href="https://compiled.example/unsubscribe?u=alex" style="color:#6b7280">Unsubscribe</a></p>
</div>
</td></tr></table>
</body>
</html>
)";

}  // namespace

// Turns each row into a MIME message and delivers it to the row's mailbox, in list order. The
// first failure ends the run with its error, and seed itself takes back none of the mails
// delivered before it.
base::Status Server::seed() {
  // Read once, so that all dates are counted from the same instant and the gaps between the mails
  // of a thread come out exact.
  const base::Time now = base::Time::Now();

  const mime::Address me{std::string(DisplayName), Email};
  const mime::Address maya{"Maya Chen", "maya.chen@northwind.example"};
  const mime::Address tom{"Tom Becker", "tom.becker@northwind.example"};
  const mime::Address priya{"Priya Natarajan", "priya.natarajan@northwind.example"};
  const mime::Address newsletter{"Compiled Weekly", "newsletter@compiled.example"};
  const mime::Address leo{"Leo Martins", "leo.martins@mailbox.example"};
  const mime::Address calendar{"Northwind Calendar", "calendar@northwind.example"};
  const mime::Address tracker{"Tracker", "notifications@tracker.example"};
  const mime::Address scam{"International Prize Office", "winner@lucky-prize.example"};

  // Row::attachments refers to this list by position, from 0: {1, 2} attaches the timeline and the
  // notes. Append new files at the end, or the existing indexes will point at other files.
  const std::vector<mime::File> files = {
      {"Q3-roadmap.pdf", "application/pdf", FakePDF("Q3 roadmap"), ""},
      {"migration-timeline.pdf", "application/pdf", FakePDF("Migration timeline"), ""},
      {"notes.txt", "text/plain", "Staging must be ready a week earlier.\n", ""},
  };

  // parent counts these rows from 1, so inserting or moving a row means adjusting the parent of
  // the replies after it. The Sent reply has parent 7, which is the lunch mail.
  const std::vector<Row> rows = {
      {"INBOX", maya, {me, tom, priya}, "Q3 roadmap review", 77, true, false, 0, {0},
       "Hi all,\n\nI have attached the draft Q3 roadmap. Before we commit to it: can the search rewrite and the "
       "storage migration really run in parallel, or should one wait for the other?\n\nPlease have a look before "
       "Thursday.\n\nMaya\n",
       nullptr, "q3-roadmap@northwind.example"},
      {"INBOX", tom, {maya, me, priya}, "Re: Q3 roadmap review", 74, true, false, 1, {1, 2},
       "Maya,\n\nI am in favour of running both in parallel. The attached timeline starts the migration in week 2 "
       "and finishes it in week 9, which leaves the search team free from week 3. My notes on staging are "
       "attached too.\n\nTom\n",
       nullptr, "q3-roadmap-tom@northwind.example"},
      {"INBOX", priya, {maya, me, tom}, "Re: Q3 roadmap review", 68, true, false, 2, {},
       "From the QA side: the staging environment is shared by both projects, so we need it ready a week "
       "earlier than planned, or the test runs will block each other.\n\nPriya\n",
       nullptr, "q3-roadmap-priya@northwind.example"},
      {"INBOX", maya, {me, tom, priya}, "Re: Q3 roadmap review", 66, false, false, 3, {},
       "Thanks, both.\n\n> we need it ready a week earlier than planned\n\nAgreed. We go with the parallel plan "
       "and move the staging work forward by a week. I will update the roadmap.\n\nMaya\n",
       nullptr, "q3-roadmap-final@northwind.example"},
      {"INBOX", tom, {me}, "Reader redesign: final review", 26, false, false, 0, {},
       "Hi Alex,\n\nThe reader redesign branch is ready. Could you take a last look before I merge it "
       "tomorrow morning?\n\nThanks,\nTom\n",
       nullptr, "reader-redesign@northwind.example"},
      {"INBOX", newsletter, {me}, "Compiled Weekly #212: Memory safety without the fear", 30, false, false, 0, {},
       "", kNewsletter, "issue-212@compiled.example"},
      {"INBOX", leo, {me}, "Lunch this weekend?", 33, true, true, 0, {},
       "Hey Alex,\n\nAre you free for lunch on Saturday? There is a new place by the river I have wanted to try.\n\n"
       "Leo\n",
       nullptr, "lunch@mailbox.example"},
      {"INBOX", calendar, {me}, "Invitation: Architecture sync @ Thu 10:00", 34, true, false, 0, {},
       "Maya Chen has invited you to a meeting.\n\nArchitecture sync\nWhen: Thursday 10:00 - 11:00\n"
       "Where: Room Aurora, 3rd floor\n\nGuests: Maya Chen, Tom Becker, Priya Natarajan, Alex Rivera\n",
       nullptr, "invite-arch-sync@northwind.example"},
      {"INBOX", tracker, {me}, "3 issues assigned to you this sprint", 36, false, false, 0, {},
       "You have 3 issues assigned in this sprint:\n\nNW-481  Thread list jumps after archiving\n"
       "NW-492  Attachment names lose accents\nNW-503  Search ignores the date filter\n",
       nullptr, "sprint-assigned@tracker.example"},
      {"INBOX", tom, {me}, "Design tokens are merged 🎨", 35, false, false, 0, {},
       "The new design tokens are merged into main, so every screen now uses the same colours and spacing.\n",
       nullptr, "design-tokens@northwind.example"},
      {"Sent", me, {leo}, "Re: Lunch this weekend?", 32, true, false, 7, {},
       "Sounds great! Saturday at 13:30 by the river works for me.\n\nAlex\n", nullptr,
       "lunch-reply@ostrel.example"},
      {"Archive", tom, {me}, "Old onboarding notes", 960, true, false, 0, {},
       "Here are the onboarding notes from your first week, in case you still need them.\n", nullptr,
       "onboarding@northwind.example"},
      {"Junk", scam, {me}, "You have won!!!", 120, false, false, 0, {},
       "Congratulations, you have won 1,000,000 - click the link within 24 hours to claim your prize!\n", nullptr,
       "prize@lucky-prize.example"},
  };

  for (const Row& r : rows) {
    mime::Outgoing m;
    m.From = r.from;
    m.To = r.to;
    m.Subject = r.subject;
    m.Text = r.text;
    if (r.html) m.HTML = r.html;
    m.MessageID = r.messageID;
    // The negative duration moves the date into the past; 960 hours put the Archive mail 40 days
    // back.
    m.Date = now.Add(-std::chrono::hours(r.ageHours));
    for (int a : r.attachments) m.Attachments.push_back(files[static_cast<size_t>(a)]);
    if (r.parent > 0) {
      // parent is 1-based and the vector 0-based, hence the minus one: parent 1 reads rows[0]. The
      // value is not checked against the number of rows, so it must name an existing one.
      m.InReplyTo = rows[static_cast<size_t>(r.parent - 1)].messageID;
      // References holds the direct parent alone, not the whole chain. The fourth roadmap mail
      // names the third, which names the second, so the thread is linked one step at a time.
      m.References = {m.InReplyTo};
    }
    base::StringWriter w;
    if (auto b = mime::Build(w, m); !b) return base::Fail(base::Errorf("build %q: %w", m.Subject, b.error()));
    std::vector<imap::Flag> flags;
    // A mail without this flag counts as unread, so leaving read false is enough to make it show
    // up as new.
    if (r.read) flags.push_back("\\Seen");
    if (r.flagged) flags.push_back("\\Flagged");
    if (auto st = Deliver(r.mailbox, w.Str(), flags); !st) return st;
  }
  return {};
}

}  // namespace ostrel::demo
