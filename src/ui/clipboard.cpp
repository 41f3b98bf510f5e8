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

bool CopyImage(std::string_view bytes) {
  QClipboard* c = clipboard();
  if (!c) return false;
  QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buf(&data);
  buf.open(QIODevice::ReadOnly);
  QImageReader reader(&buf);
  QByteArray format = reader.format().toLower();
  QImage img = reader.read();
  if (img.isNull()) return false;
  auto* md = new QMimeData();
  md->setImageData(img);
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

}  // namespace ostrel::ui
