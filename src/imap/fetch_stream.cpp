// FETCH and UID FETCH: the command, its message stream, and the reader
// thread's hand-over of FETCH responses to the command that asked for them.
#include <algorithm>
#include <functional>

#include "base/format.h"
#include "base/log.h"
#include "imap/families.h"

namespace ostrel::imap {

// The stream

std::optional<FetchItemData> FetchMessageData::Next() {
  if (prevLit_) {
    (void)prevLit_->Discard();
    prevLit_.reset();
  }
  auto take = [this](FetchItemData& item) -> std::optional<FetchItemData> {
    if (auto* s = std::get_if<FetchItemDataBodySection>(&item)) prevLit_ = s->Literal;
    if (auto* s = std::get_if<FetchItemDataBinarySection>(&item)) prevLit_ = s->Literal;
    static const TextDecodeFunc none;
    const auto& d = block_ ? block_->decode : decode_;
    FinishFetchItem(item, d ? *d : none);
    return std::move(item);
  };
  if (block_) {
    if (readyPos_ < readyEnd_) return take(block_->at(readyPos_++));
  } else if (readyPos_ < ready_.size()) {
    return take(ready_[readyPos_++]);
  }
  if (!items_) return std::nullopt;
  auto r = items_->Recv();
  if (!r) return std::nullopt;
  return take(*r);
}

std::pair<FetchMessageBuffer, std::optional<base::Error>> FetchMessageData::Collect() {
  FetchMessageBuffer buf;
  buf.SeqNum = SeqNum;
  std::optional<base::Error> err;
  while (auto item = Next()) {
    if (err) continue;  // the rest is dropped, the connection is failing anyway
    if (auto st = buf.Populate(std::move(*item), kMaxBufferedLiteral); !st) err = st.error();
  }
  return {std::move(buf), std::move(err)};
}

std::shared_ptr<FetchMessageData> FetchCommand::Next() {
  if (prev_) {
    while (prev_->Next()) {
    }
    prev_.reset();
  }
  if (gotPos_ >= got_.size()) {
    got_.clear();
    gotPos_ = 0;
    for (;;) {
      auto b = recvUntilDone(msgs_, Done());
      if (!b) return nullptr;
      {
        std::lock_guard lk(batchMu_);
      }
      room_.notify_all();
      if (!b->empty()) {
        got_ = std::move(*b);
        break;
      }
    }
  }
  prev_ = std::move(got_[gotPos_++]);
  return prev_;
}

base::Status FetchCommand::Close() {
  while (Next()) {
  }
  return result();
}

std::pair<std::vector<FetchMessageBuffer>, std::optional<base::Error>> FetchCommand::Collect() {
  std::vector<FetchMessageBuffer> out;
  while (auto m = Next()) {
    auto [buf, err] = m->Collect();
    out.push_back(std::move(buf));
    if (err) {
      (void)Close();
      return {std::move(out), std::move(err)};
    }
  }
  auto st = Close();
  return {std::move(out), st ? std::nullopt : std::optional<base::Error>(st.error())};
}

void FetchCommand::openLocked(const std::shared_ptr<const TextDecodeFunc>& decode, size_t n) {
  if (block_ && block_->capacity - block_->used >= n) return;
  // Full: the messages in it stay in the batch, new ones go to a new block.
  sealLocked();
  block_ = std::make_shared<FetchMessageData::Block>(std::max(blockItems_, n));
  block_->decode = decode;
  block_->msgs.reserve(kBatch);
}

bool FetchCommand::registerLocked(uint32_t seqNum, size_t from, size_t n, Batch* full) {
  auto& b = *block_;
  auto& m = b.msgs.emplace_back(seqNum);
  m.block_ = &b;
  m.readyPos_ = from;
  m.readyEnd_ = b.used = from + n;
  batch_.emplace_back(block_, &m);
  if (batch_.size() < kBatch) return false;
  sealLocked();
  full->swap(batch_);
  return true;
}

bool FetchCommand::send(Batch b, bool wait) {
  if (wait) {
    std::unique_lock lk(batchMu_);
    room_.wait(lk, [&] { return msgs_.Len() < kQueued || msgs_.Closed(); });
  }
  return static_cast<bool>(msgs_.Send(std::move(b)));
}

void FetchCommand::closeStream() {
  msgs_.Close();
  {
    std::lock_guard lk(batchMu_);
  }
  room_.notify_all();
}

bool FetchCommand::add(uint32_t seqNum, std::vector<FetchItemData>& items,
                       const std::shared_ptr<const TextDecodeFunc>& decode, bool wait) {
  Batch full;
  {
    std::lock_guard lk(batchMu_);
    if (msgs_.Closed()) return false;
    openLocked(decode, items.size());
    size_t from = block_->used;
    for (size_t i = 0; i < items.size(); ++i) block_->slot(from + i) = std::move(items[i]);
    bool sent = registerLocked(seqNum, from, items.size(), &full);
    items.clear();
    if (!sent) return true;
  }
  return send(std::move(full), wait);
}

std::shared_ptr<FetchMessageData::Block> FetchCommand::openBlock(const std::shared_ptr<const TextDecodeFunc>& decode) {
  std::lock_guard lk(batchMu_);
  if (msgs_.Closed()) return nullptr;
  openLocked(decode, 1);
  return block_;
}

bool FetchCommand::addInPlace(uint32_t seqNum, FetchMessageData::Block* b, size_t from, size_t n, bool wait) {
  Batch full;
  {
    std::lock_guard lk(batchMu_);
    if (msgs_.Closed() || block_.get() != b || b->used != from) return false;
    if (!registerLocked(seqNum, from, n, &full)) return true;
  }
  return send(std::move(full), wait);
}

void FetchCommand::sealLocked() {
  if (!block_) return;
  // The next block is sized for a full batch of messages like these.
  if (!block_->msgs.empty()) blockItems_ = block_->used * kBatch / block_->msgs.size() + 1;
  block_.reset();
}

bool FetchCommand::flush(bool wait) {
  Batch b;
  {
    std::lock_guard lk(batchMu_);
    // A block that went over is not filled any more: its items may be read now.
    sealLocked();
    if (batch_.empty()) return true;
    b.swap(batch_);
  }
  return send(std::move(b), wait);
}

bool Client::families::oldest(Client& c, const CommandBase* cmd) {
  std::lock_guard lk(c.mu_);
  return !c.pendingCmds_.empty() && c.pendingCmds_.front().get() == cmd;
}

void Client::flushFetchBatches() {
  for (auto& f : batched_) (void)f->flush(families::oldest(*this, f.get()));
  batched_.clear();
}

// The command

std::shared_ptr<FetchCommand> Client::Fetch(const NumSet& numSet, const FetchOptions* opts) {
  std::shared_ptr<FetchCommand> cmd(new FetchCommand());
  if (!numSet.IsSeq() && !numSet.IsUID()) {
    completeCommand(cmd, base::Error("imap: invalid NumSet type"));
    return cmd;
  }
  cmd->numSet_ = numSet;
  auto enc = beginCommand(numSet.IsUID() ? "UID FETCH" : "FETCH", cmd);
  enc->Enc().SP().NumSet(numSet).SP();
  WriteFetchItems(enc->Enc(), opts, numSet.IsUID());
  enc->End();
  return cmd;
}

// Receiving

namespace {

constexpr int64_t kWholeMessageBytes = 256 << 10;

bool carriesLiteral(const FetchItemData& item) {
  if (auto* s = std::get_if<FetchItemDataBodySection>(&item)) return s->Literal != nullptr;
  if (auto* s = std::get_if<FetchItemDataBinarySection>(&item)) return s->Literal != nullptr;
  return false;
}

std::shared_ptr<FetchLiteral> literalOf(FetchItemData& item) {
  if (auto* s = std::get_if<FetchItemDataBodySection>(&item)) return s->Literal;
  if (auto* s = std::get_if<FetchItemDataBinarySection>(&item)) return s->Literal;
  return nullptr;
}

void setLiteral(FetchItemData& item, std::shared_ptr<FetchLiteral> lit) {
  if (auto* s = std::get_if<FetchItemDataBodySection>(&item)) s->Literal = std::move(lit);
  if (auto* s = std::get_if<FetchItemDataBinarySection>(&item)) s->Literal = std::move(lit);
}

}  // namespace

base::Status Client::families::handleFetch(Client& c, uint32_t seqNum) {
  std::shared_ptr<FetchMessageData> msg;  // a message streamed to its command
  UID uid = 0;
  bool handed = false;       // a command took the message
  bool unsolicited = false;  // no command wants it: it is read whole
  // A command that is not the oldest pending claimed it: it is read whole
  // too, so that its consumer, perhaps still reading an older command, never
  // holds up the reader.
  std::shared_ptr<FetchCommand> later;
  // Items read before the message was handed over; the vector is the
  // reader's, kept from message to message.
  auto& held = c.fetchHeld_;
  held.clear();
  int64_t heldBytes = 0;

  // A UID FETCH may be waiting for this message while its UID is still
  // unknown: then literals before the UID item are held in memory instead
  // of handing the message over too early (and losing it to the
  // unsolicited path).
  bool uidFetchPending;
  // The oldest FETCH pending most often takes the message whole: its items
  // are read in place into that command's open block and never move. Any
  // other course takes them back into held first (unstage).
  std::shared_ptr<FetchCommand> target;
  {
    std::lock_guard lk(c.mu_);
    uidFetchPending = findPendingLocked<FetchCommand>(c, [](FetchCommand& f) { return f.numSet_.IsUID(); }) != nullptr;
    target = findPendingLocked<FetchCommand>(c);
  }
  std::shared_ptr<FetchMessageData::Block> stage;
  size_t stageFrom = 0, staged = 0;
  if (target && (stage = target->openBlock(c.textDecode_))) stageFrom = stage->used;
  auto unstage = [&] {
    if (!stage) return;
    for (size_t i = stageFrom; i < stageFrom + staged; ++i) held.push_back(std::move(stage->at(i)));
    stage.reset();
  };

  // complete: the message is read whole and goes over with all its items.
  auto handOver = [&](bool complete) {
    std::shared_ptr<FetchCommand> cmd;
    {
      std::lock_guard lk(c.mu_);
      cmd = findPendingLocked<FetchCommand>(c, [&](FetchCommand& f) {
        if (f.numSet_.IsUID()) {
          if (uid == 0 || !f.numSet_.Contains(uid) || f.recvUID_.Contains(uid)) return false;
          f.recvUID_.AddNum(uid);
          return true;
        }
        if (seqNum == 0 || !f.numSet_.Contains(seqNum) || f.recvSeq_.Contains(seqNum)) return false;
        f.recvSeq_.AddNum(seqNum);
        return true;
      });
    }
    bool wait = cmd && oldest(c, cmd.get());
    if (cmd && complete && stage && cmd == target &&
        cmd->addInPlace(seqNum, stage.get(), stageFrom, staged, wait)) {
      stage.reset();
      if (c.batched_.empty() || c.batched_.back() != cmd) c.batched_.push_back(cmd);
      handed = true;
      return;
    }
    unstage();
    if (cmd && !complete && !wait) {
      later = std::move(cmd);
      return;
    }
    if (cmd && complete) {
      if (cmd->add(seqNum, held, c.textDecode_, wait)) {
        if (c.batched_.empty() || c.batched_.back() != cmd) c.batched_.push_back(cmd);
        handed = true;
        return;
      }
    } else if (cmd) {
      msg = std::make_shared<FetchMessageData>(seqNum);
      msg->decode_ = c.textDecode_;
      msg->items_ = std::make_unique<base::Channel<FetchItemData>>(32);
      if (cmd->flush(true) && cmd->send({msg}, true)) {
        handed = true;
        // Items held back go first, in order.
        for (auto& it : held) (void)msg->items_->Send(std::move(it));
        held.clear();
        return;
      }
      msg.reset();
    }
    unsolicited = true;
  };

  // Holds an item whole, its literal read into memory.
  auto holdLiteral = [&](FetchItemData& data) -> base::Status {
    if (auto l = literalOf(data)) {
      if (heldBytes + l->Size() > kMaxBufferedLiteral) {
        return base::Fail(base::Errorf("imapclient: FETCH of message %d holds more than %d bytes", seqNum,
                                       kMaxBufferedLiteral));
      }
      auto bytes = l->ReadAll(kMaxBufferedLiteral);
      if (!bytes) return base::Fail(bytes.error());
      heldBytes += static_cast<int64_t>(bytes->size());
      setLiteral(data, std::make_shared<FetchLiteral>(std::move(*bytes)));
    }
    return {};
  };
  // Hands one item to the consumer of a streamed message.
  auto stream = [&](FetchItemData data) -> base::Status {
    auto l = literalOf(data);
    (void)msg->items_->Send(std::move(data));
    if (l) {
      // The connection goes on only once the consumer has read the literal.
      l->Done().Wait();
      if (auto f = l->Failure()) return base::Fail(*f);
    }
    return {};
  };

  size_t count = 0;
  auto each = [&]() -> base::Status {
    // Read in place: in the staged block, else at the end of the held items;
    // taken out again when the message streams.
    FetchItemData* slot = nullptr;
    if (stage) {
      if (stageFrom + staged < stage->capacity) {
        slot = &stage->slot(stageFrom + staged);
      } else {
        unstage();  // no room left
      }
    }
    auto& item = slot ? *slot : held.emplace_back();
    auto r = ReadRawFetchItemInto(*c.dec_, &item);
    if (!r || !*r) {
      if (!slot) held.pop_back();  // a slot is simply read into again
      if (!r) return base::Fail(base::Errorf("in message %d: %w", seqNum, r.error()));
      return {};
    }
    if (slot) ++staged;
    ++count;
    if (auto* u = std::get_if<FetchItemDataUID>(&item)) uid = u->UID;
    if (unsolicited || later) return holdLiteral(item);
    bool lit = carriesLiteral(item);
    if (!handed && (lit || count > 32)) {
      if (lit && uidFetchPending && uid == 0 && count <= 32) return holdLiteral(item);
      // A small section is read whole: the message then goes over complete,
      // without a wait for its consumer per literal.
      if (lit && heldBytes + literalOf(item)->Size() <= kWholeMessageBytes) return holdLiteral(item);
      unstage();
      FetchItemData data = std::move(held.back());
      held.pop_back();
      handOver(false);
      if (unsolicited || later) return holdLiteral(held.emplace_back(std::move(data)));
      return stream(std::move(data));
    }
    if (!handed) return {};
    FetchItemData data = std::move(item);
    held.pop_back();
    return stream(std::move(data));
  };
  auto st = c.dec_->ExpectList(std::ref(each));  // held by reference: no allocation per message
  if (later && st) {
    if (later->add(seqNum, held, c.textDecode_, oldest(c, later.get()))) {
      if (c.batched_.empty() || c.batched_.back() != later) c.batched_.push_back(later);
    } else {
      unsolicited = true;  // the command ended meanwhile
    }
  } else if (!handed && !unsolicited && st) {
    handOver(true);
  }
  unstage();  // a failed message's items
  if (msg) msg->items_->Close();
  if (!st) return base::Fail(st.error());
  if (unsolicited) c.deliverUnsolicited(seqNum, std::exchange(held, {}));
  return {};
}

}  // namespace ostrel::imap
