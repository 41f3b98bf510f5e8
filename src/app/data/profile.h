// The contact panel's view model, built from the store's profile of one
// address, and the texts it is written with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/model/contact.h"
#include "app/model/message.h"
#include "base/time.h"
#include "store/records_extra.h"

namespace ostrel::data {

// A profile load: the store's record as returned and the panel's model.
struct ContactProfile {
  std::shared_ptr<const store::ContactProfile> Raw;
  std::shared_ptr<const model::Profile> View;
};

// A person of a name and an address. Domain is the address's part after its
// first "@" with its case kept, empty without "@" or for a public mail
// provider; Wrote stays clear.
model::Person Person(std::string_view name, std::string_view email);

// "hoy", "ayer", "hace 5 días", then "5 mar 2024 · hace 2 meses" and
// "… · hace 1 año": calendar days between the two local dates.
std::string dayLabel(base::Time t, base::Time now);
// "12 min" (at least 1) under an hour, "5 h" (rounded half up) under 48
// hours, else "3 días" (rounded half up).
std::string replyLabel(base::Duration d);
// Digits with "." between groups of three: "12.345".
std::string grouped(int64_t n);
// "1 correo", "0 correos", "1.234 correos".
std::string Count(int64_t n);
// The subject, or "(sin asunto)" when it is empty.
std::string subject(std::string_view s);

// The panel's model of the store's record for the requested address at now.
model::Profile BuildProfile(const store::ContactProfile& p, std::string_view address, base::Time now);

}  // namespace ostrel::data
