/*
 * Opens a stored attachment as a named task: it reads the file name and bytes from the mail data,
 * wraps them as a MIME part and hands that to the opener.
 */
#include "app/mail_menus.h"

#include "app/app.h"

namespace ostrel::app {

mime::Part partOf(std::string name, std::string contentType, std::string bytes) {
  mime::Part p;
  p.Filename = std::move(name);
  p.ContentType = std::move(contentType);
  // Size must be read before bytes is moved into Data.
  p.Size = static_cast<int64_t>(bytes.size());
  p.Data = std::move(bytes);
  return p;
}

void App::openStoredAttachment(store::AttachmentInfo a) {
  std::shared_ptr<data::Mail> mail = mailQueries.mailData;
  run("Abrir adjunto", [mail, open = partOpener(), a = std::move(a)]() -> base::Status {
    if (!mail) return base::Fail(base::Error("no mail data"));
    auto got = mail->Attachment(a.MessageID, a.PartID);
    if (!got) return base::Fail(got.error());
    return open(partOf(std::move(got->Filename), a.ContentType, std::move(got->Data)));
  });
}

}  // namespace ostrel::app
