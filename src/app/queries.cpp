/*
 * Wraps three reads of the mail facade in endpoints that share one dispatch and one clock.
 */
#include "app/queries.h"

namespace ostrel::app {

// Each load function holds mail by shared pointer, so a running load keeps it alive. Endpoints
// keep only the address of clock, which must outlive them.
MailQueries makeMailQueries(std::shared_ptr<data::Mail> mail, ui::PostFunc dispatch, const base::Clock& clock) {
  MailQueries q;
  q.mailData = mail;
  q.sidebarQuery = std::make_shared<query::Endpoint<data::Empty, data::Sidebar>>(
      dispatch, [mail](const base::Context& ctx, const data::Empty& k) { return mail->Sidebar(ctx, k); }, clock);
  q.statusQuery = std::make_shared<query::Endpoint<data::Empty, std::map<int64_t, engine::Status>>>(
      dispatch, [mail](const base::Context& ctx, const data::Empty& k) { return mail->MailStatus(ctx, k); }, clock);
  q.mailbox = std::make_shared<query::Endpoint<data::MailboxKey, data::Mailbox>>(
      dispatch, [mail](const base::Context& ctx, const data::MailboxKey& k) { return mail->Mailbox(ctx, k); }, clock);
  return q;
}

}  // namespace ostrel::app
