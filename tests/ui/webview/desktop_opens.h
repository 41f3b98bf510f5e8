// Records the addresses that would have been handed to the desktop's
// programs (mail program, browser) while it exists.
#pragma once

#include <QObject>
#include <QUrl>

#include <string>
#include <vector>

namespace ostrel::ui {

class DesktopOpens : public QObject {
  Q_OBJECT

 public:
  DesktopOpens();
  ~DesktopOpens() override;
  std::vector<std::string> urls;

 public slots:
  void open(const QUrl& url);
};

}  // namespace ostrel::ui
