// The clipboard on the offscreen platform: what goes on is what other
// programs would read, under the types they ask for.
#include "ui/clipboard.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include "ui/testing/harness.h"

namespace ostrel::ui {
namespace {

std::string png(int w, int h, QColor c) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(c);
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return out.toStdString();
}

TEST(Clipboard, TextHTMLAndImagesGoOnTextComesBack) {
  Harness h;
  QClipboard* c = QGuiApplication::clipboard();

  ASSERT_TRUE(CopyText("Dirección: ana@example.org & <b>"));
  EXPECT_EQ(PasteText(), "Dirección: ana@example.org & <b>");
  EXPECT_FALSE(c->mimeData()->hasHtml());

  ASSERT_TRUE(CopyHTML("<p>Hola <b>Ana</b></p>", "Hola Ana"));
  EXPECT_EQ(c->mimeData()->html().toStdString(), "<p>Hola <b>Ana</b></p>");
  EXPECT_EQ(PasteText(), "Hola Ana");

  std::string bytes = png(3, 2, Qt::red);
  ASSERT_TRUE(CopyImage(bytes));
  const QMimeData* md = c->mimeData();
  ASSERT_TRUE(md->hasImage());
  QImage img = qvariant_cast<QImage>(md->imageData());
  EXPECT_EQ(img.size(), QSize(3, 2));
  EXPECT_EQ(img.pixelColor(1, 1), QColor(Qt::red));
  EXPECT_EQ(md->data("image/png").toStdString(), bytes);  // the file itself, for programs that take it
  EXPECT_EQ(PasteText(), std::nullopt);  // an image holds no text

  // Bytes that are no image: refused, and what was there stays.
  ASSERT_TRUE(CopyText("queda"));
  EXPECT_FALSE(CopyImage("GIF89a not really"));
  EXPECT_FALSE(CopyImage(""));
  EXPECT_EQ(PasteText(), "queda");
}

}  // namespace
}  // namespace ostrel::ui
