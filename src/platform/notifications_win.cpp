// Tray messages and the taskbar overlay icon on Windows.
#ifdef _WIN32

#include <windows.h>
#include <shobjidl.h>

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QWidget>

#include "base/format.h"
#include "platform/notifications.h"

namespace ostrel::platform {

// Shows messages through one tray icon and draws the count as a small picture over the taskbar
// button. Qt's click signal does not say which message was clicked, so a single handler is kept,
// that of the latest message. It is taken out before it runs, so it runs once and may itself show
// another message. The badge keeps no drawing between calls and builds the icon anew for each
// count.
TrayNotifications::TrayNotifications(QObject* parent) : QObject(parent) {
  tray_ = new QSystemTrayIcon(QApplication::windowIcon(), this);
  connect(tray_, &QSystemTrayIcon::messageClicked, this, [this] {
    auto click = std::move(click_);
    click_ = nullptr;
    if (click) click();
  });
}

void TrayNotifications::Show(Notification n, std::function<void(base::Status)> done) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    if (done) done(base::Fail(base::Error("notifications: no notification area")));
    return;
  }
  // Qt shows no message from a hidden icon, so it has to be visible first.
  if (!tray_->isVisible()) tray_->show();
  // The tray has no subtitle: it leads the body. Texts are shown as plain text.
  std::string body = n.subtitle;
  // Subtitle "A" and body "B" give "A", a line break and "B"; without a subtitle the body stands
  // alone.
  if (!n.body.empty()) body += (body.empty() ? "" : "\n") + n.body;
  // The tray shows one message at a time, so any new one replaces the shown one.
  click_ = std::move(n.onClick);
  tray_->showMessage(QString::fromStdString(n.title), QString::fromStdString(body), QSystemTrayIcon::NoIcon, 10000);
  // Success means the message was handed to Qt, not that the user saw it.
  if (done) done({});
}

// Failures leave the badge as it was, without a report. Once the list is created, each way out has
// to release it.
void TaskbarBadge::SetCount(int count) {
  if (!window_) return;
  ITaskbarList3* list = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&list)))) return;
  if (FAILED(list->HrInit())) {
    list->Release();
    return;
  }
  HWND hwnd = reinterpret_cast<HWND>(window_->winId());
  if (count <= 0) {
    list->SetOverlayIcon(hwnd, nullptr, L"");
    list->Release();
    return;
  }
  QImage img(32, 32, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image is turned into an icon.
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor("#e8505b"));
    p.setPen(Qt::NoPen);
    p.drawEllipse(0, 0, 32, 32);
    QFont f = p.font();
    f.setBold(true);
    // 99 is drawn in full at 18 pixels; 100 becomes "99+", whose three characters need the smaller
    // size.
    f.setPixelSize(count > 99 ? 12 : 18);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(img.rect(), Qt::AlignCenter, count > 99 ? QString("99+") : QString::number(count));
  }
  HICON icon = img.toHICON();
  std::wstring label = std::to_wstring(count);
  list->SetOverlayIcon(hwnd, icon, label.c_str());
  // The icon handle belongs to this code, so it is destroyed here; otherwise each update would
  // leak one.
  DestroyIcon(icon);
  list->Release();
}

std::unique_ptr<Notifications> NewSystemNotifications(QObject* parent) {
  return std::make_unique<TrayNotifications>(parent);
}

std::unique_ptr<Badge> NewSystemBadge(QWidget* window) { return std::make_unique<TaskbarBadge>(window); }

}  // namespace ostrel::platform

#endif
