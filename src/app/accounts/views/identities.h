// The signature and identity editors of the account dialog, built into the
// account form's details. They bind their inputs to the given signals and
// hand every action back; loading and saving are the application's work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/common/views/widgets.h"
#include "ui/core/reactive.h"
#include "ui/element.h"

class QWidget;

namespace ostrel::render {

struct SignatureForm {
  ui::Getter<std::vector<std::string>> Names;
  ui::Signal<std::string> Name;
  ui::Signal<std::string> HTML;
  ui::Signal<bool> DefaultNew;
  ui::Signal<bool> DefaultReply;
  ui::Getter<bool> CanDelete;
  ui::Signal<bool> Busy;
  std::function<void(size_t)> Select;
  std::function<void()> Add;
  std::function<void()> Save;
  std::function<void()> Delete;
};

// Builds the signature editor (keys "saved", "new", "name", "html",
// "default-new", "default-reply", "save", "delete").
void Signatures(const SignatureForm& f);

struct IdentityRow {
  int64_t ID = 0;
  std::string Label;
  std::string Note;
  bool operator==(const IdentityRow&) const = default;
};

struct IdentityForm {
  ui::Getter<std::vector<IdentityRow>> Rows;
  std::function<void(int64_t)> Edit;
  ui::Signal<bool> Editing;
  ui::Signal<bool> Busy;
  ui::Getter<bool> ReadOnly;
  ui::Getter<bool> CanDelete;
  bool Gmail = false;
  ui::Signal<std::string> Email;
  ui::Signal<std::string> Name;
  ui::Signal<std::string> ReplyTo;
  ui::Getter<std::vector<Option<int64_t>>> Signatures;
  ui::Signal<int64_t> Signature;
  ui::Getter<std::string> Error;
  ui::Svg Plus;
  std::function<void()> Add;
  std::function<void()> Import;
  std::function<void()> Cancel;
  std::function<void()> Delete;
  std::function<void()> Save;
};

// Builds the identities editor: the list (rows keyed by decimal ID, then
// "add"), "import" when Gmail, and while editing the form "identity-editor"
// (inputs "email", "name", "reply-to", choice "signature", buttons "cancel",
// "delete", "save").
void Identities(const IdentityForm& f);

// Makes assistive technology announce an editor as read-only while on()
// holds, without making it read-only: the person may still edit it.
void AnnounceReadOnly(QWidget* editor, ui::Getter<bool> on);

}  // namespace ostrel::render
