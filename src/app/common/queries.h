// The query endpoints the application reads its mail through, and the two
// invalidations with which every change makes the visible views reload.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/data/mail.h"
#include "app/query/endpoint.h"
#include "engine/engine.h"

namespace ostrel::embed {
class Runtime;
}

namespace ostrel::app {

template <class K, class V>
using EndpointPtr = std::shared_ptr<query::Endpoint<K, V>>;

struct MailQueries {
  EndpointPtr<data::GalleryKey, data::GalleryResult> galleryResults;
  EndpointPtr<std::string, store::Summary> summaryQuery;
  EndpointPtr<data::Empty, data::AgentChecks> aiAgents;
  EndpointPtr<std::string, std::vector<std::string>> aiModels;
  EndpointPtr<data::Empty, std::vector<store::AttachmentInfo>> galleryQuery;
  EndpointPtr<data::Empty, data::Sidebar> sidebarQuery;
  EndpointPtr<data::Empty, std::map<int64_t, engine::Status>> statusQuery;
  EndpointPtr<data::Empty, data::Operations> operationsQuery;
  EndpointPtr<data::Empty, std::map<int64_t, engine::OfflineStatus>> offlineQuery;
  EndpointPtr<std::string, oauth::Client> oauthClient;
  EndpointPtr<data::Empty, model::ExploreStatus> exploreStatus;
  EndpointPtr<std::string, data::ContactProfile> profiles;
  EndpointPtr<data::DaysCalendarKey, std::shared_ptr<const data::DaysCalendar>> daysCalendar;
  EndpointPtr<data::DaysRangeKey, data::DaysRange> daysRange;
  EndpointPtr<std::string, std::vector<std::string>> daySenders;
  std::shared_ptr<data::Mail> mailData;
  EndpointPtr<data::MailboxKey, data::Mailbox> mailbox;
  EndpointPtr<data::FragmentKey, std::map<int64_t, model::Match>> fragments;
  EndpointPtr<data::ConversationKey, data::Conversation> conversation;
};

// What some loaders are bound to besides the facade.
struct QuerySources {
  // The application logger's kept lines, for the operations window.
  std::function<std::vector<std::string>()> logLines;
  std::shared_ptr<embed::Runtime> embeddings;
};

// The endpoints over one facade; dispatch brings results to the UI thread.
MailQueries makeMailQueries(std::shared_ptr<data::Mail> mail, ui::PostFunc dispatch,
                            const base::Clock& clock = base::SystemClock(), QuerySources sources = {});

// Asks an endpoint once: cb runs exactly once, at once when the answer is
// there (or failed and its retry time has not come), else when the load ends.
// UI thread only.
template <class K, class V>
void request(query::Endpoint<K, V>& e, const K& key, std::function<void(const query::Result<V>&)> cb) {
  query::Result<V> r = e.Request(key, cb);
  if (!r.Loading) cb(r);
}

}  // namespace ostrel::app
