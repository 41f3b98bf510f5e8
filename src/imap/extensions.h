// Extension commands on the client side: ACL (RFC 4314), METADATA (RFC
// 5464), NAMESPACE (RFC 2342), NOTIFY (RFC 5465) and QUOTA (RFC 9208):
// their records, argument writers and response readers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "imap/decoder.h"
#include "imap/encoder.h"
#include "imap/types.h"

namespace ostrel::imap {

struct MyRightsData {
  std::string Mailbox;
  RightSet Rights;
};
struct GetACLData {
  std::string Mailbox;
  std::map<RightsIdentifier, RightSet> Rights;
};
// 0: the entry only; 1: and its children; -1: all descendants.
using GetMetadataDepth = int;
struct GetMetadataOptions {
  std::optional<uint32_t> MaxSize;
  GetMetadataDepth Depth = 0;
};
struct GetMetadataData {
  std::string Mailbox;
  std::map<std::string, std::optional<std::string>> Entries;  // none: NIL
};
struct QuotaResourceData {
  int64_t Usage = 0, Limit = 0;
};
struct QuotaData {
  std::string Root;
  std::map<QuotaResourceType, QuotaResourceData> Resources;
};

// One METADATA response: values, or (announcing changes) entry names only.
struct MetadataResponse {
  std::string Mailbox;
  std::vector<std::string> EntryList;
  std::map<std::string, std::optional<std::string>> EntryValues;
};

// Everything after "NOTIFY". Refuses an item with neither a mailbox spec nor
// mailboxes before writing anything ("invalid NOTIFY item: must specify
// either MailboxSpec or Mailboxes").
base::Status CheckNotifyOptions(const NotifyOptions* opts);
void WriteNotifyArgs(Encoder& enc, const NotifyOptions* opts);
// " (MAXSIZE n DEPTH d)" when an option is set (nothing otherwise), then
// " (entries)". A depth other than 0, 1, -1 is refused.
base::Status WriteGetMetadataArgs(Encoder& enc, const std::vector<std::string>& entries,
                                  const GetMetadataOptions* opts);

// Readers of what follows the response type and its space.
base::Result<MyRightsData> ReadMyRights(Decoder& dec, bool utf8);
base::Result<GetACLData> ReadACL(Decoder& dec, bool utf8);
base::Result<MetadataResponse> ReadMetadata(Decoder& dec, bool utf8);
base::Result<NamespaceData> ReadNamespace(Decoder& dec);
base::Result<QuotaData> ReadQuota(Decoder& dec);
// The mailbox and its quota roots.
base::Result<std::pair<std::string, std::vector<std::string>>> ReadQuotaRoot(Decoder& dec, bool utf8);

}  // namespace ostrel::imap
