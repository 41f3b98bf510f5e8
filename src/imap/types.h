// The vocabulary shared by the IMAP client, the sync engine and the IMAP
// server: capabilities, flags and mailbox attributes, connection states,
// status responses as errors, access rights, and the plain records in which
// commands take their options and return their data.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "imap/numset.h"

namespace ostrel::imap {

class Decoder;

using Cap = std::string;
using Flag = std::string;
using MailboxAttr = std::string;
using StatusResponseType = std::string;
using ResponseCode = std::string;
using PartSpecifier = std::string;
using ThreadAlgorithm = std::string;
using QuotaResourceType = std::string;
using RightsIdentifier = std::string;
using NotifyMailboxSpec = std::string;
using NotifyEvent = std::string;
using SearchCriteriaMetadataType = std::string;

// Capabilities

// A set of capability names in canonical form ("IMAP4rev1" and "IMAP4rev2" as
// written here, everything else in upper case); Has applies the implications.
// The names are held once, packed in one buffer (a few bytes per name beside
// the names themselves); copies share them, a change copies them first.
class CapSet {
 public:
  CapSet() = default;
  CapSet(std::initializer_list<Cap> caps);
  // One name; a long list goes through Builder (sorted once, not per name).
  void Add(Cap c);
  // Held, or implied: IMAP4rev2 implies 14 extensions, LITERAL+ implies
  // LITERAL-, QRESYNC CONDSTORE, UTF8=ONLY UTF8=ACCEPT; "APPENDLIMIT" holds
  // when AppendLimit's flag does.
  bool Has(std::string_view c) const;
  CapSet Copy() const { return *this; }
  std::vector<std::string> AuthMechanisms() const;
  // "APPENDLIMIT" alone: no value and true; else the first positive
  // "APPENDLIMIT=n": n and true; else 4294967295 and false.
  std::pair<std::optional<uint32_t>, bool> AppendLimit() const;
  std::vector<QuotaResourceType> QuotaResourceTypes() const;
  std::vector<ThreadAlgorithm> ThreadAlgorithms() const;
  // The names in order; valid while this set (or a copy sharing it) lives.
  std::vector<std::string_view> Names() const;
  bool Empty() const { return !d_ || d_->at.empty(); }
  // The bytes the names take (shared by every copy).
  size_t MemoryBytes() const { return d_ ? sizeof(Data) + d_->bytes.capacity() + d_->at.capacity() * sizeof(uint32_t) : 0; }
  bool operator==(const CapSet& o) const;

  // Gathers names, then makes the set with one sort.
  class Builder {
   public:
    void Add(std::string_view c);
    CapSet Done();

   private:
    std::string bytes_;
    std::vector<uint32_t> at_;
  };

 private:
  // Each name ends with a NUL in bytes; at holds the names' starts, sorted
  // by name, no name twice.
  struct Data {
    std::string bytes;
    std::vector<uint32_t> at;
  };
  std::string_view name(size_t i) const;
  // The index where c is or would go.
  size_t lower(std::string_view c) const;
  bool holds(std::string_view c) const;
  // The rest of every name that starts with prefix, in order.
  std::vector<std::string> withPrefix(std::string_view prefix) const;
  std::shared_ptr<const Data> d_;
};

// Canonical forms: capabilities as above; flags and attributes by their
// known spelling (lookup without regard to case), others unchanged.
Cap CanonicalCap(std::string_view c);
Flag CanonicalFlag(std::string_view f);
MailboxAttr CanonicalMailboxAttr(std::string_view a);

// Flags and attributes the system names.
inline const Flag FlagSeen = "\\Seen", FlagAnswered = "\\Answered", FlagFlagged = "\\Flagged",
                  FlagDeleted = "\\Deleted", FlagDraft = "\\Draft", FlagForwarded = "$Forwarded",
                  FlagJunk = "$Junk", FlagNotJunk = "$NotJunk", FlagWildcard = "\\*";

// Connection states

enum class ConnState { None = 0, NotAuthenticated = 1, Authenticated = 2, Selected = 3, Logout = 4 };
std::string String(ConnState s);

// Status responses

// A status response (normally NO, BAD or BYE) carried as an error's detail.
struct Error {
  StatusResponseType Type;
  ResponseCode Code;
  std::string Text;
  // "imap: NO [TRYCREATE] text" ("<unknown>" for an empty text).
  std::string Message() const;
  // A base error with this record as its detail (base::As<imap::Error>).
  base::Error AsError() const { return base::Error(Message()).WithDetail(*this); }
};

// Access rights (RFC 4314)

using Right = char;
using RightModification = char;  // 0 replace, '+' add, '-' remove
struct RightSet {
  std::string Rights;
  std::string String() const { return Rights; }
  RightSet Add(const RightSet& o) const;
  RightSet Remove(const RightSet& o) const;
  bool Equal(const RightSet& o) const;
};

// Messages

struct Address {
  std::string Name;
  std::string Mailbox;  // for a group start, the group's name
  std::string Host;
  std::string Addr() const { return !Mailbox.empty() && !Host.empty() ? Mailbox + "@" + Host : ""; }
  bool IsGroupStart() const { return Host.empty() && !Mailbox.empty(); }
  bool IsGroupEnd() const { return Host.empty() && Mailbox.empty(); }
  bool operator==(const Address&) const = default;
};

struct Envelope {
  base::Time Date;
  std::string Subject;
  std::vector<Address> From, Sender, ReplyTo, To, Cc, Bcc;
  std::vector<std::string> InReplyTo;
  std::string MessageID;
  // A server's copy of the Date and Message-Id fields' own text, written in
  // place of Date and MessageID when set, so that a date or identifier the
  // server cannot read still reaches the client unchanged. Readers leave
  // them empty (a raw read parks the texts here, and In-Reply-To's in
  // InReplyToText, until FinishEnvelope).
  std::string DateText, MessageIDText, InReplyToText;
  bool operator==(const Envelope&) const = default;
};

struct BodyStructure;

// Records compare equal when they hold the same values (nested ones by value).
struct BodyStructureDisposition {
  std::string Value;
  std::map<std::string, std::string> Params;
  bool operator==(const BodyStructureDisposition&) const = default;
};

struct BodyStructureMessageRFC822 {
  std::shared_ptr<imap::Envelope> Envelope;
  std::shared_ptr<imap::BodyStructure> BodyStructure;
  int64_t NumLines = 0;
  bool operator==(const BodyStructureMessageRFC822& o) const;
};

struct BodyStructureText {
  int64_t NumLines = 0;
  bool operator==(const BodyStructureText&) const = default;
};

struct BodyStructureSinglePartExt {
  std::optional<BodyStructureDisposition> Disposition;
  std::vector<std::string> Language;
  std::string Location;
  bool operator==(const BodyStructureSinglePartExt&) const = default;
};

struct BodyStructureSinglePart {
  std::string Type, Subtype;
  std::map<std::string, std::string> Params;
  std::string ID, Description, Encoding;
  uint32_t Size = 0;
  std::optional<BodyStructureMessageRFC822> MessageRFC822;
  std::optional<BodyStructureText> Text;
  std::optional<BodyStructureSinglePartExt> Extended;
  // The disposition's "filename", else the type's "name" parameter.
  std::string Filename() const;
  bool operator==(const BodyStructureSinglePart&) const = default;
};

struct BodyStructureMultiPartExt {
  std::map<std::string, std::string> Params;
  std::optional<BodyStructureDisposition> Disposition;
  std::vector<std::string> Language;
  std::string Location;
  bool operator==(const BodyStructureMultiPartExt&) const = default;
};

struct BodyStructureMultiPart {
  std::vector<BodyStructure> Children;
  std::string Subtype;
  std::optional<BodyStructureMultiPartExt> Extended;
  bool operator==(const BodyStructureMultiPart& o) const;
};

// Answers whether to descend into a multipart; the path is the part's number
// list (empty for the outermost multipart) and may be kept.
using BodyStructureWalkFunc = std::function<bool(const std::vector<int>& path, const BodyStructure& part)>;

struct BodyStructure {
  std::variant<BodyStructureSinglePart, BodyStructureMultiPart> Part;

  const BodyStructureSinglePart* Single() const { return std::get_if<BodyStructureSinglePart>(&Part); }
  const BodyStructureMultiPart* Multi() const { return std::get_if<BodyStructureMultiPart>(&Part); }
  // "type/subtype" in lower case; "multipart/subtype" for a multipart.
  std::string MediaType() const;
  // Visits this part and its descendants in part order.
  void Walk(const BodyStructureWalkFunc& f) const;
  const BodyStructureDisposition* Disposition() const;
  bool operator==(const BodyStructure& o) const { return Part == o.Part; }
};

// Search

struct SearchCriteriaHeaderField {
  std::string Key, Value;
};

struct SearchCriteriaModSeq {
  uint64_t ModSeq = 0;
  std::string MetadataName;
  SearchCriteriaMetadataType MetadataType;
};

struct SearchCriteriaPair;

// Every condition present must hold.
struct SearchCriteria {
  std::vector<SeqSet> SeqNum;
  std::vector<UIDSet> UID;
  base::Time Since, Before, SentSince, SentBefore;
  std::vector<SearchCriteriaHeaderField> Header;
  std::vector<std::string> Body, Text;
  std::vector<imap::Flag> Flag, NotFlag;
  int64_t Larger = 0, Smaller = 0;
  std::vector<SearchCriteria> Not;
  std::vector<SearchCriteriaPair> Or;  // one of the two holds
  std::optional<SearchCriteriaModSeq> ModSeq;
  // Merges o into this: lists appended, the tighter date and size bounds kept.
  void And(const SearchCriteria& o);
};

struct SearchCriteriaPair {
  SearchCriteria Left, Right;
};

struct SearchOptions {
  bool ReturnMin = false, ReturnMax = false, ReturnAll = false, ReturnCount = false, ReturnSave = false;
};

struct SearchData {
  std::optional<NumSet> All;
  uint32_t Min = 0, Max = 0, Count = 0;
  uint64_t ModSeq = 0;
  // The numbers of All of that kind (none for the other kind); fails for a
  // set holding "*" or one too large to expand.
  base::Result<std::vector<uint32_t>> AllSeqNums() const;
  base::Result<std::vector<imap::UID>> AllUIDs() const;
};

// Command options and results

struct AppendOptions {
  std::vector<Flag> Flags;
  base::Time Time;
};
struct AppendData {
  imap::UID UID = 0;  // the first of UIDs
  uint32_t UIDValidity = 0;
  UIDSet UIDs;  // a server may answer with a set (MULTIAPPEND)
};
struct CopyData {
  uint32_t UIDValidity = 0;
  UIDSet SourceUIDs, DestUIDs;
};
struct CreateOptions {
  std::vector<MailboxAttr> SpecialUse;
};
struct RenameOptions {};
struct SelectOptions {
  bool ReadOnly = false;
  bool CondStore = false;
};
struct StatusOptions {
  bool NumMessages = false, NumRecent = false, UIDNext = false, UIDValidity = false, NumUnseen = false,
       NumDeleted = false, Size = false, AppendLimit = false, DeletedStorage = false, HighestModSeq = false;
};
struct StatusData {
  std::string Mailbox;
  std::optional<uint32_t> NumMessages, NumRecent;
  imap::UID UIDNext = 0;
  uint32_t UIDValidity = 0;
  std::optional<uint32_t> NumUnseen, NumDeleted;
  std::optional<int64_t> Size;
  std::optional<uint32_t> AppendLimit;
  std::optional<int64_t> DeletedStorage;
  uint64_t HighestModSeq = 0;
};
struct ListOptions {
  bool SelectSubscribed = false, SelectRemote = false, SelectRecursiveMatch = false, SelectSpecialUse = false;
  bool ReturnSubscribed = false, ReturnChildren = false;
  std::optional<StatusOptions> ReturnStatus;
  bool ReturnSpecialUse = false;
};
struct ListDataChildInfo {
  bool Subscribed = false;
};
struct ListData {
  std::vector<MailboxAttr> Attrs;
  char32_t Delim = 0;  // 0: the server has no hierarchy delimiter
  std::string Mailbox;
  std::optional<ListDataChildInfo> ChildInfo;
  std::string OldName;
  std::optional<StatusData> Status;
};
struct SelectData {
  std::vector<Flag> Flags, PermanentFlags;
  uint32_t NumMessages = 0, FirstUnseenSeqNum = 0, NumRecent = 0;
  imap::UID UIDNext = 0;
  uint32_t UIDValidity = 0;
  std::optional<ListData> List;
  uint64_t HighestModSeq = 0;
  bool ReadOnly = false;
};
enum class StoreFlagsOp { Set = 0, Add = 1, Del = 2 };
struct StoreFlags {
  StoreFlagsOp Op = StoreFlagsOp::Set;
  bool Silent = false;
  std::vector<Flag> Flags;
};
struct StoreOptions {
  uint64_t UnchangedSince = 0;
};
struct SectionPartial {
  int64_t Offset = 0, Size = 0;
};
struct FetchItemBodyStructure {
  bool Extended = false;  // BODYSTRUCTURE rather than BODY
};
struct FetchItemBodySection {
  PartSpecifier Specifier;  // "", "HEADER", "TEXT" or "MIME"
  std::vector<int> Part;
  std::vector<std::string> HeaderFields, HeaderFieldsNot;
  std::optional<SectionPartial> Partial;
  bool Peek = false;
};
struct FetchItemBinarySection {
  std::vector<int> Part;
  std::optional<SectionPartial> Partial;
  bool Peek = false;
};
struct FetchItemBinarySectionSize {
  std::vector<int> Part;
};
struct FetchOptions {
  std::optional<FetchItemBodyStructure> BodyStructure;
  bool Envelope = false, Flags = false, InternalDate = false, RFC822Size = false, UID = false;
  std::vector<FetchItemBodySection> BodySection;
  std::vector<FetchItemBinarySection> BinarySection;
  std::vector<FetchItemBinarySectionSize> BinarySectionSize;
  bool ModSeq = false;
  uint64_t ChangedSince = 0;
};
// Identification (RFC 2971); an empty text is an absent field.
struct IDData {
  std::string Name, Version, OS, OSVersion, Vendor, SupportURL, Address, Date, Command, Arguments, Environment;
};
struct EnableData {
  CapSet Caps;
};
struct NamespaceDescriptor {
  std::string Prefix;
  char32_t Delim = 0;
};
struct NamespaceData {
  std::vector<NamespaceDescriptor> Personal, Other, Shared;
};
struct NotifyItem {
  NotifyMailboxSpec MailboxSpec;
  std::vector<std::string> Mailboxes;
  bool Subtree = false;
  std::vector<NotifyEvent> Events;
};
struct NotifyOptions {
  bool Status = false;
  std::vector<NotifyItem> Items;
};

// Readers on a decoder

// An atom as a canonical capability name.
base::Result<Cap> ExpectCap(Decoder& dec);
// "\*", or an optional backslash and an atom, in canonical form ("in flag: %w").
base::Result<Flag> ExpectFlag(Decoder& dec);
// "(" flags ")"; one extra space before each flag is tolerated.
base::Result<std::vector<Flag>> ExpectFlagList(Decoder& dec);
base::Result<MailboxAttr> ExpectMailboxAttr(Decoder& dec);
base::Result<std::vector<MailboxAttr>> ExpectMailboxAttrList(Decoder& dec);
// A quoted date-time when one is next; the zero time (nothing consumed) when
// none is; "in date-time: %v" when it does not parse.
base::Result<base::Time> DecodeDateTime(Decoder& dec);
base::Result<base::Time> ExpectDateTime(Decoder& dec);
// An astring date ("7-Jul-2024"), midnight UTC ("in date: %v").
base::Result<base::Time> ExpectDate(Decoder& dec);

// The wire forms: " 7-Jul-2024 09:05:00 +0200" and "7-Jul-2024".
std::string FormatDateTime(base::Time t);
std::string FormatDate(base::Time t);
base::Result<base::Time> ParseDateTime(std::string_view s);
base::Result<base::Time> ParseDate(std::string_view s);

}  // namespace ostrel::imap
