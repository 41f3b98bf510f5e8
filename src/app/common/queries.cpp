/*
 * Builds the endpoints over one data::Mail facade. Most of them bind a single method of it; a few
 * wrap a free function or a loader that the facade makes. The mailbox endpoint is the exception:
 * its loader asks the same endpoint for smaller pieces, so that a page, its first screen and its
 * count share their loads. The loaders bound here hold the facade by shared_ptr, which keeps it
 * alive while they exist.
 */
#include "app/common/queries.h"

namespace ostrel::app {

namespace {

template <class K, class V, class F>
EndpointPtr<K, V> endpoint(const ui::PostFunc& dispatch, const base::Clock& clock, F load) {
  return std::make_shared<query::Endpoint<K, V>>(dispatch, std::move(load), clock);
}

// The facade's load operation m, bound to the facade.
template <class K, class V>
EndpointPtr<K, V> bound(const ui::PostFunc& dispatch, const base::Clock& clock, std::shared_ptr<data::Mail> mail,
                        base::Result<V> (data::Mail::*m)(const base::Context&, const K&) const) {
  // K and V are deduced from the method's signature, so a method that does not fit its field in
  // MailQueries fails to compile.
  return endpoint<K, V>(dispatch, clock,
                        [mail, m](const base::Context& ctx, const K& k) { return ((*mail).*m)(ctx, k); });
}

}  // namespace

MailQueries makeMailQueries(std::shared_ptr<data::Mail> mail, ui::PostFunc dispatch, const base::Clock& clock,
                            QuerySources sources) {
  using data::Empty;
  const ui::PostFunc& d = dispatch;
  MailQueries q;
  q.galleryResults = bound(d, clock, mail, &data::Mail::GalleryResults);
  q.summaryQuery = bound(d, clock, mail, &data::Mail::Summary);
  q.aiAgents = endpoint<Empty, data::AgentChecks>(d, clock, [](const base::Context& ctx, const Empty& k) {
    return data::Agents(ctx, k);
  });
  q.aiModels = endpoint<std::string, std::vector<std::string>>(
      d, clock, [](const base::Context& ctx, const std::string& kind) { return data::AgentModels(ctx, kind); });
  q.galleryQuery = bound(d, clock, mail, &data::Mail::Gallery);
  q.sidebarQuery = bound(d, clock, mail, &data::Mail::Sidebar);
  q.statusQuery = bound(d, clock, mail, &data::Mail::MailStatus);
  // Calling an empty std::function throws, so a missing source is replaced with one that gives no
  // lines.
  auto lines = sources.logLines ? sources.logLines : [] { return std::vector<std::string>(); };
  // Operations is called once, here, and returns the loader that the endpoint then uses.
  q.operationsQuery = endpoint<Empty, data::Operations>(d, clock, mail->Operations(lines));
  q.offlineQuery = bound(d, clock, mail, &data::Mail::Offline);
  q.oauthClient = bound(d, clock, mail, &data::Mail::OAuthClient);
  q.exploreStatus = endpoint<Empty, model::ExploreStatus>(d, clock, mail->ExploreStatus(sources.embeddings));
  q.profiles = bound(d, clock, mail, &data::Mail::ContactProfile);
  q.daysCalendar = bound(d, clock, mail, &data::Mail::DaysCalendar);
  q.daysRange = bound(d, clock, mail, &data::Mail::DaysRange);
  q.daySenders = bound(d, clock, mail, &data::Mail::DaySenders);
  q.mailData = mail;
  // A search's first screen (without the count) and its count load apart;
  // the count waits for the first screen, which tells it when it came short,
  // and the whole page waits for both and reuses them. Another view's first
  // screen and page load each on their own, side by side.
  using MailboxAwait = std::function<base::Result<std::shared_ptr<const data::Mailbox>>(const base::Context&,
                                                                                       const data::MailboxKey&)>;
  // The loader needs the endpoint's awaiter, but the endpoint can only be made with its loader.
  // The shared slot breaks the circle: it is captured empty and filled as soon as the endpoint
  // exists.
  auto other = std::make_shared<MailboxAwait>();
  q.mailbox = endpoint<data::MailboxKey, data::Mailbox>(
      d, clock, [mail, other](const base::Context& ctx, const data::MailboxKey& k) -> base::Result<data::Mailbox> {
        // Views without a search text load directly, as would a request made before the slot is
        // filled.
        if (k.View.Query.empty() || !*other) return mail->Mailbox(ctx, k);
        if (k.Count) {
          // The count waits for the same key with Count off. A failure there becomes the failure
          // of the count.
          data::MailboxKey first = k;
          first.Count = false;
          auto h = (*other)(ctx, first);
          if (!h) return base::Fail(h.error());
          return mail->MailboxCount(ctx, k, **h);
        }
        data::MailboxKey first = data::HeadKey(k);
        // The first screen must load directly: asking through the slot would make it wait for its
        // own load.
        if (first == k) return mail->MailboxHead(ctx, k);
        auto h = (*other)(ctx, first);
        if (!h) return base::Fail(h.error());
        // The first screen is already here, while the count is asked for only when MailboxAfter
        // calls back, with the context it passes. The callback captures by reference, so it is
        // valid only during this call.
        return mail->MailboxAfter(ctx, k, **h, [&](const base::Context& c) -> base::Result<int64_t> {
          auto n = (*other)(c, data::CountKey(k));
          if (!n) return base::Fail(n.error());
          return (*n)->Total;
        });
      });
  *other = q.mailbox->Awaiter();
  q.fragments = bound(d, clock, mail, &data::Mail::Fragments);
  q.conversation = bound(d, clock, mail, &data::Mail::Conversation);
  return q;
}

}  // namespace ostrel::app
