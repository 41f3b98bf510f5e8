// The query endpoints the application reads its mail through, and the two
// invalidations with which every change makes the visible views reload.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "app/data/mail.h"
#include "app/query/endpoint.h"
#include "engine/engine.h"

namespace ostrel::app {

struct MailQueries {
  std::shared_ptr<query::Endpoint<data::Empty, data::Sidebar>> sidebarQuery;
  std::shared_ptr<query::Endpoint<data::Empty, std::map<int64_t, engine::Status>>> statusQuery;
  std::shared_ptr<data::Mail> mailData;
  std::shared_ptr<query::Endpoint<data::MailboxKey, data::Mailbox>> mailbox;
};

// The endpoints over one facade; dispatch brings results to the UI thread.
MailQueries makeMailQueries(std::shared_ptr<data::Mail> mail, ui::PostFunc dispatch,
                            const base::Clock& clock = base::SystemClock());

// Asks an endpoint once: cb runs exactly once, at once when the answer is
// there (or failed and its retry time has not come), else when the load ends.
// UI thread only.
template <class K, class V>
void request(query::Endpoint<K, V>& e, const K& key, std::function<void(const query::Result<V>&)> cb) {
  query::Result<V> r = e.Request(key, cb);
  if (!r.Loading) cb(r);
}

}  // namespace ostrel::app
