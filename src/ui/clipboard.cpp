/*
 * Copies text, HTML and images to the system clipboard through Qt and reads them back. Each call
 * fetches the clipboard anew and reports failure as false or nullopt, including when no GUI
 * application object exists. Images travel as encoded bytes: CopyImage offers them beside the
 * decoded picture, and PasteImage prefers such bytes to encoding a picture itself.
 */
#include "ui/clipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>

namespace ostrel::ui {
namespace {

QClipboard* clipboard() {
  // No application object, no clipboard: QGuiApplication::clipboard would abort.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
  return QGuiApplication::clipboard();
}

// Takes the length from the view, so the text needs no terminating zero.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

bool CopyText(std::string_view text) {
  QClipboard* c = clipboard();
  if (!c) return false;
  c->setText(qs(text));
  return true;
}

bool CopyHTML(std::string_view html, std::string_view plain) {
  QClipboard* c = clipboard();
  if (!c) return false;
  auto* md = new QMimeData();
  md->setHtml(qs(html));
  md->setText(qs(plain));
  c->setMimeData(md);  // the clipboard owns it
  return true;
}

// Bytes that can't be decoded give false before anything is set, so the clipboard keeps its former
// contents.
bool CopyImage(std::string_view bytes) {
  QClipboard* c = clipboard();
  if (!c) return false;
  QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buf(&data);
  buf.open(QIODevice::ReadOnly);
  QImageReader reader(&buf);
  // Asked for before read() moves the buffer on, since the format is detected from the data at the
  // current position.
  QByteArray format = reader.format().toLower();
  QImage img = reader.read();
  if (img.isNull()) return false;
  auto* md = new QMimeData();
  md->setImageData(img);
  // A format of "png" offers the original bytes as "image/png". With no format known, only the
  // decoded picture is offered.
  if (!format.isEmpty()) md->setData(QStringLiteral("image/") + QString::fromLatin1(format), data);
  c->setMimeData(md);
  return true;
}

std::optional<std::string> PasteText() {
  QClipboard* c = clipboard();
  if (!c) return std::nullopt;
  const QMimeData* md = c->mimeData();
  if (!md || !md->hasText()) return std::nullopt;
  return md->text().toStdString();
}

std::optional<std::string> PasteHTML() {
  QClipboard* c = clipboard();
  if (!c) return std::nullopt;
  const QMimeData* md = c->mimeData();
  if (!md || !md->hasHtml()) return std::nullopt;
  return md->html().toStdString();
}

std::optional<std::string> PasteImage() {
  QClipboard* c = clipboard();
  if (!c) return std::nullopt;
  const QMimeData* md = c->mimeData();
  if (!md) return std::nullopt;
  // The bytes as the source program wrote them keep their own format.
  for (const QString& f : md->formats())
    if (f.startsWith(QStringLiteral("image/"))) {
      QByteArray b = md->data(f);
      // A format listed without data is passed over and the next one tried. The explicit size
      // keeps zero bytes inside the image.
      if (!b.isEmpty()) return std::string(b.constData(), static_cast<size_t>(b.size()));
    }
  // No encoded bytes were found, so a picture offered only in decoded form is encoded as PNG.
  if (!md->hasImage()) return std::nullopt;
  QImage img = qvariant_cast<QImage>(md->imageData());
  if (img.isNull()) return std::nullopt;
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  if (!img.save(&buf, "PNG")) return std::nullopt;
  return std::string(out.constData(), static_cast<size_t>(out.size()));
}

}  // namespace ostrel::ui
