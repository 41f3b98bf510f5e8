// The senders a composer window offers.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace ostrel::model {

struct ComposerSenders {
  // In the order of choice: a bare address, or a name and the address in
  // angle brackets ("Ana <ana@ejemplo.es>"). Never twice the same label.
  std::vector<std::string> Labels;
  std::map<std::string, std::string> Emails;    // label → the address it sends from
  std::map<std::string, std::string> ByAddress;  // lower-cased address → its label
  bool operator==(const ComposerSenders&) const = default;
};

}  // namespace ostrel::model
