// The operations window: the accounts' sync state, the engine's recent
// failures and the program's log, in three tabs. It only reads what the
// application keeps current and hands back the sign-in request.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/core/reactive.h"
#include "ui/element.h"

namespace ostrel::render {

struct OperationAccount {
  int64_t ID = 0;
  int64_t Index = 0;  // position in the list; a divider goes above every row past the first
  std::string Label;
  std::string Text;
  std::string Disk;  // empty: no line
  bool Busy = false;
  bool Failed = false;
  bool SignIn = false;
  bool SignInDisabled = false;
  int Total = 0;
  int Done = 0;
  bool operator==(const OperationAccount&) const = default;
};

struct OperationError {
  int Index = 0;
  std::string Label;
  std::string Text;
  bool operator==(const OperationError&) const = default;
};

struct OperationsView {
  ui::Signal<int> Tab;  // 0 operations, 1 errors, 2 log
  ui::Getter<std::string> Log;
  ui::Getter<std::vector<OperationAccount>> Accounts;
  ui::Getter<std::vector<OperationError>> Errors;
  ui::Svg Refresh;
  ui::Svg Alert;
  std::function<void(int64_t, float)> Avatar;
  std::function<void(int64_t)> RequestSignIn;

  // The window's content: the tab strip ("tabs/strip", tabs "tab-0".."tab-2")
  // over the selected panel ("list", "errors" or "log").
  ui::Element& Build() const;
  // Account rows keyed by decimal ID: "avatar" (with "badge" and its "icon"),
  // "label", "text", "progress" or "signin", "disk"; "divider" above later rows.
  ui::Element& list() const;
  // Error rows keyed "error-<Index>" with "icon", "label" and "text".
  ui::Element& errors() const;
  // A read-only, selectable plain-text view of the log ("text").
  ui::Element& logView() const;
};

// The "Errores" tab's label for n errors.
std::string ErrorsTabLabel(size_t n);

}  // namespace ostrel::render
