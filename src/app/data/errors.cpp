// Errors of loads that go on past a failure.
#include <string>
#include <utility>

#include "app/data/mail.h"

namespace ostrel::data {

std::optional<base::Error> JoinErrors(std::vector<base::Error> errs) {
  if (errs.empty()) return std::nullopt;
  std::string text;
  for (const base::Error& e : errs) {
    if (!text.empty()) text += '\n';
    text += e.Text();
  }
  return base::Error(std::move(text), std::move(errs));
}

}  // namespace ostrel::data
