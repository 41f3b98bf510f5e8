// Internal to the client: the reader-thread handlers of the command
// families and the helpers they share. Not part of the library's contract.
#pragma once

#include <functional>
#include <memory>
#include <typeinfo>

#include "base/channel.h"
#include "base/select.h"
#include "imap/client.h"

namespace ostrel::imap {

// The next value of a command's stream: its queue holds everything the
// server sent before the tagged reply, so once the command is done what is
// queued is all there is.
template <class T>
std::optional<T> recvUntilDone(base::Channel<T>& ch, const base::Event& done) {
  T v{};
  bool ok = false;
  int i = base::Select(base::Recv(ch, &v, &ok), base::WhenSet(done));
  if (i == 0 && ok) return v;
  return ch.TryRecv();
}

struct Client::families {
  // The command as a T, or none. Command records are leaf types, so the
  // exact type is compared: a dynamic_cast per pending command and response
  // made pipelined commands quadratic and cost every FETCH response.
  template <class T>
  static T* as(CommandBase* p) {
    return p && typeid(*p) == typeid(T) ? static_cast<T*>(p) : nullptr;
  }
  template <class T>
  static std::shared_ptr<T> as(const std::shared_ptr<CommandBase>& p) {
    return as<T>(p.get()) ? std::static_pointer_cast<T>(p) : nullptr;
  }
  // The oldest pending command of type T that accepts (all when no test).
  template <class T>
  static std::shared_ptr<T> findPendingLocked(Client& c, const std::function<bool(T&)>& accept = {}) {
    for (const auto& p : c.pendingCmds_) {
      auto* t = as<T>(p.get());
      if (t && (!accept || accept(*t))) return std::static_pointer_cast<T>(p);
    }
    return nullptr;
  }
  template <class T>
  static std::shared_ptr<T> findPending(Client& c, const std::function<bool(T&)>& accept = {}) {
    std::lock_guard lk(c.mu_);
    return findPendingLocked<T>(c, accept);
  }
  // Names travel as raw UTF-8 (an IMAP4rev2-only server, or IMAP4rev2 or
  // UTF8=ACCEPT enabled).
  static bool utf8(Client& c);
  static base::Error decErr(Client& c);

  // mailbox_cmds.cpp
  static base::Status handleFlags(Client& c, bool* handled);
  static base::Status handleExists(Client& c, uint32_t n, bool* handled);
  static base::Status handleStatus(Client& c);
  static void completeSelect(Client& c, SelectCommand& cmd);
  // "name mailbox", for the commands with only a mailbox argument.
  static std::shared_ptr<Command> mailboxCommand(Client& c, std::string_view name, std::string_view mailbox,
                                                 const std::function<std::shared_ptr<Command>()>& make);
  // fetch_stream.cpp
  static base::Status handleFetch(Client& c, uint32_t seqNum);
  // Whether cmd is the oldest command pending: only its consumer may hold
  // up the reader, since the others' replies may lie behind its data.
  static bool oldest(Client& c, const CommandBase* cmd);
  // message_cmds.cpp
  static base::Status handleExpunge(Client& c, uint32_t n, bool* handled);
  // search_cmds.cpp
  static base::Status handleSearch(Client& c);
  static base::Status handleESearch(Client& c);
  static std::shared_ptr<SearchCommand> search(Client& c, bool uid, const SearchCriteria& criteria,
                                               const SearchOptions* opts);
  // list.cpp
  static base::Status handleList(Client& c);
  // A STATUS for a LIST asked with RETURN (STATUS); false when none wants it.
  static bool offerListStatus(Client& c, StatusData& data);
  static void completeList(ListCommand& cmd);
  // idle.cpp
  // With writerHeld the writer lock is already held (kept by endIdle).
  static base::Result<std::shared_ptr<IdleCommand::Once>> startIdle(Client& c, bool writerHeld = false);
  // With keepWriter the writer lock stays held after a DONE that went out,
  // for the restart's next IDLE.
  static base::Status endIdle(Client& c, IdleCommand::Once& once, bool keepWriter = false);
  // extensions.cpp
  static base::Status handleExtension(Client& c, const std::string& type);
  // sort_thread.cpp
  static base::Status handleSort(Client& c);
  static base::Status handleThread(Client& c);
};

}  // namespace ostrel::imap
