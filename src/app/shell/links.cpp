// The links into the main window: reading "mailto:" links and opening
// them in a composer, and showing a linked conversation in the list.
#include "app/shell/links.h"

#include <memory>
#include <utility>

#include "app/common/queries.h"
#include "app/common/services.h"
#include "app/composer/composer.h"
#include "app/mail/mail_list.h"
#include "app/mail/mail_list_host.h"
#include "base/codecs.h"
#include "base/strings.h"
#include "ui/editor/editor.h"

namespace ostrel::app {

namespace {

void append(std::vector<std::string>& to, std::vector<std::string> more) {
  for (std::string& s : more) to.push_back(std::move(s));
}

}  // namespace

// Splits at every comma and drops blank pieces: "x, ,y" gives "x" and "y". A comma inside a quoted
// name splits too.
std::vector<std::string> addresses(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view piece : base::Split(text, ",")) {
    piece = base::TrimSpace(piece);
    if (!piece.empty()) out.emplace_back(piece);
  }
  return out;
}

// Works on links with or without the scheme, in any letter case. "mailto:x?cc=y,z&subject=1+1"
// gives To x; the fields become "cc=y,z&subject=1%2B1", so Cc holds y and z, and Subject decodes
// back to "1+1".
MailtoFields parseMailto(std::string_view link) {
  link = base::TrimSpace(link);
  constexpr std::string_view scheme = "mailto:";
  if (link.size() >= scheme.size() && base::ToLowerASCII(link.substr(0, scheme.size())) == scheme)
    link.remove_prefix(scheme.size());

  std::string_view where = link, fields;
  if (size_t q = link.find('?'); q != std::string_view::npos) {
    where = link.substr(0, q);
    fields = link.substr(q + 1);
  }

  MailtoFields out;
  // Decoded before the split, so an encoded comma separates addresses as well. Text that cannot be
  // decoded is used as it stands.
  std::optional<std::string> decoded = base::PercentDecode(where);
  out.To = addresses(decoded ? *decoded : std::string(where));

  // A plus sign in a field is a plus sign, not a blank as in a web form.
  const std::string query = base::ReplaceAll(fields, "+", "%2B");
  // A view into query, which must outlive the loop.
  std::string_view rest = query;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // Empty pairs, as in "a=1&&b=2", are skipped, and a pair containing a semicolon is skipped
    // whole.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::string_view rawName = pair, rawValue;
    if (size_t eq = pair.find('='); eq != std::string_view::npos) {
      rawName = pair.substr(0, eq);
      rawValue = pair.substr(eq + 1);
    }
    std::optional<std::string> name = base::PercentDecode(rawName);
    std::optional<std::string> value = base::PercentDecode(rawValue);
    // A bad escape costs this one field; the others are still read.
    if (!name || !value) continue;
    const std::string key = base::ToLower(*name);
    if (key == "to") {
      append(out.To, addresses(*value));
    } else if (key == "cc") {
      append(out.Cc, addresses(*value));
    } else if (key == "bcc") {
      append(out.Bcc, addresses(*value));
    } else if (key == "subject") {
      // A repeated subject or body replaces the earlier one, whereas repeated address fields add
      // up.
      out.Subject = std::move(*value);
    } else if (key == "body") {
      out.Body = base::ReplaceAll(*value, "\r\n", "\n");
    }
  }
  return out;
}

// ---- Links into the main window ----

Links::Links(Services& s, MailList& mail, MailListHost& host) : s_(s), mail_(mail), host_(host) {}

void Links::openMailto(const std::string& url) {
  // The platform may call from its own thread.
  s_.update([this, url] {
    // Checked on the UI thread, where applySidebar also runs openWaitingLinks, so pendingMailto
    // needs no lock.
    if (!host_.sidebarArrived()) {
      pendingMailto.push_back(url);
      return;
    }
    host_.composeLink(url);
    if (s_.win) {
      s_.win->Show();
      s_.win->Raise();
    }
  });
}

void Links::openWaitingLinks() {
  // The list is moved out first, so that opening a composer cannot disturb the loop by adding to
  // it.
  std::vector<std::string> urls = std::move(pendingMailto);
  pendingMailto.clear();
  for (const auto& u : urls) host_.composeLink(u);
}

void Links::composeLink(const std::string& link) {
  if (s_.opts.ComposeLinks) {
    s_.opts.ComposeLinks(link);
  } else {
    composeTo(link);
  }
}

void Links::composeTo(const std::string& link) {
  MailtoFields m = parseMailto(link);
  ComposerPtr c = host_.blankComposer();
  ui::Batch([&] {
    // Worked out before the moves below, which leave m.Cc and m.Bcc without dependable content.
    // Bcc addresses alone also open the extra fields, so that they are not hidden from the user.
    c->showCc.Set(!m.Cc.empty() || !m.Bcc.empty());
    c->to().Set(std::move(m.To));
    c->cc().Set(std::move(m.Cc));
    c->bcc().Set(std::move(m.Bcc));
    c->subject.Set(std::move(m.Subject));
  });
  // Without a body in the link, the blank composer keeps the document it came with.
  if (!m.Body.empty()) {
    // Plain text as it came; the caret goes to its end.
    c->doc = std::make_unique<ui::RichDocument>();
    c->doc->SetText(m.Body);
  }
  host_.openNewComposer(std::move(c));
}

// Selects the conversation and opens it in the reader at once, then looks for its row. If the row
// is in the list it is revealed; otherwise the conversation is fetched to learn which folder to
// show.
void Links::showThread(int64_t thread) {
  s_.section.Set(Section::Mail);
  // Zero means that no link is waiting; this drops an earlier one still being looked up.
  mail_.list.locate = 0;
  selectThread(thread);
  if (mail_.list.rowOfKey(threadKey(thread)) >= 0) {
    mail_.revealRow(thread);
    return;
  }
  // Set before resolveThread, which reads the conversation to look for from here.
  mail_.list.locate = thread;
  resolveThread();
}

// Also called when cached mail content is dropped, so a lookup still waiting is asked again; with
// none waiting it returns at once.
void Links::resolveThread() {
  const int64_t thread = mail_.list.locate;
  if (thread == 0) return;
  request<data::ConversationKey, data::Conversation>(
      *s_.mailQueries.conversation, data::ConversationKey{thread, 0},
      [this, thread](const query::Result<data::Conversation>& r) {
        // A newer link, or none, took over while this one was asked.
        if (mail_.list.locate != thread) return;
        // Cleared before the checks below, so that the lookup is over whichever way they end and a
        // second answer for it is ignored.
        mail_.list.locate = 0;
        if (r.Err) {
          s_.log->Printf("show thread %d: %v", thread, *r.Err);
          return;
        }
        const std::vector<store::Message>& msgs = r.Data->Messages;
        // The user has moved on, or the conversation is gone.
        if (msgs.empty() || s_.section.Peek() != Section::Mail || !mail_.list.selection.Items().count(threadKey(thread)))
          return;
        // The row may have arrived in the list while the request was under way; the view then
        // stays as it is.
        if (mail_.list.rowOfKey(threadKey(thread)) >= 0) return;

        store::View cur = s_.view.Peek();
        cur.Query.clear();
        store::View next;
        next.Kind = std::string(store::ViewFolder);
        // The last message's folder is the fallback; a message in an inbox wins over it. Messages
        // in folders 7, inbox and 9 lead to the inbox view, while 7 and 9 alone lead to folder 9.
        next.FolderID = msgs.back().FolderID;
        for (const store::Message& m : msgs) {
          auto [f, known] = s_.folder(m.FolderID);
          if (known && f.Role == store::RoleInbox) {
            next = store::View{};
            next.Kind = std::string(store::ViewRole);
            next.Role = std::string(store::RoleInbox);
            break;
          }
        }
        // The search is cleared in both the view and the search box, so that an old query does not
        // filter the linked conversation out.
        ui::Batch([&] {
          s_.view.Set(std::move(cur));
          mail_.search.query.Set("");
        });
        mail_.list.reveal = thread;
        mail_.setView(std::move(next));
        selectThread(thread);
      });
}

// The selection and its lead change in one batch, so that observers do not see one without the
// other.
void Links::selectThread(int64_t thread) {
  const RowKey key = threadKey(thread);
  ui::Batch([&] {
    mail_.list.selection.Assign({key});
    mail_.list.lead.Set(key);
  });
  std::pair<int64_t, int64_t> shows = host_.readerShows();
  // Skips opening again when the reader already shows exactly what openInReader would be asked
  // for. This matters because showThread selects once right away and the lookup's answer selects a
  // second time.
  if (shows.first == thread && shows.second == 0) return;
  host_.openInReader(thread, 0);
}

}  // namespace ostrel::app
