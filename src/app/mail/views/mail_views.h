// The icon set of the mail views. Its operations are the builders of the
// message list, the reader and its cards, and the message body, so every
// view draws with the one set the application fills at start.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/mail/views/list.h"
#include "app/mail/views/toolbar.h"
#include "app/model/list.h"
#include "app/model/message.h"
#include "app/model/search.h"
#include "app/reader/views/reader.h"
#include "ui/core/reactive.h"
#include "ui/element.h"

namespace ostrel::render {

struct Mail {
  ui::Svg Reply;        // "reply"
  ui::Svg ReplyAll;     // "reply-all"
  ui::Svg Forward;      // "forward"
  ui::Svg Archive;      // "archive"
  ui::Svg Trash;        // "trash-2"
  ui::Svg Junk;         // "shield-alert"
  ui::Svg Printer;      // "printer"
  ui::Svg Tag;          // "tag"
  ui::Svg MailOpen;     // "mail-open"
  ui::Svg PanelRight;   // "panel-right"
  ui::Svg ChevronD;     // "chevron-down"
  ui::Svg ChevronR;     // "chevron-right"
  ui::Svg Star;         // "star"
  ui::Svg Clip;         // "paperclip"
  ui::Svg More;         // "ellipsis"
  ui::Svg Mail;         // "mail"
  ui::Svg Lock;         // "lock"
  ui::Svg Image;        // "image"
  ui::Svg Download;     // "download"
  ui::Svg File;         // "file"
  ui::Svg FileImage;    // "file-image"
  ui::Svg FileText;     // "file-text"
  ui::Svg FileArchive;  // "file-archive"

  // ---- Message list (list.cpp).

  // A date header row: chevron, title, and the count only while folded; a
  // click calls toggle. Getters change the row in place.
  ui::Element& GroupHeader(ui::Prop<std::string> title, ui::Prop<int> count, ui::Prop<bool> folded,
                           std::function<void()> toggle) const;
  // A conversation row of three lines: sender, star and time; subject and
  // the count pill (from 2 messages); tag chips, preview or excerpt
  // (spans), clip and the account's avatar. Colours follow selected(). A
  // getter of the thread changes every part in place (a recycled list row
  // shows exactly what a new one would); a getter of spans changes the
  // excerpt in place, the rest of the row kept.
  ui::Element& ThreadRow(ui::Prop<model::ListThread> thread, ui::Prop<std::vector<model::MatchSpan>> spans,
                         ui::Getter<bool> selected, ui::Prop<bool> open, const ListActions& actions) const;
  // The message-count pill (key "count"); its tooltip and label say what a
  // click on it does.
  ui::Element& threadCount(ui::Prop<int> count, ui::Prop<bool> open, ui::Getter<bool> selected,
                           std::function<void()> toggle) const;
  // A message row of an expanded conversation, indented under it; a getter
  // changes it in place.
  ui::Element& MessageRow(ui::Prop<model::ListMessage> message, ui::Getter<bool> selected,
                          std::function<void(ui::Menu&)> menu) const;

  // ---- Reader and message cards (reader.cpp).

  // The reader pane: the selection panel, the empty state or the
  // conversation, chosen once when built.
  ui::Element& Reader(const ReaderView& v) const;
  // One card keyed by the message id; a press anywhere in it calls Activate.
  ui::Element& MessageCard(int64_t id, const MessageCardView& c) const;
  // Account pill, tag chips and subject of the open conversation.
  ui::Element& ConversationHeader(ui::Getter<model::ConversationHeader> header, ui::Getter<std::string> account,
                                  ui::Getter<bool> showAccount, ui::Builder accountAvatar) const;
  ui::Element& messageHeader(const MessageCardView& c) const;
  ui::Element& recipientsSummary(const MessageCardView& c) const;
  ui::Element& headerDetails(const MessageCardView& c) const;
  ui::Element& personChip(const model::Person& p, std::function<void(ui::Menu&, const model::Person&)> menu) const;
  ui::Element& foldedMessages(ui::Getter<int> count, std::function<void()> show) const;

  // ---- Message body (reader_body.cpp).

  // The content of an open card: notices, invitations, the web view (or
  // the translation) with the quote toggle, and the attachments.
  ui::Element& Body(const BodyView& v) const;
  // The file icon of a MIME type (case-sensitive, untrimmed): image/ gives
  // FileImage; text/, "pdf" or "document" FileText; "zip", "compressed" or
  // "tar" FileArchive; anything else File.
  const ui::Svg& FileIcon(std::string_view contentType) const;
  ui::Element& quoteToggle(ui::Getter<bool> shown, std::function<void()> toggle) const;
  void attachmentChips(const BodyView& v) const;
  void attachmentRow(const BodyView& v) const;

  // ---- Reader toolbar (toolbar.cpp).

  // The reader's bar: the selection's buttons when t.Selection is given,
  // else the commands of the open item while t.Open() holds, else an empty
  // draggable bar of its height.
  ui::Element& ReaderToolbar(const ReaderTools& t) const;
};

// The position of the attachment with that id in v.Attachments() now, or -1.
int attachmentIndex(const std::string& id, const BodyView& v);

}  // namespace ostrel::render
