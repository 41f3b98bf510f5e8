/*
 * Converts store records into the models that the message list and the reader display. A list row
 * starts from the latest message in listMessage, and listThread then overwrites what the
 * conversation as a whole decides. The reader's parts are built separately: a header for each
 * message, one for the conversation, and the attachment chips. Names shown for senders and
 * recipients come from one rule, the name or else the address. The functions keep no state that
 * changes between calls, so their results depend on their arguments.
 */
#include "app/data/rows.h"

#include <algorithm>

#include "app/data/dates.h"
#include "base/byte_size.h"
#include "mime/subject.h"

namespace ostrel::data {

namespace {

// Returns a reference into a, so the result must not outlive the address.
const std::string& nameOrAddress(const mime::Address& a) { return a.Name.empty() ? a.Email : a.Name; }

model::Tag viewTag(const store::Tag& t) { return {t.Name, t.Color}; }

std::vector<model::Tag> viewTags(const std::vector<store::Tag>& tags) {
  std::vector<model::Tag> out;
  out.reserve(tags.size());
  for (const auto& t : tags) out.push_back(viewTag(t));
  return out;
}

std::vector<model::Person> people(const std::vector<mime::Address>& list) {
  std::vector<model::Person> out;
  out.reserve(list.size());
  // The values are matched to model::Person by position, so a change in the order of its fields
  // has to be repeated here.
  for (const auto& a : list) out.push_back({a.Name, a.Email, nameOrAddress(a), "", false});
  return out;
}

}  // namespace

std::string Recipients(const store::Message& m) {
  std::string out;
  for (const auto* list : {&m.To, &m.Cc}) {
    for (const auto& a : *list) {
      // The test on out rather than on the index also puts the separator between the last To and
      // the first Cc address.
      if (!out.empty()) out += ", ";
      out += nameOrAddress(a);
    }
  }
  return out.empty() ? "(sin destinatarios)" : out;
}

model::ListMessage listMessage(base::Time now, const store::Message& m) {
  model::ListMessage r;
  r.Name = nameOrAddress(m.From);
  r.AvatarName = m.From.Name;
  r.AvatarAddress = m.From.Email;
  r.Subject = m.Subject.empty() ? "(sin asunto)" : m.Subject;
  r.Preview = m.Snippet;
  r.Time = ShortTime(m.Date, now);
  r.Unread = !m.Seen;
  r.Flagged = m.Flagged;
  r.Attachments = m.HasAttachments;
  return r;
}

model::ListThread listThread(bool showRecipients, base::Time now, const store::ThreadSummary& s) {
  const store::Message& latest = s.Latest;
  model::ListThread r;
  r.Message = listMessage(now, latest);
  // Without a To address the sender set by listMessage stays. Name and both avatar fields change
  // together, so the picture belongs to the person named.
  if ((latest.Draft || showRecipients) && !latest.To.empty()) {
    const mime::Address& to = latest.To.front();
    r.Message.Name = nameOrAddress(to);
    r.Message.AvatarName = to.Name;
    r.Message.AvatarAddress = to.Email;
  }
  // These replace the latest message's own flags: an older unread message marks the row even when
  // the latest one has been read.
  r.Message.Unread = s.Unread > 0;
  r.Message.Flagged = s.Flagged;
  r.Message.Attachments = s.Attachments;
  r.ID = latest.ThreadID;
  r.AccountID = latest.AccountID;
  r.Group = DateGroup(latest.Date, now);
  r.Count = s.Count;
  r.Tags = viewTags(s.Tags);
  return r;
}

model::MessageHeader Header(base::Time now, const OwnAddress& own, const store::Message& m) {
  model::MessageHeader h;
  h.ID = m.ID;
  h.Name = nameOrAddress(m.From);
  h.Address = m.From.Email;
  h.Preview = m.Snippet;
  h.Time = LongTime(m.Date, now);
  h.ShortTime = ShortTime(m.Date, now);
  h.FullTime = FullTime(m.Date, now);
  // With an empty sender name, Name already shows the address, and a separate one would repeat it.
  h.SeparateAddress = !m.From.Name.empty();
  h.Flagged = m.Flagged;
  h.Attachments = m.HasAttachments;
  h.Seen = m.Seen;
  h.To = people(m.To);
  h.Cc = people(m.Cc);

  static const std::string kMe = "mí";
  std::vector<std::string> names;
  bool me = false;
  int others = 0;
  for (const auto* list : {&m.To, &m.Cc}) {
    for (const auto& a : *list) {
      // own is tested first because calling an empty std::function throws.
      if (own && own(a.Email)) {
        // Inserting at the front puts "mí" first even when the user's address comes late: To Ana
        // and Cc the user gives "para mí y Ana". The flag keeps a second own address from adding
        // it again.
        if (!me) names.insert(names.begin(), kMe);
        me = true;
      } else {
        names.push_back(nameOrAddress(a));
        ++others;
      }
    }
  }
  // Only other people's addresses count here, so a message to the user and one other person is not
  // Many.
  h.Many = others > 1;
  size_t n = names.size();
  if (n == 0) {
    h.Recipients = "sin destinatarios";
  } else if (n == 1) {
    h.Recipients = "para " + names[0];
  } else if (n <= 3) {
    h.Recipients = "para " + names[0];
    // Joins the names between the first and the last. With three names it runs once, for i = 1,
    // giving "para mí, Ana" before " y Luis"; with two it does not run.
    for (size_t i = 1; i + 1 < n; ++i) h.Recipients += ", " + names[i];
    h.Recipients += " y " + names[n - 1];
  } else {
    h.Recipients = "para " + names[0] + ", " + names[1];
    // With five names two are written out and More is 3.
    h.More = static_cast<int>(n - 2);
  }
  return h;
}

model::ConversationHeader ThreadHeader(const std::vector<store::Tag>& tags, const store::Message& latest) {
  model::ConversationHeader h;
  h.AccountID = latest.AccountID;
  h.Subject = mime::NormalizeSubject(latest.Subject);
  // Tested after normalizing, so a subject made up of reply prefixes alone also gets the
  // placeholder.
  if (h.Subject.empty()) h.Subject = "(sin asunto)";
  h.Tags = viewTags(tags);
  return h;
}

// Each round takes the plain text before a match and then the match, and cuts both off the front.
// For "a", 0x02, "b", 0x03, "c" the first round gives "a" plain and "b" highlighted, and the
// second gives "c" plain and stops.
std::vector<model::MatchSpan> MatchSpans(std::string_view text) {
  std::vector<model::MatchSpan> spans;
  while (!text.empty()) {
    size_t start = text.find('\x02');
    // A marker at position 0 has no plain text before it, so no empty span is added. When no
    // marker is left, start is npos and substr takes the whole rest.
    if (start != 0) spans.push_back({std::string(text.substr(0, start)), false});
    if (start == std::string_view::npos) break;
    text.remove_prefix(start + 1);
    size_t end = text.find('\x03');
    spans.push_back({std::string(text.substr(0, end)), true});
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return spans;
}

// Both lists are filled after the same test, so the chip at an index always belongs to the part at
// that index.
std::pair<std::vector<model::Attachment>, std::vector<mime::Part>> Attachments(const std::vector<mime::Part>& parts) {
  std::pair<std::vector<model::Attachment>, std::vector<mime::Part>> out;
  for (const auto& p : parts) {
    if (!mime::IsAttachment(p)) continue;
    uint64_t size = static_cast<uint64_t>(std::max<int64_t>(p.Size, 0));
    out.first.push_back({p.PartID, p.Filename, base::HumanBytes(size), p.ContentType});
    out.second.push_back(p);
  }
  return out;
}

}  // namespace ostrel::data
