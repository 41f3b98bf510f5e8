// The conversation reader, its message cards, and the body of an open card
// with its notices, attachments and calendar invitations: the props records
// the application fills. The builders are operations of Mail (mail_views.h).
//
// Every text that comes from mail (names, addresses, subjects, previews,
// tags, file names, invitation texts, error texts) is shown as plain text.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/message.h"
#include "ui/core/reactive.h"
#include "ui/element.h"
#include "ui/menu.h"
#include "ui/webview/webview.h"

namespace ostrel::render {

// One message of the open conversation: its id (the key) and its 0-based
// position in the conversation.
struct ReaderItem {
  int64_t ID = 0;
  int Index = 0;
  bool operator==(const ReaderItem&) const = default;
};

// The props of the reader.
struct ReaderView {
  int64_t Thread = 0;  // the open conversation; 0: none
  ui::Getter<std::vector<ReaderItem>> Items;
  // Items with first <= Index < end are drawn as one folded row; first >= end folds nothing.
  ui::Getter<std::pair<int, int>> Fold;
  std::function<void()> Load;   // called first inside the loading state
  std::function<void()> Retry;  // absent: "Reintentar" builds the conversation again
  ui::Builder Selection;        // when set, the only thing drawn
  ui::Builder Header;           // required
  ui::Builder Summary;          // required (may draw nothing)
  std::function<void()> ShowAll;
  std::function<void(int64_t)> Message;  // draws the card of that message
};

// The props of one message card.
struct MessageCardView {
  ui::Getter<model::MessageHeader> Header;
  ui::Getter<bool> Open;     // content shown
  ui::Getter<bool> Active;   // the reader's active message
  ui::Getter<bool> Details;  // header details unfolded
  ui::Builder Avatar;        // required
  ui::Builder Content;
  std::function<void()> Toggle;
  std::function<void()> Activate;  // any press inside the card
  std::function<void()> Reply;
  std::function<void()> ReplyAll;
  std::function<void()> ToggleDetails;
  std::function<void(ui::Menu&)> HeaderMenu;
  std::function<void(ui::Menu&)> SenderMenu;
  std::function<void(ui::Menu&)> RecipientsMenu;
  std::function<void(ui::Menu&, const model::Person&)> PersonMenu;
};

// The props of the body of one open card. Absent getters read as false,
// none or empty; absent callbacks add no handler.
struct BodyView {
  std::function<void()> Load;  // required: read the body's async value here
  ui::Getter<bool> CanUnsubscribe;
  ui::Getter<bool> Encrypted;
  ui::Getter<bool> Blocked;
  ui::Getter<bool> HasQuote;
  ui::Getter<bool> ShowQuote;
  ui::Getter<bool> HTML;        // rounded web view
  ui::Getter<bool> Translated;  // Translation replaces the message
  ui::Builder Translation;
  ui::Getter<ui::WebViewPtr> WebView;  // placed, never made, here
  ui::Getter<float> Height;            // the page's reported height
  ui::Getter<std::vector<model::Attachment>> Attachments;
  ui::Builder Invitations;  // required
  std::function<void()> Unsubscribe;
  std::function<void()> ToggleQuote;
  std::function<void(bool)> LoadRemote;  // true: also for this sender from now on
  // The index of an attachment is looked up when it is used, and a chip
  // whose attachment is no longer listed calls none of these three.
  std::function<void(int)> OpenAttachment;
  std::function<void(int)> SaveAttachment;
  std::function<void()> SaveAll;
  std::function<void(ui::Menu&, int)> AttachmentMenu;
};

// One answer to an invitation: the button's label, the participation
// status it sends and the sentence shown once it is the current answer.
struct InvitationAnswer {
  const char* Label;
  const char* Status;
  const char* Sentence;
};
inline constexpr std::array<InvitationAnswer, 3> InvitationAnswers = {{
    {"Aceptar", "ACCEPTED", "Has aceptado esta invitación"},
    {"Quizás", "TENTATIVE", "Has respondido «quizás» a esta invitación"},
    {"Rechazar", "DECLINED", "Has rechazado esta invitación"},
}};

// One invitation card (key "invite-<position>"): title, time, "Lugar: "
// only with a place, "Organiza: ", the sentence of the current answer with
// " el " and its date when known, and the three answers; answer gets the
// status and the label chosen. Everything follows invitation().
ui::Element& Invitation(int position, ui::Getter<model::Invitation> invitation,
                        std::function<void(const std::string& status, const std::string& label)> answer);

}  // namespace ostrel::render
