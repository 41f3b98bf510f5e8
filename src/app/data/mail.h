// The view data over the store and the sync engine: the loads the query
// endpoints run and the plain reads the application calls. Mail holds no
// state of its own; every operation only reads and may run on any thread
// (the store and the engine are safe for concurrent use).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ai/kind.h"
#include "ai/prompts.h"
#include "ai/translate.h"
#include "app/data/days.h"
#include "app/data/gallery.h"
#include "app/data/profile.h"
#include "app/data/rows.h"
#include "app/data/settings.h"
#include "app/model/composer.h"
#include "app/model/contact.h"
#include "app/model/explore.h"
#include "app/model/message.h"
#include "app/model/outbox.h"
#include "app/model/search.h"
#include "base/context.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/time.h"
#include "engine/engine.h"
#include "mime/invitation.h"
#include "mime/parse.h"
#include "oauth/provider.h"
#include "store/records.h"
#include "store/records_extra.h"

namespace ostrel::store {
class Store;
}
namespace ostrel::embed {
class Runtime;
}

namespace ostrel::data {

// ---- Message bodies and invitations: records ----

// What a body load is keyed by: the message's place on the server and what
// the loader needs besides.
struct BodyKey {
  int64_t ID = 0;
  int64_t AccountID = 0;
  int64_t FolderID = 0;
  uint32_t UID = 0;
  uint32_t UIDValidity = 0;
  std::string From;  // the sender's address as stored
  std::string MessageID;
  bool BodyFetched = false;  // the store already holds the body
  bool operator==(const BodyKey&) const = default;
};

// One calendar invitation of a body with the user's part in it.
struct Invitation {
  model::Invitation View;
  std::string Email;   // the own address the invitation lists; empty when it does not
  std::string Listed;  // that attendee's status, upper case ("NEEDS-ACTION" when none); empty when not listed
  std::optional<store::InvitationReply> Sent;  // the answer the user sent, when one is recorded

  // The user's current answer: the sent one while the invitation is not
  // newer than it (or does not list the user), else the listed status
  // ("NEEDS-ACTION" counts as no answer). The time is zero unless sent.
  std::pair<std::string, base::Time> Answer(const mime::Invitation& inv) const;
  // The card's texts: an all-day start as "05/01/2026 · Todo el día" in the
  // invitation's own zone; else start (and end, when there is one) as
  // "05/01/2026 14:05 CET" in the local zone, joined with " – ".
  model::Invitation Display(const mime::Invitation& inv) const;
};

// A body prepared for the reader.
struct Body {
  std::vector<model::Attachment> Attachments;  // chips of the parts that are not inline
  std::vector<mime::Part> Files;               // those parts, with their data
  std::shared_ptr<const mime::Parsed> Parsed;  // shared with the body page, never changed after the load
  std::string Own;                             // the body without its quoted history (HTML when there is HTML)
  bool HasQuote = false;                       // a quoted history was cut from Own
  bool Remote = false;                         // the sender may show remote content
  std::vector<data::Invitation> Invites;       // one per invitation of the message, in order
};

// The own text of a parsed message: its HTML body without the quoted history
// when it has one, else its plain text so trimmed; the flag tells whether
// anything was cut (when not, the text is the whole body).
std::pair<std::string, bool> TrimQuote(const mime::Parsed& parsed);

// ---- Shared by the loads ----

// The key of an endpoint that loads one thing.
struct Empty {
  bool operator==(const Empty&) const = default;
};

// One error whose text is the causes' texts, one per line, in order; none
// for an empty list.
std::optional<base::Error> JoinErrors(std::vector<base::Error> errs);

// ---- Sidebar, status and operations: records ----

// Everything the sidebar and the composer's sender choice show, read in one pass.
struct Sidebar {
  std::map<int64_t, engine::Status> Status;  // by account, as the engine had it
  std::map<int64_t, bool> NotifyAccounts;    // by account: new mail is notified
  std::vector<store::Account> Accounts;      // by sort, then id
  model::ComposerSenders ComposerSenders;
  std::map<int64_t, std::vector<store::Folder>> Folders;  // by account, in the store's order
  store::Counts Counts;
  std::vector<store::Tag> Tags;
  std::vector<store::Filter> Filters;
  std::vector<model::OutboxDisplay> Outbox;  // the entries not sent, by send time, then id
  std::map<int64_t, std::vector<store::Identity>> Identities;  // by account
};

// The operations window's content.
struct Operations {
  std::map<int64_t, engine::Status> Status;
  std::vector<engine::ErrorEntry> Errors;  // oldest first
  std::vector<std::string> Log;
};

// The setting that switches new-mail notifications of one account ("notify.7").
std::string NotifyAccountKey(int64_t accountID);
// An outbox entry's line: the state in Spanish and the actions it allows
// (a queued entry: send now and cancel; failed or unconfirmed: retry and
// cancel; one being sent: none). Send times read in the local zone.
model::OutboxDisplay describeOutbox(const store::OutboxItem& item);
// The senders a composer offers: each account (its label, then its
// identities' labels), skipping identities with any account's address in
// any letter case; an identity without a name takes its account's display
// name. A label listed once stays where it was first listed.
model::ComposerSenders ComposerSenders(const std::vector<store::Account>& accounts,
                                       const std::map<int64_t, std::vector<store::Identity>>& identities);

// ---- Composer, assistant and explore: records ----

struct ComposerChoices {
  std::vector<store::Signature> Signatures;  // of one account, by id
  std::vector<store::Template> Templates;    // by name, then id
};

// An explore search.
struct ExploreKey {
  std::string Question;
  store::ExploreFilters Filters;
  bool operator==(const ExploreKey& o) const {
    return Question == o.Question && Filters.AccountID == o.Filters.AccountID && Filters.Sender == o.Filters.Sender &&
           Filters.After == o.Filters.After;
  }
};

// A message to translate and the translator to run.
struct TranslationKey {
  BodyKey Body;
  std::string Helper;  // the companion program's path
  bool operator==(const TranslationKey&) const = default;
};

// Whether each assistant kind works: empty for one that does, else why not.
using AgentChecks = std::map<std::string, std::optional<base::Error>>;

// Every kind of ai::Kinds checked in turn, all under one 20 s deadline on
// top of ctx (so a slow first check leaves less to the rest); a failed or
// timed-out check is that kind's entry, never the load's error.
base::Result<AgentChecks> Agents(const base::Context& ctx, const Empty& = {});
// The models the assistant offers, within 30 s on top of ctx; the listing's
// error (also the deadline's) is returned.
base::Result<std::vector<std::string>> AgentModels(const base::Context& ctx, const std::string& kind);
// The rows of the store's explore hits: subject "(Sin asunto)" when empty,
// the sender's name else address, the local date as "05/01/2026".
std::vector<model::ExploreHit> exploreHits(const std::vector<store::ExploreHit>& hits);
// The explore section's state from the setting "explore.embeddings" ("on",
// "paused"), the engine's model and index state and whether the runtime
// can run; the indexed span reads "Tramo indexado del 05/01/2026 al
// 07/02/2026" when both its ends are known, else stays empty.
model::ExploreStatus exploreStatus(std::string_view setting, const engine::EmbeddingModelStatus& m,
                                   const engine::EmbeddingStatus& s, bool available);

// ---- Mailbox, conversation and search: records ----

// One page of a message list to load.
struct MailboxKey {
  store::View View;
  int Limit = 0;   // conversations the page asks for
  int TopMin = 0;  // best-ranked conversations are added only when more than this match
  bool ShowRecipients = false;
  bool Count = false;  // only the count of View (CountKey)
  bool operator==(const MailboxKey&) const = default;
};

// The rows of a first screen. A search's loads first, with the best-ranked
// conversations, and its count beside it; the whole page then reuses both.
// Another view's loads beside its page, with its count, and shows until the
// page comes (a folder's page of 1000 takes twenty times as long).
constexpr int kHeadRows = 50;
// The Total of a search's full first screen, counted apart (CountKey).
constexpr int64_t kUncounted = -1;
// The first screen's rows (in the list's order) whose excerpts load with it:
// more than a tall window shows, with the rows built beyond its edge.
constexpr size_t kHeadExcerpts = 24;

// The key of the first screen of key's page: key itself unless it asks for
// more than kHeadRows conversations.
MailboxKey HeadKey(const MailboxKey& key);
// Whether shown is the first screen of want's page, loaded apart from it.
bool IsHeadOf(const MailboxKey& shown, const MailboxKey& want);
// The key of the count of key's search: its first screen's key, marked
// Count; key itself unless it is a search.
MailboxKey CountKey(const MailboxKey& key);
// Whether k is page itself, its first screen or its count.
bool OfPage(const MailboxKey& k, const MailboxKey& page);

// One loaded page of a message list.
struct Mailbox {
  // By conversation, one per entry of Threads; shared with the list's rows.
  std::map<int64_t, model::Shared<model::ListThread>> Rows;
  // The page in the store's order, then the best-ranked conversations that
  // were not on it.
  std::vector<store::ThreadSummary> Threads;
  std::vector<int64_t> Top;  // best-ranked conversations of a text search, best first
  int Paged = 0;             // conversations the page query returned
  int64_t Total = 0;         // conversations matching the view, or kUncounted
  base::Duration Took{0};    // of the page query
  bool TextSearch = false;   // the search text has text terms
  // The excerpts of a search's first kHeadExcerpts rows, loaded with it, by
  // latest message of each conversation; an empty Match where there is none.
  std::map<int64_t, model::Match> Matches;
};

// The excerpts of listed messages: IDs packed by PackIDs, so that the key
// compares by value.
struct FragmentKey {
  std::string Query;
  std::string IDs;
  bool operator==(const FragmentKey&) const = default;
};

// Each ID as 8 bytes, least significant first.
std::string PackIDs(const std::vector<int64_t>& ids);
// The IDs back; a trailing piece shorter than 8 bytes is ignored.
std::vector<int64_t> UnpackIDs(std::string_view packed);

struct ConversationKey {
  int64_t Thread = 0;
  int64_t Only = 0;  // when not 0, only that message of the conversation
  bool operator==(const ConversationKey&) const = default;
};

// An opened conversation.
struct Conversation {
  bool Flagged = false;  // some message is flagged
  model::ConversationHeader Header;
  std::map<int64_t, model::MessageHeader> Headers;  // by message
  std::map<int64_t, model::ListMessage> SubRows;    // folded rows, by message
  std::vector<store::Message> Messages;             // oldest first
  std::vector<store::Tag> LatestTags;               // of the latest message, by name
  bool operator==(const Conversation&) const = default;
};

// The messages asked for and the IDs of them and their copies in a view.
struct MessageCopies {
  std::vector<store::Message> Messages;
  std::vector<int64_t> IDs;
};

// The IDs read for each conversation, in order. A failed read is skipped
// and its error ("thread %d: %w") joined to the others' in the second value.
std::pair<std::vector<int64_t>, std::optional<base::Error>> gatherThreadIDs(
    const std::vector<int64_t>& threads, const std::function<base::Result<std::vector<int64_t>>(int64_t)>& read);

// ---- The facade ----

// Filled once by the application. Both are shared, since loads are not
// cancelled at shutdown and may outlive the application's last use of them.
struct Mail {
  std::shared_ptr<store::Store> Store;
  std::shared_ptr<engine::Engine> Engine;
  // Where loads read the current time, once per load; tests fix it.
  const base::WallClock* Clock = &base::SystemWallClock();

  // The current time in the local zone, from Clock.
  base::Time now() const { return Clock->Now().Local(); }

  // ---- Message bodies and invitations (bodies.cpp, invitations.cpp) ----

  // The load of a message card's body (ctx is not used): the engine's parsed
  // message (message cache or server), its own text, chips, whether the
  // sender may show remote content, and its invitations. Fails with the
  // engine's error.
  base::Result<data::Body> Body(const base::Context& ctx, const BodyKey& key) const;
  // The engine's parsed message for the key. The sender is not passed on.
  base::Result<std::shared_ptr<const mime::Parsed>> parsedBody(const BodyKey& key) const;
  // The invitations of a message of the account with the user's place in
  // each. An unreadable answer, account or identity list gives less, never
  // an error; an empty list reads nothing.
  std::vector<data::Invitation> invitations(int64_t accountID, const std::vector<mime::Invitation>& list) const;
  // The account's address, then its identities' in the store's order; what
  // cannot be read is left out.
  std::vector<std::string> ownEmails(int64_t accountID) const;
  // Whether an address is one of ownEmails (read once), ignoring case.
  OwnAddress ownAddresses(int64_t accountID) const;

  // ---- Settings-related rows (settings.cpp) ----

  // The client a sign-in with the provider ("google", "microsoft") uses:
  // the one stored under "oauth.<id>" when it is JSON with a non-empty
  // "id", else the built-in one (empty for an unknown provider). Never fails.
  base::Result<oauth::Client> OAuthClient(const base::Context& ctx, const std::string& provider) const;
  // The account's signatures and identities. A failed signature read is
  // returned alone; a failed identity read comes with the signatures.
  std::pair<data::AccountDetails, std::optional<base::Error>> AccountDetails(const base::Context& ctx,
                                                                             int64_t accountID) const;

  // ---- Sidebar, status and operations (sidebar.cpp) ----

  // Accounts, folders, counts, tags, filters, identities, senders, outbox,
  // status and notification switches, read in that order; the first store
  // error ends the load and is returned. ctx is not used.
  base::Result<data::Sidebar> Sidebar(const base::Context& ctx, const Empty& = {}) const;
  // The engine's status by account; never fails.
  base::Result<std::map<int64_t, engine::Status>> MailStatus(const base::Context& ctx, const Empty& = {}) const;
  // How much of each account is stored for offline reading, as the engine
  // counts it; its error is returned unchanged.
  base::Result<std::map<int64_t, engine::OfflineStatus>> Offline(const base::Context& ctx, const Empty& = {}) const;
  // A load of the operations window: status and errors from the engine,
  // the log lines from snapshot; never fails.
  std::function<base::Result<data::Operations>(const base::Context&, const Empty&)> Operations(
      std::function<std::vector<std::string>()> snapshot) const;

  // ---- Composer data (composer_data.cpp) ----

  // At most 8 contacts whose address or name contains text (every contact
  // for an empty text), most used first, as editable addresses
  // ("Ana <ana@ejemplo.es>"). ctx is not used.
  base::Result<std::vector<std::string>> RecipientSuggestions(const base::Context& ctx, const std::string& text) const;
  // The account's signatures and every template; both are read, and their
  // errors come back joined, one per line, with whatever was read.
  std::pair<data::ComposerChoices, std::optional<base::Error>> ComposerChoices(const base::Context& ctx,
                                                                               int64_t accountID) const;
  // The stored message parsed, for a reply or forward: the engine takes it
  // from the message cache or the server.
  base::Result<mime::Parsed> ParseMessage(const store::Message& message) const;

  // ---- Assistant data (assistant_data.cpp) ----

  // The conversation as the assistants' records, in order: the stored
  // body's text (its HTML as text when it has no text), else the preview;
  // "Tú" as the sender of the user's own messages (own: lower-cased
  // addresses); the To addresses joined by ", ". Never fails.
  std::vector<ai::Mail> ThreadMails(const std::vector<store::Message>& messages,
                                    const std::set<std::string, std::less<>>& own) const;
  // The message's own text translated by the companion program. Fails with
  // the body reader's error, "El mensaje no tiene texto para traducir."
  // when only quoted history is left, or the translator's error.
  base::Result<ai::Translation> Translate(const base::Context& ctx, const TranslationKey& key) const;
  // The stored summary under the conversation's key; an empty one when
  // there is none. ctx is not used.
  base::Result<store::Summary> Summary(const base::Context& ctx, const std::string& key) const;

  // ---- Explore data (explore_data.cpp) ----

  // The best 40 conversations for the question's words under the filters.
  base::Result<std::vector<model::ExploreHit>> ExploreText(const base::Context& ctx, const ExploreKey& key) const;
  // The best 40 conversations by meaning: the question's vector from the
  // engine within 15 s on top of ctx (its failure is returned before the
  // store is asked), then the store's search under ctx alone.
  base::Result<std::vector<model::ExploreHit>> ExploreMeaning(const base::Context& ctx, const ExploreKey& key) const;
  // A load of the explore section's state over the runtime; never fails.
  std::function<base::Result<model::ExploreStatus>(const base::Context&, const Empty&)> ExploreStatus(
      std::shared_ptr<embed::Runtime> runtime) const;

  // ---- Mailbox, conversation and search (mailbox.cpp, conversation.cpp, search_data.cpp) ----

  // A page of the view with its count and, for a text search, the three
  // best-ranked conversations; the queries run at once and all end before
  // the first error is returned.
  base::Result<data::Mailbox> Mailbox(const base::Context& ctx, const MailboxKey& key) const;
  // As Mailbox for a search's first screen without the count: a full page
  // has the Total kUncounted (the count of CountKey tells it). A text
  // search also loads its first rows' excerpts (Matches); when that fails,
  // they are left to the list.
  base::Result<data::Mailbox> MailboxHead(const base::Context& ctx, const MailboxKey& key) const;
  // Only the Total of key's view, given the loaded first screen of its
  // search: that one's own when it came short (it holds every match), else
  // counted.
  base::Result<data::Mailbox> MailboxCount(const base::Context& ctx, const MailboxKey& key,
                                           const data::Mailbox& head) const;
  // The page of key given the loaded page of HeadKey(key): the head itself
  // when it holds every match, else key's page with the head's best
  // conversations and time, and the count that count gives (asked beside
  // the page's query), and the head's excerpts.
  base::Result<data::Mailbox> MailboxAfter(const base::Context& ctx, const MailboxKey& key, const data::Mailbox& head,
                                           const std::function<base::Result<int64_t>(const base::Context&)>& count) const;
  // The search excerpts of the packed messages, by message; only messages
  // with an excerpt are listed.
  base::Result<std::map<int64_t, model::Match>> Fragments(const base::Context& ctx, const FragmentKey& key) const;
  // The conversation's messages (one per Message-ID, oldest first) with
  // their headers and folded rows; a failed tag read leaves the tags empty.
  base::Result<data::Conversation> Conversation(const base::Context& ctx, const ConversationKey& key) const;
  // At most 6 senders for the search bar's text, most frequent first. ctx is not used.
  base::Result<std::vector<model::Sender>> Suggestions(const base::Context& ctx, const std::string& text) const;
  // At most 2000 contacts for the contacts pane's filter. ctx is not used.
  base::Result<std::vector<model::ContactRow>> Contacts(const base::Context& ctx, const std::string& text) const;
  // The view's messages of each conversation, in order. A failed
  // conversation is skipped and its error ("thread %d: …") joined to the
  // others' in the second value.
  std::pair<std::vector<int64_t>, std::optional<base::Error>> MessageIDs(const std::vector<int64_t>& threads,
                                                                         const store::View& view) const;
  // The messages and, for each, the IDs of its copies in the view (its own
  // ID always); any store error ends it.
  base::Result<data::MessageCopies> MessageCopies(const std::vector<int64_t>& ids, const store::View& view) const;

  // ---- Thin reads (thin_reads.cpp) ----

  base::Result<std::vector<store::Account>> Accounts() const;
  base::Result<store::Account> Account(int64_t id) const;
  base::Result<std::string> Raw(const store::Message& message) const;
  // An attachment's bytes and file name.
  base::Result<engine::Attachment> Attachment(int64_t messageID, std::string_view partID) const;
  base::Result<std::vector<int64_t>> ThreadsUnread(const store::View& view) const;
  // The newest copy of the Message-ID in a drafts folder of the account; 0 when none.
  base::Result<int64_t> Draft(int64_t accountID, std::string_view messageID) const;
  base::Result<std::vector<store::Message>> Thread(int64_t threadID) const;
  // At most 20000 named attachments, newest first; the context's error
  // alone when it ended before the read or by its return.
  base::Result<std::vector<store::AttachmentInfo>> Gallery(const base::Context& ctx, const Empty& = {}) const;

  // GalleryResults as of the clock's now.
  base::Result<data::GalleryResult> GalleryResults(const base::Context& ctx, const GalleryKey& key) const;

  // ---- Contact profile (profile.cpp) ----

  // The store's profile of the address and its view model. ctx is not used.
  base::Result<data::ContactProfile> ContactProfile(const base::Context& ctx, const std::string& address) const;

  // ---- Day calendar (days.cpp) ----

  // The year's day counts, grids, totals and, with a sender, its two
  // statistics lines. ctx is not used.
  base::Result<std::shared_ptr<const data::DaysCalendar>> DaysCalendar(const base::Context& ctx,
                                                                        const DaysCalendarKey& key) const;
  // The range's messages (at most 2000), rows and people. ctx is not used.
  base::Result<data::DaysRange> DaysRange(const base::Context& ctx, const DaysRangeKey& key) const;
  // The addresses of at most 8 senders for the typed text. ctx is not used.
  base::Result<std::vector<std::string>> DaySenders(const base::Context& ctx, const std::string& text) const;
};

}  // namespace ostrel::data
