// Who listens on a local TCP port: the server child or somebody else. The
// port is chosen before the child binds it, so another local program may
// take it first and would then receive the run's key and every text sent.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#else
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#endif

#include "base/format.h"
#include "embed/internal.h"

namespace ostrel::embed::detail {

namespace {

#ifdef _WIN32

// The owning processes of the TCP listeners on port, from the system's table.
base::Result<std::vector<uint32_t>> listenerPids(uint16_t port, ULONG family) {
  std::vector<char> buf(16 * 1024);
  for (int attempt = 0; attempt < 4; attempt++) {
    DWORD size = static_cast<DWORD>(buf.size());
    DWORD rc = GetExtendedTcpTable(buf.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (rc == ERROR_INSUFFICIENT_BUFFER) {
      buf.resize(size + 4096);
      continue;
    }
    if (rc != NO_ERROR) return base::Fail(base::Errorf("read TCP table: error %d", static_cast<int>(rc)));
    std::vector<uint32_t> pids;
    if (family == AF_INET) {
      const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
      for (DWORD i = 0; i < t->dwNumEntries; i++) {
        if (ntohs(static_cast<u_short>(t->table[i].dwLocalPort)) == port) pids.push_back(t->table[i].dwOwningPid);
      }
    } else {
      const auto* t = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buf.data());
      for (DWORD i = 0; i < t->dwNumEntries; i++) {
        if (ntohs(static_cast<u_short>(t->table[i].dwLocalPort)) == port) pids.push_back(t->table[i].dwOwningPid);
      }
    }
    return pids;
  }
  return base::Fail(base::Error("read TCP table: it keeps growing"));
}

#else

// The socket inodes of the TCP listeners on port in one of /proc/net/tcp{,6}.
base::Status listenerInodes(const char* table, uint16_t port, std::vector<uint64_t>& out) {
  std::ifstream in(table);
  if (!in) return base::Fail(base::Errorf("read %s: cannot open", table));
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    std::vector<std::string_view> f;
    std::string_view rest = line;
    while (!rest.empty()) {
      size_t b = rest.find_first_not_of(' ');
      if (b == std::string_view::npos) break;
      rest.remove_prefix(b);
      size_t e = rest.find(' ');
      f.push_back(rest.substr(0, e));
      rest = e == std::string_view::npos ? std::string_view() : rest.substr(e);
    }
    if (f.size() < 10 || f[3] != "0A") continue;  // 0A: LISTEN
    size_t colon = f[1].rfind(':');
    if (colon == std::string_view::npos) continue;
    unsigned p = 0;
    std::string_view hex = f[1].substr(colon + 1);
    auto [ptr, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), p, 16);
    if (ec != std::errc() || p != port) continue;
    uint64_t inode = 0;
    auto [ip, iec] = std::from_chars(f[9].data(), f[9].data() + f[9].size(), inode);
    if (iec == std::errc()) out.push_back(inode);
  }
  return {};
}

// The socket inodes among the open descriptors of the process.
base::Result<std::vector<uint64_t>> socketInodes(int pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return base::Fail(base::Errorf("read %s: cannot open", dir));
  std::vector<uint64_t> out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[64];
    ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    std::string_view t(target, static_cast<size_t>(n));
    if (!t.starts_with("socket:[") || !t.ends_with("]")) continue;
    t = t.substr(8, t.size() - 9);
    uint64_t inode = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), inode);
    if (ec == std::errc()) out.push_back(inode);
  }
  ::closedir(d);
  return out;
}

#endif

}  // namespace

base::Result<PortOwner> ListenerOwner(uint16_t port, int pid) {
#ifdef _WIN32
  std::vector<uint32_t> pids;
  for (ULONG family : {static_cast<ULONG>(AF_INET), static_cast<ULONG>(AF_INET6)}) {
    auto got = listenerPids(port, family);
    if (!got) return base::Fail(got.error());
    pids.insert(pids.end(), got->begin(), got->end());
  }
  if (pids.empty()) return PortOwner::None;
  for (uint32_t p : pids) {
    if (p != static_cast<uint32_t>(pid)) return PortOwner::Stranger;
  }
  return PortOwner::Child;
#else
  std::vector<uint64_t> listeners;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    if (auto s = listenerInodes(table, port, listeners); !s) return base::Fail(s.error());
  }
  if (listeners.empty()) return PortOwner::None;
  auto own = socketInodes(pid);
  if (!own) return base::Fail(own.error());
  for (uint64_t inode : listeners) {
    // Inode 0: a listener of another network namespace's view; not ours.
    if (std::find(own->begin(), own->end(), inode) == own->end()) return PortOwner::Stranger;
  }
  return PortOwner::Child;
#endif
}

}  // namespace ostrel::embed::detail
