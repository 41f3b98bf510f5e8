#include "ui/webview/webview.h"

#include <QPainterPath>
#include <QRegion>

#include <charconv>
#include <cmath>

namespace ostrel::ui {

// Runs in our isolated world; the marker keeps a second run (a second load
// finished notice) from adding more observers.
const char* const kHeightScript = R"js((function () {
  function report() {
    var b = document.body;
    if (!b) return;
    var z = parseFloat(getComputedStyle(document.documentElement).zoom);
    if (!(z > 0)) z = 1;
    var h = Math.ceil(Math.max(b.getBoundingClientRect().height, b.scrollHeight * z));
    document.title = 'ostrel-height:' + h;
  }
  if (!window.__ostrelHeight && document.body) {
    window.__ostrelHeight = true;
    new ResizeObserver(report).observe(document.body);
    window.addEventListener('resize', report);
  }
  report();
})())js";

std::optional<int> HeightFromTitle(std::string_view title) {
  if (!title.starts_with(kHeightTitle)) return std::nullopt;
  std::string_view digits = title.substr(kHeightTitle.size());
  if (digits.empty() || digits.size() > 7) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  int h = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), h);
  if (h < 1 || h > 1000000) return std::nullopt;
  return h;
}

WebViewElement::WebViewElement(QWidget* parent) : Element(parent) {}

WebViewElement::~WebViewElement() { release(); }

void WebViewElement::release() {
  if (!view_) return;
  // The handle owns the widget: take it out of our children before Qt
  // deletes them with us.
  if (QWidget* w = view_->Widget(); w && w->parentWidget() == this) {
    w->hide();
    w->setParent(nullptr);
  }
  view_.reset();
}

void WebViewElement::SetView(WebViewPtr view) {
  if (view == view_) return;
  release();
  view_ = std::move(view);
  if (!view_) return;
  if (QWidget* w = view_->Widget()) {
    w->setParent(this);
    w->show();
  }
  InvalidateLayout();
}

std::optional<SizeF> WebViewElement::MeasureContent(std::optional<float> width) {
  return SizeF{width.value_or(0.f), 0.f};
}

void WebViewElement::LaidOut(SizeF) {
  if (!view_) return;
  QWidget* w = view_->Widget();
  if (!w) return;
  RectF c = contentRect();
  int wd = static_cast<int>(std::lround(c.w)), ht = static_cast<int>(std::lround(c.h));
  w->setGeometry(static_cast<int>(std::lround(c.x)), static_cast<int>(std::lround(c.y)), wd, ht);
  StyleData s = PaintStyle();
  if (s.radius) {
    // A native child is not painted by us, so the corners are cut with a mask.
    QPainterPath path = detail::elementPath(QRectF(0, 0, wd, ht), s);
    w->setMask(QRegion(path.toFillPolygon().toPolygon()));
  } else {
    w->clearMask();
  }
}

WebViewElement& Web(WebViewPtr view, const ui::Style& s) {
  WebViewElement& e = detail::make<WebViewElement>();
  e.Style(s);
  e.SetView(std::move(view));
  return e;
}

bool NavigationCanLoad(std::string_view url) { return url.starts_with("about:") || url.starts_with("data:"); }

}  // namespace ostrel::ui
