// Reads that the application's actions make through Mail, each one call.
#include "app/data/mail.h"
#include "engine/engine.h"
#include "store/store.h"

namespace ostrel::data {

// Hands each read straight to Store or Engine and returns the answer or error unchanged. Message
// text and attachment data come from Engine, the rest from Store. Gallery alone takes a context
// and can end with that context's error.
base::Result<std::vector<store::Account>> Mail::Accounts() const { return Store->Accounts(); }

base::Result<store::Account> Mail::Account(int64_t id) const { return Store->Account(id); }

base::Result<std::string> Mail::Raw(const store::Message& message) const { return Engine->Raw(message); }

base::Result<engine::Attachment> Mail::Attachment(int64_t messageID, std::string_view partID) const {
  return Engine->AttachmentData(messageID, partID);
}

base::Result<std::vector<int64_t>> Mail::ThreadsUnread(const store::View& view) const {
  return Store->UnreadMessageIDs(view);
}

base::Result<int64_t> Mail::Draft(int64_t accountID, std::string_view messageID) const {
  return Store->FiledID(accountID, messageID, "drafts");
}

base::Result<std::vector<store::Message>> Mail::Thread(int64_t threadID) const { return Store->Thread(threadID); }

// Store->Attachments is not given the context, so a cancel can't interrupt it. The check before it
// spares a pointless read; a failed read travels on inside rows.
base::Result<std::vector<store::AttachmentInfo>> Mail::Gallery(const base::Context& ctx, const Empty&) const {
  if (auto err = ctx.Err()) return base::Fail(*err);
  auto rows = Store->Attachments(20000);
  // A load cancelled meanwhile gives only its context's error.
  if (auto err = ctx.Err()) return base::Fail(*err);
  return rows;
}

}  // namespace ostrel::data
