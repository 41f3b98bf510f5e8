// The hooks through which the core's reader thread hands untagged data,
// response codes and completions to the command families.
#include "base/format.h"
#include "imap/families.h"
#include "imap/message.h"
#include "imap/words.h"

namespace ostrel::imap {

// Takes mu_ itself, so code that already holds it must call utf8Locked instead.
bool Client::families::utf8(Client& c) {
  std::lock_guard lk(c.mu_);
  return c.utf8Locked();
}

// Needs mu_ held, since it reads enabled_ and caps_. With nothing enabled, a server listing only
// IMAP4rev2 gives true, one listing both revisions gives false, and so do capabilities not yet
// known.
bool Client::utf8Locked() const {
  // A server that also speaks IMAP4rev1 stays in it (modified UTF-7 names)
  // until the client enables IMAP4rev2 or UTF8=ACCEPT.
  if (enabled_.Has("IMAP4rev2") || enabled_.Has("UTF8=ACCEPT")) return true;
  return caps_ && caps_->Has("IMAP4rev2") && !caps_->Has("IMAP4rev1");
}

base::Error Client::families::decErr(Client& c) { return DecodeError(*c.dec_); }

// Routes one untagged response by its type; num is the number in front, as in "* 12 FETCH".
// handled starts true and is cleared for unknown types, while the EXISTS, EXPUNGE and FLAGS
// handlers get the pointer and can decide for themselves.
base::Status Client::readFamilyData(std::optional<uint32_t> num, const std::string& type, bool* handled) {
  *handled = true;
  if (num) {
    if (type == "FETCH") {
      if (!dec_->ExpectSP()) return base::Fail(families::decErr(*this));
      return families::handleFetch(*this, *num);
    }
    if (type == "EXISTS") return families::handleExists(*this, *num, handled);
    if (type == "EXPUNGE") return families::handleExpunge(*this, *num, handled);
    *handled = false;
    return {};
  }
  if (type == "FLAGS") return families::handleFlags(*this, handled);
  if (type == "STATUS") {
    if (!dec_->ExpectSP()) return base::Fail(families::decErr(*this));
    return families::handleStatus(*this);
  }
  if (type == "LIST") {
    if (!dec_->ExpectSP()) return base::Fail(families::decErr(*this));
    return families::handleList(*this);
  }
  // The space is left unread for SEARCH, ESEARCH, SORT and THREAD, unlike the types around them,
  // because a reply such as "* SEARCH" may end right after its name when nothing matched.
  if (type == "SEARCH") return families::handleSearch(*this);
  if (type == "ESEARCH") return families::handleESearch(*this);
  if (type == "MYRIGHTS" || type == "ACL" || type == "METADATA" || type == "NAMESPACE" || type == "QUOTA" ||
      type == "QUOTAROOT") {
    if (!dec_->ExpectSP()) return base::Fail(families::decErr(*this));
    return families::handleExtension(*this, type);
  }
  if (type == "SORT") return families::handleSort(*this);
  if (type == "THREAD") return families::handleThread(*this);
  *handled = false;
  return {};
}

// cmd is null for a code in an untagged response. handled is true only where the code's arguments
// are read here; while it is false the decoder has not been moved.
base::Status Client::readFamilyCode(const std::string& code, CommandBase* cmd, bool* handled) {
  *handled = false;
  // Untagged codes feed the pending SELECT; a tagged one names its command.
  auto select = cmd ? nullptr : families::findPending<SelectCommand>(*this);
  // Sets handled before reading, because from then on the decoder has moved past the code name.
  auto number = [&](auto* out) -> base::Status {
    *handled = true;
    if (!dec_->ExpectSP() || !dec_->ExpectNumber(out)) return base::Fail(families::decErr(*this));
    return {};
  };
  if (select) {
    uint32_t n = 0;
    if (code == "UIDNEXT") {
      if (auto st = number(&n); !st) return st;
      select->data_.UIDNext = n;
      return {};
    }
    if (code == "UIDVALIDITY") {
      if (auto st = number(&n); !st) return st;
      select->data_.UIDValidity = n;
      return {};
    }
    if (code == "HIGHESTMODSEQ") {
      *handled = true;
      // Mod-sequences are 64-bit, so the 32-bit variable used for the UID codes would not hold
      // them.
      uint64_t m = 0;
      if (!dec_->ExpectSP() || !dec_->ExpectModSeq(&m)) return base::Fail(families::decErr(*this));
      select->data_.HighestModSeq = m;
      return {};
    }
    if (code == "PERMANENTFLAGS") {
      *handled = true;
      if (!dec_->ExpectSP()) return base::Fail(families::decErr(*this));
      auto flags = ExpectFlagList(*dec_);
      if (!flags) return base::Fail(flags.error());
      {
        std::lock_guard lk(mu_);
        if (state_ == ConnState::Selected && mailbox_) {
          // The mailbox is copied, changed and swapped in rather than edited in place, so anyone
          // holding the earlier shared pointer keeps an unchanged snapshot.
          auto mb = std::make_shared<SelectedMailbox>(*mailbox_);
          mb->PermanentFlags = *flags;
          mailbox_ = std::move(mb);
        }
      }
      // The move must come after the block above, which still copies from flags.
      select->data_.PermanentFlags = std::move(*flags);
      return {};
    }
  }
  if (auto* sel = families::as<SelectCommand>(cmd)) {
    // Only these two codes touch ReadOnly; any other code on a tagged SELECT reply leaves it as it
    // was. handled stays false even though the value is recorded.
    if (code == "READ-ONLY" || code == "READ-WRITE") sel->data_.ReadOnly = code == "READ-ONLY";
    return {};
  }
  if (code == "COPYUID") {
    *handled = true;
    if (!dec_->ExpectSP()) return base::Fail(base::Errorf("in resp-code-copy: %w", families::decErr(*this)));
    auto data = ReadRespCodeCopyUID(*dec_);
    if (!data) return base::Fail(base::Errorf("in resp-code-copy: %w", data.error()));
    // A MOVE reports its UIDs in an untagged OK before its EXPUNGEs.
    if (auto* copy = families::as<CopyCommand>(cmd)) {
      copy->data_ = std::move(*data);
    } else if (auto* move = families::as<MoveCommand>(cmd)) {
      move->data_ = std::move(*data);
    } else if (!cmd) {
      // With no MOVE pending, the parsed UIDs are dropped.
      if (auto m = families::findPending<MoveCommand>(*this)) m->data_ = std::move(*data);
    }
    return {};
  }
  if (code == "APPENDUID") {
    *handled = true;
    if (!dec_->ExpectSP()) return base::Fail(families::decErr(*this));
    // Parsed whichever command it came with, so that the decoder gets past the arguments; the
    // result is kept only for an APPEND.
    auto data = ReadRespCodeAppendUID(*dec_);
    if (!data) return base::Fail(base::Errorf("in resp-code-apnd: %w", data.error()));
    if (auto* app = families::as<AppendCommand>(cmd)) app->data_ = *data;
    return {};
  }
  return {};
}

// Finishes the family-specific part of a command. Only SELECT looks at err: its mailbox takes
// effect on success alone, whereas the other families are wound up after a failure too, so that
// their consumers see an end.
void Client::completeFamilyCommand(const std::shared_ptr<CommandBase>& cmd, const std::optional<base::Error>& err) {
  if (auto sel = families::as<SelectCommand>(cmd)) {
    if (!err) families::completeSelect(*this, *sel);
  } else if (auto f = families::as<FetchCommand>(cmd)) {
    // Done: what is left goes at once, whichever command is the oldest.
    (void)f->flush(false);
    // Closed only after the flush, so that items still queued are handed over before the stream
    // ends.
    f->closeStream();
  } else if (auto e = families::as<ExpungeCommand>(cmd)) {
    e->seqNums_.Close();
  } else if (auto l = families::as<ListCommand>(cmd)) {
    families::completeList(*l);
  }
}

}  // namespace ostrel::imap
