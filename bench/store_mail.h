// What the store benchmarks' generated mail has in common.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "store/store.h"

// Message i of a mailbox: a unique Message-ID, one of 400 senders, now and
// then a team in Cc, one message every five minutes from start, a plausible size.
inline void fillEnvelope(ostrel::store::Message& m, std::mt19937& rng, int i, int64_t start) {
  m.MessageID = "<" + std::to_string(i) + "." + std::to_string(rng()) + "@mail.example>";
  int person = static_cast<int>(rng() % 400);
  m.From = {"Persona " + std::to_string(person), "p" + std::to_string(person) + "@example.org"};
  m.To = {{"", "me@example.com"}};
  if (rng() % 4 == 0) m.Cc = {{"Equipo", "team" + std::to_string(rng() % 20) + "@example.org"}};
  m.Date = ostrel::base::Time::Unix(start + i * 300);
  m.Size = 2000 + static_cast<int64_t>(rng() % 50000);
}
