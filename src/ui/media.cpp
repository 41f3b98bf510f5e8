/*
 * Draws pictures and SVG icons inside elements. A parsed SVG is held as a shared renderer in an
 * Svg, and an Svg without a valid renderer stands for no icon: it still measures 16x16 but paints
 * nothing. Both elements report a natural size for layout, then paint into the content box they
 * are given. Tinted icons go through a process-wide image cache under a mutex, while untinted ones
 * are rendered straight onto the painter.
 */
#include "ui/media.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_set>

#include "base/log.h"
#include "ui/element.h"
#include "ui/theme.h"

namespace ostrel::ui {

ImageElement::ImageElement(QWidget* parent) : Element(parent) {}

void ImageElement::SetImage(QImage img, Fit fit) {
  bool resized = img.size() != image_.size();
  image_ = std::move(img);
  fit_ = fit;
  if (resized) InvalidateLayout();
  Repaint();
}

// The offered width is ignored. Pixels are divided by the image's own ratio, so 400 pixels at
// ratio 2 measure 200 logical units.
std::optional<SizeF> ImageElement::MeasureContent(std::optional<float>) {
  if (image_.isNull()) return SizeF{};
  qreal dpr = image_.devicePixelRatio();
  return SizeF{static_cast<float>(image_.width() / dpr), static_cast<float>(image_.height() / dpr)};
}

void ImageElement::paintContent(QPainter& p, const StyleData& s, const RectF& c) {
  if (image_.isNull() || c.w <= 0 || c.h <= 0) return;
  QRectF box(c.x, c.y, c.w, c.h);
  QSizeF src = image_.size();
  // For a 200x100 image in a 100x100 box, Cover gives 200x100, which sticks out 50 on the left and
  // right and is clipped there; otherwise the result is 100x50 with 25 free above and below.
  QSizeF fitted = src.scaled(box.size(), fit_ == Fit::Cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
  QRectF target(box.center().x() - fitted.width() / 2, box.center().y() - fitted.height() / 2, fitted.width(),
                fitted.height());
  // The clip and the hint must not leak into what is painted later with the same painter.
  p.save();
  // Widget masks are 1-bit; clipping to the rounded outline keeps the corners smooth.
  p.setClipPath(detail::elementPath(QRectF(0, 0, width(), height()), s));
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, image_);
  p.restore();
}

Svg Svg::FromData(std::string_view svg) {
  Svg s;
  auto r = std::make_shared<QSvgRenderer>(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
  if (r->isValid()) {
    s.r_ = std::move(r);
    return s;
  }
  // A view rebuilt often parses the same bad source again: say it once.
  static std::mutex mu;
  // Holds hashes of the sources already reported, guarded by mu. Past 1024 entries nothing more is
  // added or logged, which bounds both the memory and the log.
  static std::unordered_set<size_t> told;
  size_t h = std::hash<std::string_view>()(svg);
  std::lock_guard<std::mutex> l(mu);
  if (told.size() < 1024 && told.insert(h).second)
    base::Logf("ui: an SVG image of %d bytes does not parse; it draws nothing", static_cast<int>(svg.size()));
  return s;
}

// A file that cannot be opened gives an empty Svg without a log line; one that opens but does not
// parse is logged by FromData.
Svg Svg::FromFile(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return Svg();
  QByteArray b = f.readAll();
  return FromData(std::string_view(b.constData(), static_cast<size_t>(b.size())));
}

bool Svg::Valid() const { return r_ && r_->isValid(); }

IconElement::IconElement(QWidget* parent) : Element(parent) {}

void IconElement::SetIcon(Svg svg) {
  svg_ = std::move(svg);
  InvalidateLayout();
  Repaint();
}

std::optional<SizeF> IconElement::MeasureContent(std::optional<float>) { return detail::svgSize(svg_); }

void IconElement::SetTinted(bool tinted) {
  tinted_ = tinted;
  Repaint();
}

void IconElement::paintContent(QPainter& p, const StyleData&, const RectF& c) {
  if (!svg_.Valid() || c.w <= 0 || c.h <= 0) return;
  if (tinted_) {
    p.drawImage(QPointF(c.x, c.y), detail::tintedSvg(svg_, c.w, c.h, devicePixelRatioF(),
                                                     ToQColor(CurrentTheme().Resolve(textColor(this)))));
    return;
  }
  // The view box gives the proportions, then the default size. If both are empty the icon fills
  // the whole box.
  QSizeF own = svg_.renderer()->viewBoxF().size();
  if (own.isEmpty()) own = svg_.renderer()->defaultSize();
  QRectF box(c.x, c.y, c.w, c.h);
  QSizeF fitted = own.isEmpty() ? box.size() : own.scaled(box.size(), Qt::KeepAspectRatio);
  QRectF target(box.center().x() - fitted.width() / 2, box.center().y() - fitted.height() / 2, fitted.width(),
                fitted.height());
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  svg_.renderer()->render(&p, target);
  p.restore();
}

namespace detail {

SizeF svgSize(const Svg& svg) {
  if (!svg.Valid()) return SizeF{16, 16};
  QSize d = svg.renderer()->defaultSize();
  return SizeF{static_cast<float>(d.width()), static_cast<float>(d.height())};
}

namespace {

// The image is sized in device pixels, rounded up so no edge is cut: 15 units at ratio 1.5 need
// 22.5, so 23 pixels. With the ratio set before the painter opens, drawing stays in logical units.
QImage renderTinted(const Svg& svg, float w, float h, qreal dpr, QColor colour) {
  QImage img(static_cast<int>(std::ceil(w * dpr)), static_cast<int>(std::ceil(h * dpr)),
             QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(dpr);
  img.fill(Qt::transparent);
  QPainter ip(&img);
  ip.setRenderHint(QPainter::Antialiasing);
  svg.renderer()->render(&ip, QRectF(0, 0, w, h));
  // The icon's own colours give way to the given one; its shape stays.
  ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
  ip.fillRect(QRectF(0, 0, w, h), colour);
  ip.end();
  return img;
}

// Everything that changes the pixels is in the key, the alpha of the colour included, so screens
// of different density get images of their own.
struct TintKey {
  const QSvgRenderer* svg;
  float w, h;
  qreal dpr;
  QRgb colour;
  bool operator<(const TintKey& o) const {
    return std::tie(svg, w, h, dpr, colour) < std::tie(o.svg, o.w, o.h, o.dpr, o.colour);
  }
};

struct Tinted {
  Svg svg;  // holds the renderer, so its address names no other icon while listed
  QImage image;
};

}  // namespace

QImage tintedSvg(const Svg& svg, float w, float h, qreal dpr, QColor colour) {
  // Every paint of an icon drew its SVG anew; the same few icons in the same
  // few colours fill every list row and card.
  static std::mutex mu;
  static auto& cache = *new std::map<TintKey, Tinted>();  // left to the process's end, as Qt is
  const TintKey key{svg.renderer(), w, h, dpr, colour.rgba()};
  {
    std::lock_guard<std::mutex> l(mu);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second.image;
  }
  // Rendered outside the lock, so a slow icon does not hold up other threads. Two threads may
  // render the same key; emplace then keeps the first entry and each caller still returns an equal
  // image.
  QImage img = renderTinted(svg, w, h, dpr, colour);
  std::lock_guard<std::mutex> l(mu);
  // A full cache is dropped whole, so it never exceeds 512 entries. Images already handed out stay
  // valid, because QImage shares its pixels by reference count.
  if (cache.size() >= 512) cache.clear();
  cache.emplace(key, Tinted{svg, img});
  return img;
}

}  // namespace detail

}  // namespace ostrel::ui
