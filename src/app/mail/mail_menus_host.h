// What the menus of mail items ask of the two features built after them,
// which take the menus in turn: the reader tools' tag submenu and the
// "Por día" section. The application implements it. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/records.h"

namespace ostrel::ui {
class Menu;
}  // namespace ostrel::ui

namespace ostrel::app {

class MailMenusHost {
 public:
  // The tag submenu over threads, ticking the carried tags.
  virtual void tagMenu(ui::Menu& menu, std::vector<int64_t> threads, const std::vector<store::Tag>& carried) = 0;
  // The "Por día" section filtered to the address.
  virtual void daysOf(const std::string& address) = 0;

 protected:
  ~MailMenusHost() = default;
};

}  // namespace ostrel::app
