// Signatures, Markdown mode, templates, inline images, attachment batches
// and the body editor of a composer.
#include "app/composer/composer_extras.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "app/common/services.h"
#include "app/mail/views/context_menus.h"
#include "base/codecs.h"
#include "base/crypto.h"
#include "base/file_name.h"
#include "base/format.h"
#include "base/strings.h"
#include "mime/build_types.h"
#include "mime/html_from_text.h"
#include "mime/markdown.h"
#include "platform/open.h"
#include "store/store.h"
#include "ui/clipboard.h"
#include "ui/editor/html.h"

namespace ostrel::app {

namespace fs = std::filesystem;

namespace {

// Keeps a composer's body in one of two forms, the rich document or the Markdown source, and the
// markdown flag decides which one an edit goes to. The options bar starts a load of the sender's
// signatures and templates, and an effect on that load puts in the default signature once per
// sender. Pasted images and files dropped on the body meet in insertBitmapAt, which lists the
// bytes under a new Content-ID and refers to that ID from the body. Files are read on a detached
// thread, one batch at a time, and the composer's state is touched only after the results return
// through update. Signature blocks are found again by their run tag in rich text and by their text
// in Markdown.
int cpLength(std::string_view s) { return static_cast<int>(base::ToUTF32(s).size()); }

// The byte offset of the code point at index n (clamped to the end).
size_t byteAt(std::string_view s, int n) {
  size_t i = 0;
  // Each pass takes one lead byte and then its continuation bytes (10xxxxxx). For "añb" and n = 2
  // it passes one byte for "a" and two for "ñ" and returns 3. A negative n gives 0.
  for (int k = 0; k < n && i < s.size(); ++k) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

// The round trip through a throwaway document gives the block the same Markdown form that
// toggleMarkdown gets from the editor, so swapSignature can search the source for it.
std::string markdownOf(std::string_view html) {
  ui::RichDocument d;
  d.SetHTML(html);
  return d.Markdown();
}

// Plain text as a document reports it, so that it can be compared with the editor's own Text().
std::string textOf(std::string_view html) {
  ui::RichDocument d;
  d.SetHTML(html);
  return d.Text();
}

// The last occurrence of needle in text, in code points, comparing both
// without the spaces at the ends of lines: Markdown drops them ("-- "
// comes back as "--").
std::optional<std::pair<int, int>> lastLooseMatch(std::string_view text, std::string_view needle) {
  // Copies s without the spaces that stand before a newline or the end, and notes in at where each
  // kept character came from. "a  \nb" keeps three characters with at = 0, 3, 4.
  auto loose = [](std::u32string_view s, std::vector<int>* at) {
    std::u32string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == U' ') {
        size_t j = i;
        while (j < s.size() && s[j] == U' ') ++j;
        if (j == s.size() || s[j] == U'\n') {
          // The loop's own increment then lands on the newline, or on the end.
          i = j - 1;
          continue;
        }
      }
      out.push_back(s[i]);
      if (at) at->push_back(static_cast<int>(i));
    }
    return out;
  };
  const std::u32string t = base::ToUTF32(text), n = base::ToUTF32(needle);
  std::vector<int> at;
  const std::u32string lt = loose(t, &at), ln = loose(n, nullptr);
  // rfind would place an empty needle at the end of the text, where at has no entry.
  if (ln.empty()) return std::nullopt;
  const size_t found = lt.rfind(ln);
  if (found == std::u32string::npos) return std::nullopt;
  // The end is exclusive and counted in the original text, so dropped spaces inside the match
  // belong to the span. "-- \nAna" in "Hi\n-- \nAna" is found at 3 in the stripped text and gives
  // {3, 10}.
  return std::make_pair(at[found], at[found + ln.size() - 1] + 1);
}

bool isReplyKind(ComposeKind k) { return k == ComposeKind::Reply || k == ComposeKind::ReplyAll; }

base::Result<std::string> toHTML(const Composer& c, std::string_view md) {
  return c.owner->hooks().markdownHTML(md);
}

// The sender is part of the key beside the account, so two senders of one account have different
// keys and each result can be matched to the sender it was loaded for.
struct choiceKey {
  std::string sender;
  int64_t accountID = 0;
  bool operator==(const choiceKey&) const = default;
};

}  // namespace

// ---- Plain functions ----

std::string uniqueChoiceLabel(const std::string& name, std::set<std::string>& taken) {
  std::string label = name;
  // Numbers go up until one is free: with "Trabajo" and "Trabajo (2)" taken, a further "Trabajo"
  // becomes "Trabajo (3)".
  for (int n = 2; taken.count(label); ++n) label = base::Sprintf("%s (%d)", name, n);
  taken.insert(label);
  return label;
}

int rebaseDropOffset(std::string_view oldText, std::string_view newText, int offset) {
  if (oldText == newText) return offset;
  const std::u32string a = base::ToUTF32(oldText), b = base::ToUTF32(newText);
  // p is the length of the common beginning. From "hello world" to "hello big world" it is 6, so
  // an offset of 3 stays 3. A negative offset is below any p and comes back unchanged.
  size_t p = 0;
  while (p < a.size() && p < b.size() && a[p] == b[p]) ++p;
  if (offset < static_cast<int>(p)) return offset;
  // The common ending is measured only down to p, so that no character counts for both ends. In
  // the same example ea becomes 6 and eb 10, and an offset of 11 moves to 11 + 10 - 6 = 15.
  size_t ea = a.size(), eb = b.size();
  while (ea > p && eb > p && a[ea - 1] == b[eb - 1]) --ea, --eb;
  // From "abcd" to "aXd" the changed stretch is 1 to 3 in the old text and 1 to 2 in the new one,
  // so an offset of 2 lands on 2, right after the X.
  if (offset < static_cast<int>(ea)) return static_cast<int>(eb);
  return offset + static_cast<int>(eb) - static_cast<int>(ea);
}

// Both inserting a block and searching for it go through this function. A change to the separator
// here changes what swapSignature and toggleMarkdown look for in bodies that already hold a block.
std::string signatureBlock(std::string_view html) { return "<p>-- </p>" + std::string(html); }

// The figure in the text is written out by hand and has to follow kMaxAttachment when that
// changes.
std::string tooLargeText(std::string_view name) {
  return "«" + base::isolatedName(name) + "» es demasiado grande para adjuntarlo (más de 100 MB).";
}

decodedImage decodeImage(std::string_view bytes) {
  decodedImage out;
  out.type = std::string(mime::sniffContentType(bytes));
  // The type is filled in even for other content. A null bitmap with an empty error means "not an
  // image", while a null bitmap with an error means an image that did not decode.
  if (out.type.rfind("image/", 0) != 0) return out;
  QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
  // QBuffer works on the array it is given without owning it, so data has to outlive both buf and
  // reader.
  QBuffer buf(&data);
  buf.open(QIODevice::ReadOnly);
  QImageReader reader(&buf);
  out.bitmap = reader.read();
  if (out.bitmap.isNull()) {
    out.error = reader.errorString().toStdString();
    // Callers recognise a failed decode by a non-empty error, so a decoder that gives no reason
    // still needs some text here.
    if (out.error.empty()) out.error = "formato de imagen desconocido";
  }
  return out;
}

readAttachment readFileAt(const std::string& path, int64_t limit, bool decode) {
  readAttachment r;
  // The name is set before anything can fail, because the refusal and error messages are built
  // from it.
  r.file.Name = fs::path(path).filename().string();
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // On failure file_size returns the largest uintmax_t, which would pass for a huge file, so ec is
  // looked at first. A file whose size can't be asked still gets its chance to open.
  if (!ec && size > static_cast<uintmax_t>(limit)) {
    r.tooLarge = true;
    return r;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    r.readError = ec ? ec.message() : std::generic_category().message(errno);
    return r;
  }
  // The size may have changed since it was asked: never more than limit + 1.
  std::string data;
  char chunk[64 * 1024];
  while (in) {
    // room is at least 1 on each pass, since a larger data has already returned. With a limit of
    // 10 and a file of 12 bytes the first read takes 11, and 11 > 10 refuses the file.
    const int64_t room = limit + 1 - static_cast<int64_t>(data.size());
    in.read(chunk, static_cast<std::streamsize>(std::min<int64_t>(room, sizeof chunk)));
    // The last read usually comes up short and sets the fail bit, but gcount still tells how many
    // bytes of the chunk are valid.
    data.append(chunk, static_cast<size_t>(in.gcount()));
    if (static_cast<int64_t>(data.size()) > limit) {
      r.tooLarge = true;
      return r;
    }
  }
  // Reaching the end also leaves the stream in a failed state, so only bad() tells a real read
  // error from a finished file.
  if (in.bad()) {
    r.readError = std::generic_category().message(errno);
    return r;
  }
  if (decode) {
    decodedImage d = decodeImage(data);
    r.type = std::move(d.type);
    r.bitmap = std::move(d.bitmap);
    r.decodeError = std::move(d.error);
  }
  r.file.Data = std::move(data);
  return r;
}

// ---- Choices and signatures ----

std::shared_ptr<ui::Async<composerChoices>> loadChoices(Composer& c) {
  Services* a = &c.owner->services();
  Composer* cp = &c;
  std::shared_ptr<data::Mail> mail = a->mailQueries.mailData;
  base::Logger* log = a->log;
  return std::make_shared<ui::Async<composerChoices>>(ui::MakeAsync<choiceKey, composerChoices>(
      [cp, a] {
        a->accounts.Get();  // a changed account reloads
        return choiceKey{cp->from.Get(), cp->account().first.ID};
      },
      [mail, log](const base::Context& ctx, const choiceKey& k) -> base::Result<composerChoices> {
        auto [lists, err] = mail->ComposerChoices(ctx, k.accountID);
        // An error that arrives after the context has ended is left out of the log.
        if (err && !ctx.Ended()) log->Printf("composer choices: %v", *err);
        // The value carries the sender it was asked for, which currentChoices and the effect in
        // composerOptions compare with the present one.
        return composerChoices{k.sender, std::move(lists)};
      }));
}

data::ComposerChoices currentChoices(const Composer& c) {
  if (!c.choices) return {};
  const composerChoices& v = c.choices->Value();
  // After a change of sender the load can still hold the previous sender's lists, and before any
  // result its sender is empty. Both cases count as having no choices.
  if (v.sender.empty() || v.sender != c.from.Get()) return {};
  return v.lists;
}

void chooseDefaultSignature(Composer& c, const std::vector<store::Signature>& signatures) {
  // An identity may name a signature that is not in the list; the search then falls through to the
  // defaults below. Untrack keeps a calling effect from running again when the identity changes.
  if (auto [id, found] = ui::Untrack([&] { return c.identity(); }); found && id.SignatureID) {
    for (const store::Signature& s : signatures)
      if (s.ID == *id.SignatureID) {
        swapSignature(c, s.ID, s.HTML);
        return;
      }
  }
  // Reply and ReplyAll look for DefaultReply; a forward is handled like a new message and looks
  // for DefaultNew.
  const bool reply = isReplyKind(c.kind);
  for (const store::Signature& s : signatures)
    if (reply ? s.DefaultReply : s.DefaultNew) {
      swapSignature(c, s.ID, s.HTML);
      return;
    }
  auto [acc, known] = c.account();
  // The account's signature is plain text, so it is turned into HTML to pass through the same path
  // as the stored ones.
  if (known && !acc.Signature.empty()) swapSignature(c, -1, mime::TextToHTML(acc.Signature));
}

void changeSignature(Composer& c, int64_t id, const std::vector<store::Signature>& signatures) {
  if (id == -1) {
    auto [acc, known] = c.account();
    // With no account text to put in, the present block stays as it is.
    if (known && !acc.Signature.empty()) swapSignature(c, -1, mime::TextToHTML(acc.Signature));
    return;
  }
  if (id == 0) {
    swapSignature(c, 0, "");
    return;
  }
  for (const store::Signature& s : signatures)
    if (s.ID == id) {
      swapSignature(c, id, s.HTML);
      return;
    }
}

void swapSignature(Composer& c, int64_t id, const std::string& html) {
  if (c.markdown.Peek()) {
    std::string body = c.markdownBody.Peek();
    if (!c.signature.empty()) {
      // The source has no tags, so the old block is rendered to Markdown again and searched for
      // literally. A block the user has edited no longer matches and stays in the body.
      const std::string old = markdownOf(signatureBlock(c.signature));
      if (size_t at = body.find(old); at != std::string::npos) body.erase(at, old.size());
    }
    // The blank line keeps the separator from joining the user's last paragraph.
    if (!html.empty()) body += "\n\n" + markdownOf(signatureBlock(html));
    c.markdownBody.Set(std::move(body));
  } else {
    ui::RichDocument& d = *c.doc;
    // Read before the edit, because the removal needs the old positions and the choice of place
    // below needs to know whether there was a block at all.
    const std::optional<ui::TextRange> old = d.TaggedSpan(kSignatureTag);
    d.Edit([&] {
      if (old) d.Remove(old->start, old->start + old->length);
      if (html.empty()) return;
      // The first block of a reply or a forward goes in at position 0, ahead of what the body
      // already holds.
      const bool top = !old && (isReplyKind(c.kind) || c.kind == ComposeKind::Forward);
      // The block goes after a paragraph break even at the very start: the
      // empty paragraph above it is where the user writes, and typing right
      // next to tagged text would carry the tag.
      const int from = d.InsertParagraphBreak(top ? 0 : d.Length());
      const int to = d.InsertHTML(from, signatureBlock(html));
      d.Tag(from, to, kSignatureTag);
      const int caret = ui::Untrack([&] { return d.GetSelection().caret; });
      // A caret inside the new block or on the paragraph above it is put on that paragraph: with
      // from = 1 it goes to 0. A caret further away is left where the user had it.
      if (caret >= from - 1 && caret <= to) d.Select(from - 1, from - 1);
    });
  }
  c.signatureID.Set(id);
  // The HTML is kept beside the id because in Markdown mode it is the only way to find the block
  // again at the next swap.
  c.signature = html;
}

void toggleMarkdown(Composer& c) {
  if (!c.markdown.Peek()) {
    // The source is filled before the flag goes up, so whoever reacts to the flag finds the text
    // ready.
    c.markdownBody.Set(c.doc->Markdown());
    c.markdown.Set(true);
    return;
  }
  ui::RichDocument& d = *c.doc;
  if (auto html = toHTML(c, c.markdownBody.Peek())) {
    d.SetHTML(*html);
    // Images the source names by Content-ID show their pictures again.
    for (const mime::File& f : c.files.Peek())
      if (!f.ContentID.empty()) {
        QImage img;
        if (img.loadFromData(reinterpret_cast<const uchar*>(f.Data.data()), static_cast<int>(f.Data.size())))
          d.AddImage("cid:" + f.ContentID, img);
      }
  }
  // Markdown carries no run tags, so the block is tagged again by its text. Without the tag the
  // next swapSignature would find no old block and add a second one.
  if (!c.signature.empty())
    if (auto span = lastLooseMatch(d.Text(), textOf(signatureBlock(c.signature))))
      d.Tag(span->first, span->second, kSignatureTag);
  c.markdown.Set(false);
}

// ---- The options bar ----

render::ComposerOptionsView composerOptions(Composer& c) {
  Composer* cp = &c;
  c.choices = loadChoices(c);
  // The effect holds the load weakly: it does not keep a replaced load alive, and it does nothing
  // once the load is gone.
  std::weak_ptr<ui::Async<composerChoices>> weak = c.choices;
  ui::Effect([cp, weak] {
    auto ch = weak.lock();
    if (!ch) return;
    const composerChoices& v = ch->Value();
    ui::Untrack([&] {
      // Results for a sender that has since been changed are ignored, and an opened draft gets no
      // default signature.
      if (cp->kind == ComposeKind::Draft || v.sender.empty() || v.sender != cp->from.Peek()) return;
      // Once per sender: saveTemplate refreshes the same load, and that new value must not replace
      // a signature the user has picked in the meantime.
      if (cp->signatureSender.Peek() == v.sender) return;
      // The default signature is not the person's change.
      const bool clean = !cp->changed();
      chooseDefaultSignature(*cp, v.lists.Signatures);
      cp->signatureSender.Set(v.sender);
      if (clean) cp->markSaved();
    });
  });
  render::ComposerOptionsView o;
  o.Markdown = c.markdown;
  o.Signature = c.signatureID;
  o.Signatures = [cp] {
    std::vector<render::Option<int64_t>> out{{0, "Sin firma"}};
    // Both fixed labels are reserved, even when "Predeterminada" is not offered, so a stored
    // signature of that name shows as "Predeterminada (2)".
    std::set<std::string> taken{"Sin firma", "Predeterminada"};
    auto [acc, known] = cp->account();
    if (known && !acc.Signature.empty()) out.push_back({-1, "Predeterminada"});
    for (const store::Signature& s : currentChoices(*cp).Signatures)
      out.push_back({s.ID, uniqueChoiceLabel(s.Name, taken)});
    return out;
  };
  o.Templates = [cp] {
    std::vector<std::string> names;
    // Names may repeat here, since a template is chosen by its index. The order has to stay that
    // of currentChoices, which useTemplate indexes.
    for (const store::Template& t : currentChoices(*cp).Templates) names.push_back(t.Name);
    return names;
  };
  o.TemplatesOpen = c.templatesOpen;
  o.TemplateName = c.templateName;
  o.ToggleMarkdown = [cp] { toggleMarkdown(*cp); };
  o.PasteImage = [cp] {
    if (auto bytes = ui::PasteImage()) insertImage(*cp, "imagen.png", *bytes);
  };
  o.SaveTemplate = [cp] { saveTemplate(*cp); };
  o.ChangeSignature = [cp](const int64_t& id) {
    changeSignature(*cp, id, ui::Untrack([&] { return currentChoices(*cp).Signatures; }));
  };
  o.UseTemplate = [cp](int index) { useTemplate(*cp, index); };
  return o;
}

void useTemplate(Composer& c, int index) {
  const auto templates = ui::Untrack([&] { return currentChoices(c).Templates; });
  // The lists are read again at this point and are empty after a change of sender, so an index
  // from an older menu may no longer exist.
  if (index < 0 || static_cast<size_t>(index) >= templates.size()) return;
  const store::Template& t = templates[static_cast<size_t>(index)];
  ComposerPtr n = c.owner->newComposer();
  n->from.Set(c.from.Peek());
  n->subject.Set(t.Subject);
  n->doc = std::make_unique<ui::RichDocument>();
  n->doc->SetHTML(t.HTML);
  c.owner->openComposer(ComposeKind::New, n);
}

void saveTemplate(Composer& c) {
  // Built without trimming, so the template keeps its empty last paragraphs. Only the subject and
  // the HTML go into it, not the recipients or the files.
  auto built = c.buildMessage(false);
  if (!built) {
    c.err.Set(built.error().Text());
    return;
  }
  store::Template t;
  t.Name = std::string(base::TrimSpace(c.templateName.Peek()));
  t.Subject = built->first.Subject;
  t.HTML = built->first.HTML;
  std::weak_ptr<ui::Async<composerChoices>> asked = c.choices;
  // The thread owns a reference, so the composer outlives its window until the answer has been
  // handled.
  ComposerPtr self = c.shared_from_this();
  std::thread([self, asked, t = std::move(t), st = c.owner->services().Store()] {
    auto saved = st->SaveTemplate(t);
    std::string failure = saved ? "" : saved.error().Text();
    self->update([self, asked, failure] {
      // choices is known to be non-null when it is compared, so an asked load that has died, whose
      // lock() gives null, can't pass for the present one.
      if (self->closed || !self->choices || self->choices != asked.lock()) return;
      if (!failure.empty()) {
        self->err.Set(failure);
        return;
      }
      self->templatesOpen.Set(false);
      self->choices->Refresh();
    });
  }).detach();
}

// ---- Images ----

bool insertImage(Composer& c, const std::string& name, const std::string& bytes) {
  // Pasted bytes don't come through readFileAt, so the limit is applied here too.
  if (static_cast<int64_t>(bytes.size()) > kMaxAttachment) {
    c.err.Set(tooLargeText(name));
    return false;
  }
  decodedImage d = decodeImage(bytes);
  if (!d.error.empty()) c.err.Set("No se pudo abrir la imagen: " + d.error);
  // Bytes of another type end here without a message, as decodeImage reports no error for them.
  if (d.bitmap.isNull()) return false;
  return insertBitmapAt(c, name, d.type, bytes, d.bitmap, -1).second;
}

std::pair<int, bool> insertBitmapAt(Composer& c, const std::string& name, const std::string& type,
                                    const std::string& bytes, const QImage& bitmap, int offset) {
  const auto& source = c.owner->hooks().randomBytes;
  auto random = source ? source(16) : base::RandomBytes(16);
  // Random bytes are asked for before anything is changed, so a failure leaves the files and the
  // body alone and hands the offset back for the next image.
  if (!random) {
    c.err.Set(random.error().Text());
    return {offset, false};
  }
  const std::string cid = base::EncodeHex(*random) + "@ostrel";
  c.files.Update([&](std::vector<mime::File>& all) { all.push_back(mime::File{name, type, bytes, cid}); });
  if (c.markdown.Peek()) {
    std::string alt;
    for (char ch : name)
      if (ch != ']') alt += ch;
    const std::string snippet = "\n![" + alt + "](cid:" + cid + ")\n";
    std::string body = c.markdownBody.Peek();
    if (offset < 0) {
      c.markdownBody.Set(body + snippet);
      return {-1, true};
    }
    // The offset counts code points and insert wants bytes, hence byteAt. The clamp covers a body
    // that has become shorter.
    const int at = std::min(offset, cpLength(body));
    body.insert(byteAt(body, at), snippet);
    c.markdownBody.Set(std::move(body));
    // The next image of the batch goes behind this one. For "a.png" the snippet has 55 characters,
    // 39 of them the Content-ID, so an insertion at 10 returns 65.
    return {at + cpLength(snippet), true};
  }
  ui::RichDocument& d = *c.doc;
  if (offset < 0) {
    d.InsertImage(-1, name, "cid:" + cid, bitmap);
    return {-1, true};
  }
  const int at = std::min(offset, d.Length());
  d.InsertImage(at, name, "cid:" + cid, bitmap);
  // A picture takes up one position of the document, which removeFile relies on as well.
  return {at + 1, true};
}

void Composer::removeFile(int index) {
  const auto& all = files.Peek();
  if (index < 0 || static_cast<size_t>(index) >= all.size()) return;
  const std::string cid = all[static_cast<size_t>(index)].ContentID;
  if (!cid.empty()) {
    const std::string url = "cid:" + cid;
    // One run can hold several copies of the picture side by side, so each of its positions is
    // listed.
    std::vector<int> at;
    for (const ui::Run& r : doc->Runs())
      if (r.image == url)
        for (int i = 0; i < r.length; ++i) at.push_back(r.start + i);
    if (!at.empty())
      doc->Edit([&] {
        // Removal goes from the back so that the positions still to come stay valid: with pictures
        // at 3 and 7, taking out 3 first would move the other to 6.
        for (auto it = at.rbegin(); it != at.rend(); ++it) doc->Remove(*it, *it + 1);
      });
    if (markdown.Peek()) {
      std::string body = markdownBody.Peek();
      const std::string tail = "](" + url + ")";
      for (;;) {
        size_t end = body.find(tail);
        if (end == std::string::npos) break;
        // From the link's tail the search goes back to the nearest "![". In "x ![a](cid:1) y" the
        // tail is at 5 and the start at 2, so 11 bytes go and "x  y" remains. Each pass removes
        // one tail, so the loop ends.
        size_t start = body.rfind("![", end);
        if (start == std::string::npos) break;
        body.erase(start, end + tail.size() - start);
      }
      markdownBody.Set(std::move(body));
    }
  }
  files.Update([index](std::vector<mime::File>& v) { v.erase(v.begin() + index); });
}

// ---- Attachments ----

DropAnchor dropAt(const Composer& c, int caret) {
  // The anchor keeps the text and the mode of the moment of the drop, because the user can go on
  // typing while the files are read.
  const bool md = c.markdown.Peek();
  return DropAnchor{md ? c.markdownBody.Peek() : c.doc->Text(), caret, md};
}

void attachFiles(Composer& c, std::vector<std::string> paths, std::optional<DropAnchor> anchor) {
  if (paths.empty() || c.closed) return;
  // Counted at once for the whole batch, so that send and saveDraft hold back until the files are
  // in the list.
  c.attaching += static_cast<int>(paths.size());
  c.attachQueue.push_back(attachmentBatch{std::move(paths), std::move(anchor)});
  // Only the batch that finds the queue empty starts a read. Later ones are started by the batch
  // before them, which keeps the files in the order they were added.
  if (c.attachQueue.size() == 1) readAttachmentBatch(c);
}

void readAttachmentBatch(Composer& c) {
  if (c.attachQueue.empty()) return;
  // A copy, because attachFiles may grow the queue on the UI thread while the reading thread uses
  // the batch.
  const attachmentBatch batch = c.attachQueue.front();
  ComposerPtr self = c.shared_from_this();
  std::thread([self, batch] {
    std::vector<readAttachment> results;
    for (const std::string& p : batch.paths) results.push_back(readFileAt(p, kMaxAttachment, batch.anchor.has_value()));
    self->update([self, batch, results = std::move(results)]() mutable {
      if (self->closed) return;
      finishAttachments(*self, batch.anchor, std::move(results));
      // Goes down by the number of paths and not of files added, so refused files don't leave the
      // count above zero.
      self->attaching -= static_cast<int>(batch.paths.size());
      // The finished batch leaves the queue only now; until then its presence keeps attachFiles
      // from starting a second reader.
      if (!self->attachQueue.empty()) self->attachQueue.erase(self->attachQueue.begin());
      if (!self->attachQueue.empty()) readAttachmentBatch(*self);
    });
  }).detach();
}

void finishAttachments(Composer& c, const std::optional<DropAnchor>& anchor, std::vector<readAttachment> results) {
  int offset = -1;
  const bool md = c.markdown.Peek();
  // An offset into the rich text means nothing in the Markdown source and the other way round. If
  // the mode has changed since the drop, offset stays -1 and images become ordinary attachments.
  if (anchor && anchor->markdown == md)
    offset = rebaseDropOffset(anchor->text, md ? c.markdownBody.Peek() : c.doc->Text(), anchor->offset);
  for (readAttachment& r : results) {
    if (r.tooLarge) {
      c.err.Set(tooLargeText(r.file.Name));
      continue;
    }
    if (!r.readError.empty()) {
      c.err.Set("No se pudo adjuntar " + r.file.Name + ": " + r.readError);
      continue;
    }
    // The message is all that happens here: the file is still attached below, without a picture in
    // the body.
    if (!r.decodeError.empty()) c.err.Set("No se pudo abrir la imagen: " + r.decodeError);
    if (offset >= 0 && !r.bitmap.isNull()) {
      auto [next, inserted] =
          insertBitmapAt(c, r.file.Name, r.type, r.file.Data, r.bitmap, offset);
      // insertBitmapAt only reads the bytes, so when it fails they are still whole for the
      // ordinary attachment below.
      if (inserted) {
        offset = next;
        continue;
      }
    }
    c.files.Update([&](std::vector<mime::File>& all) {
      // The empty Content-ID marks a file the body doesn't refer to, and removeFile then leaves
      // the body alone.
      all.push_back(mime::File{r.file.Name, "", std::move(r.file.Data), ""});
    });
  }
}

// ---- The body editor ----

void bodyEditor(Composer& c) {
  Composer* cp = &c;
  ui::EditorOptions o;
  o.label = std::string("Mensaje");
  o.placeholder = std::string("Escribe tu mensaje…");
  Services* a = &c.owner->services();
  o.openLink = [a](const std::string& url) {
    if (a->opts.Platform.OpenURL) {
      a->opts.Platform.OpenURL(url);
    } else if (auto st = platform::OpenURL(url); !st) {
      a->log->Printf("open %s: %v", url, st.error());
    }
  };
  o.linkRequest = [cp] {
    // The address field starts with the link at the caret, so an existing link can be edited.
    cp->linkURL.Set(ui::Untrack([cp] { return cp->doc->Format().link; }));
    cp->linkOpen.Set(true);
  };
  o.paste = [cp] {
    auto bytes = ui::PasteImage();
    return bytes && insertImage(*cp, "imagen.png", *bytes);
  };
  // No word checker stands behind the editor: nothing is underlined.
  ui::RichDocument* d = c.doc.get();
  o.marks = [d] {
    d->Version();
    return std::vector<ui::TextRange>{};
  };
  o.menu = [cp](ui::Menu& m) { spellingMenu(*cp, m); };
  render::ComposerBody(
      *c.doc, c.markdown, c.markdownBody,
      [cp](const std::vector<std::string>& paths, int at) { attachFiles(*cp, paths, dropAt(*cp, at)); },
      std::move(o));
}

void spellingMenu(Composer& c, ui::Menu& menu) {
  ui::RichDocument* d = c.doc.get();
  // Read once while the menu is built; copy and cut then work on this range.
  const ui::Selection sel = ui::Untrack([d] { return d->GetSelection(); });
  auto selected = [d, sel] {
    const std::string text = d->Text();
    // Selections count code points and substr counts bytes, so both ends are converted.
    const size_t from = byteAt(text, sel.start());
    return text.substr(from, byteAt(text, sel.end()) - from);
  };
  auto copy = [sel, selected] {
    if (!sel.empty()) ui::CopyText(selected());
  };
  Composer* cp = &c;
  render::EditorMenu(
      menu, {}, nullptr, copy,
      [d, sel, copy] {
        if (sel.empty()) return;
        copy();
        d->Remove(sel.start(), sel.end());
      },
      [cp] { pasteFromClipboard(*cp); }, [d] { d->Undo(); }, [d] { d->Redo(); },
      [d] { d->Select(0, d->Length()); });
}

void pasteFromClipboard(Composer& c) {
  if (auto bytes = ui::PasteImage()) {
    // An image on the clipboard settles the matter even if it can't be inserted; HTML and text are
    // not tried after it.
    insertImage(c, "imagen.png", *bytes);
    return;
  }
  if (auto html = ui::PasteHTML()) {
    c.doc->InsertHTML(-1, ui::CleanQtHTML(*html));
    return;
  }
  if (auto text = ui::PasteText()) c.doc->InsertText(-1, *text);
}

// ---- Installing ----

void Composers::installExtras() {
  hooks_.attachFiles = s_.opts.ComposerFiles;
  hooks_.markdownHTML = s_.opts.MarkdownHTML;
  // The default makes the hook callable in any case. randomBytes may stay empty, since
  // insertBitmapAt then falls back to base::RandomBytes.
  if (!hooks_.markdownHTML) hooks_.markdownHTML = [](std::string_view md) { return mime::MarkdownToHTML(md); };
  hooks_.randomBytes = s_.opts.RandomBytes;
}

}  // namespace ostrel::app
