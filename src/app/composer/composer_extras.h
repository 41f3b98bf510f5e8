// What the composer offers beyond addresses and text: the options bar with
// the signature choice, Markdown mode, templates and pasted images; the
// tagged signature block in the body; inline images with Content-IDs;
// attachments read in batches off the UI thread; the body editor with its
// menu and paste. Positions are characters (code points) of the document's
// plain text, or of the Markdown source in Markdown mode. UI thread, except
// where a function says it is plain.
#pragma once

#include <QImage>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/composer/composer.h"
#include "app/composer/views/composer_editor.h"
#include "store/records_extra.h"
#include "ui/menu.h"

namespace ostrel::app {

// The run tag that marks the signature block in the rich text.
inline constexpr std::string_view kSignatureTag = "ostrel-signature";
// Files and pasted images above this size are refused before any is read.
inline constexpr int64_t kMaxAttachment = int64_t{100} << 20;

// ---- Plain functions ----

// name, or "name (2)", "name (3)" … when taken holds it; the result joins taken.
std::string uniqueChoiceLabel(const std::string& name, std::set<std::string>& taken);
// A drop position carried from old to new text: kept before their common
// beginning, moved to the end of the changed stretch inside it, shifted by
// the change in length after it.
int rebaseDropOffset(std::string_view oldText, std::string_view newText, int offset);
// "<p>-- </p>" and the signature's HTML.
std::string signatureBlock(std::string_view html);
// The refusal of a file over kMaxAttachment.
std::string tooLargeText(std::string_view name);

struct decodedImage {
  std::string type;     // the sniffed content type
  QImage bitmap;        // null unless the bytes are an image that decoded
  std::string error;    // the decoder's failure on "image/" bytes
};
// Sniffs bytes; only "image/" types are decoded. Any thread.
decodedImage decodeImage(std::string_view bytes);

// One file of a batch as read off the UI thread.
struct readAttachment {
  mime::File file;      // name, bytes; no content type
  std::string type;     // sniffed, for batches dropped on the body only
  QImage bitmap;        // decoded for batches dropped on the body only
  std::string readError;
  std::string decodeError;
  bool tooLarge = false;  // over kMaxAttachment by the file system's size, or grew past it
};
// Reads path whole, refusing it unread when the file system reports more
// than limit bytes and stopping at limit + 1 bytes read. Any thread.
readAttachment readFileAt(const std::string& path, int64_t limit, bool decode);

// ---- On the composer ----

// The choices load keyed by the sender and its account; never fails (a
// failed read is logged "composer choices: %v" and what came back is kept).
std::shared_ptr<ui::Async<composerChoices>> loadChoices(Composer& c);
// The choices when they belong to the current sender, else empty lists; tracked.
data::ComposerChoices currentChoices(const Composer& c);
// The identity's signature, else the first default for the kind, else the
// account's own text (id -1); none of these: nothing.
void chooseDefaultSignature(Composer& c, const std::vector<store::Signature>& signatures);
// -1 the account's text, 0 none, else the signature with that id (absent: nothing).
void changeSignature(Composer& c, int64_t id, const std::vector<store::Signature>& signatures);
// Takes the old block out and puts the new one in (html empty: none).
void swapSignature(Composer& c, int64_t id, const std::string& html);
void toggleMarkdown(Composer& c);
// The options bar's props; makes a new choices load and watches it for the
// sender's default signature.
render::ComposerOptionsView composerOptions(Composer& c);
// Opens a new message from the template at index with this composer's sender.
void useTemplate(Composer& c, int index);
// Stores the message as a template on a thread; a late answer (window
// closed, choices replaced) changes nothing.
void saveTemplate(Composer& c);

// Inserts an image at the caret; false for bytes that are not an image (or
// too large, or undecodable, both shown in the error line).
bool insertImage(Composer& c, const std::string& name, const std::string& bytes);
// Adds the file with a fresh Content-ID and its picture at offset (-1: the
// caret, or the end in Markdown mode); the next offset and whether it went in.
std::pair<int, bool> insertBitmapAt(Composer& c, const std::string& name, const std::string& type,
                                    const std::string& bytes, const QImage& bitmap, int offset);

DropAnchor dropAt(const Composer& c, int caret);
// Queues a batch; reads it now when no other is queued.
void attachFiles(Composer& c, std::vector<std::string> paths, std::optional<DropAnchor> anchor);
void readAttachmentBatch(Composer& c);
void finishAttachments(Composer& c, const std::optional<DropAnchor>& anchor, std::vector<readAttachment> results);

void bodyEditor(Composer& c);
void spellingMenu(Composer& c, ui::Menu& menu);
// An image, else HTML, else plain text from the clipboard, at the caret.
void pasteFromClipboard(Composer& c);

}  // namespace ostrel::app
