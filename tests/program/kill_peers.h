// What the kill and restart runs need beside the program: the demo servers
// as their own process, a plain IMAP client to seed and read the server's
// mailbox, an ordinary account written into the data folder before the
// first start with its password in a private keyring, and SQL reads of the
// program's store while it runs.
#pragma once

#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <QProcess>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/keyring.h"
#include "platform/passwords.h"
#include "program/program.h"
#include "store/store.h"

namespace ostrel::testing {

// ostrel-demo-servers without its sample mail; stopped with the object.
class DemoServers {
 public:
  DemoServers() {
    p_.setProcessChannelMode(QProcess::SeparateChannels);
    p_.start(OSTREL_DEMO_SERVERS, {"--empty"});
    if (!p_.waitForStarted(5000)) {
      ADD_FAILURE() << "cannot start " << OSTREL_DEMO_SERVERS;
      return;
    }
    std::string out;
    PollUntil(
        [&] {
          p_.waitForReadyRead(20);
          out += p_.readAllStandardOutput().toStdString();
          return out.find("password ") != std::string::npos && out.back() == '\n';
        },
        10000);
    for (size_t pos = 0; pos < out.size();) {
      size_t end = out.find('\n', pos);
      if (end == std::string::npos) break;
      std::string line = out.substr(pos, end - pos);
      pos = end + 1;
      size_t sp = line.find(' ');
      if (sp == std::string::npos) continue;
      std::string key = line.substr(0, sp), value = line.substr(sp + 1);
      if (key == "imap" || key == "smtp") {
        size_t colon = value.rfind(':');
        (key == "imap" ? imapPort : smtpPort) = std::stoi(value.substr(colon + 1));
        host = value.substr(0, colon);
      } else if (key == "user") {
        user = value;
      } else if (key == "password") {
        password = value;
      }
    }
    if (!ok()) ADD_FAILURE() << "the demo servers said: " << out << p_.readAllStandardError().toStdString();
  }
  ~DemoServers() { Stop(p_); }
  bool ok() const { return imapPort > 0 && smtpPort > 0 && !user.empty() && !password.empty(); }

  std::string host, user, password;
  int imapPort = 0, smtpPort = 0;

 private:
  QProcess p_;
};

// A blocking IMAP client for the test's own looks at the server's mailbox.
class Imap {
 public:
  Imap(const std::string& host, int port, const std::string& user, const std::string& password) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    timeval tv{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ADD_FAILURE() << "cannot reach the IMAP server at " << host << ":" << port;
      return;
    }
    std::string greeting;
    ok_ = readLine(greeting) && Run("LOGIN \"" + user + "\" \"" + password + "\"").ok;
  }
  ~Imap() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }

  struct Reply {
    bool ok = false;
    std::string status;              // the tagged line
    std::vector<std::string> lines;  // the untagged ones, literals inline
  };

  Reply Run(const std::string& command) {
    std::string tag = next();
    if (!send(tag + " " + command + "\r\n")) return {};
    return await(tag);
  }

  // Appends each (flags, raw) in pipelined rounds; the UIDs the server gave,
  // in order (0 where it gave none).
  std::vector<uint32_t> Append(const std::string& mailbox, const std::vector<std::pair<std::string, std::string>>& msgs) {
    std::vector<uint32_t> uids;
    constexpr size_t kRound = 200;
    for (size_t i = 0; i < msgs.size(); i += kRound) {
      std::vector<std::string> tags;
      std::string out;
      for (size_t j = i; j < std::min(msgs.size(), i + kRound); ++j) {
        tags.push_back(next());
        out += tags.back() + " APPEND " + mailbox + " (" + msgs[j].first + ") {" +
               std::to_string(msgs[j].second.size()) + "+}\r\n" + msgs[j].second + "\r\n";
      }
      if (!send(out)) return uids;
      for (const std::string& t : tags) {
        Reply r = await(t);
        if (!r.ok) {
          ADD_FAILURE() << "APPEND: " << r.status;
          return uids;
        }
        size_t at = r.status.find("[APPENDUID ");
        uint32_t uid = 0;
        if (at != std::string::npos) {
          size_t sp = r.status.find(' ', at + 11);
          uid = static_cast<uint32_t>(std::stoul(r.status.substr(sp + 1)));
        }
        uids.push_back(uid);
      }
    }
    return uids;
  }

  // The UIDs a UID SEARCH with the criteria gives in the selected mailbox.
  std::vector<uint32_t> Search(const std::string& criteria) {
    Reply r = Run("UID SEARCH " + criteria);
    EXPECT_TRUE(r.ok) << r.status;
    std::vector<uint32_t> out;
    for (const std::string& l : r.lines) {
      if (l.rfind("* SEARCH", 0) != 0) continue;
      std::string rest = l.substr(8);
      for (size_t pos = 0; pos < rest.size();) {
        size_t s = rest.find_first_not_of(' ', pos);
        if (s == std::string::npos) break;
        size_t e = rest.find(' ', s);
        out.push_back(static_cast<uint32_t>(std::stoul(rest.substr(s, e - s))));
        pos = e;
      }
    }
    return out;
  }

  // UID → the flags list as the server writes it, for the selected mailbox.
  std::map<uint32_t, std::string> Flags() {
    Reply r = Run("UID FETCH 1:* (UID FLAGS)");
    EXPECT_TRUE(r.ok) << r.status;
    std::map<uint32_t, std::string> out;
    for (const std::string& l : r.lines) {
      size_t u = l.find("UID "), f = l.find("FLAGS (");
      if (u == std::string::npos || f == std::string::npos) continue;
      out[static_cast<uint32_t>(std::stoul(l.substr(u + 4)))] = l.substr(f + 7, l.find(')', f) - f - 7);
    }
    return out;
  }

 private:
  std::string next() { return "k" + std::to_string(++tag_); }

  bool send(const std::string& s) {
    for (size_t off = 0; off < s.size();) {
      ssize_t w = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (w <= 0) return false;
      off += static_cast<size_t>(w);
    }
    return true;
  }

  bool fill() {
    char b[65536];
    ssize_t n = ::recv(fd_, b, sizeof b, 0);
    if (n <= 0) return false;
    buf_.append(b, static_cast<size_t>(n));
    return true;
  }

  // One response line; a literal's bytes are taken into the line.
  bool readLine(std::string& line) {
    line.clear();
    for (;;) {
      size_t nl;
      while ((nl = buf_.find("\r\n")) == std::string::npos)
        if (!fill()) return false;
      std::string part = buf_.substr(0, nl);
      buf_.erase(0, nl + 2);
      line += part;
      if (part.empty() || part.back() != '}') return true;
      size_t open = part.rfind('{');
      if (open == std::string::npos) return true;
      size_t n = std::stoul(part.substr(open + 1));
      while (buf_.size() < n)
        if (!fill()) return false;
      line += buf_.substr(0, n);
      buf_.erase(0, n);
    }
  }

  Reply await(const std::string& tag) {
    Reply r;
    std::string line;
    while (readLine(line)) {
      if (line.rfind(tag + " ", 0) == 0) {
        r.status = line;
        r.ok = line.compare(tag.size() + 1, 2, "OK") == 0;
        return r;
      }
      r.lines.push_back(line);
    }
    r.status = "connection lost";
    return r;
  }

  int fd_ = -1;
  bool ok_ = false;
  int tag_ = 0;
  std::string buf_;
};

// One keyring for the whole test process, made at the first call and
// stopped after the last test: the secret store client keeps its first bus,
// so a second keyring in the same process would not be reached.
PrivateKeyring& Keyring();

// The program's store file under a home.
inline std::string StorePath(const Home& home) {
  return (std::filesystem::path(home.data()) / "Ostrel" / "mail.db").string();
}

// An ordinary account for the demo servers, written into the home's store
// before the first start (IMAP straight, SMTP through smtpPort), with its
// password in the keyring. Returns the open store for more seeding.
inline std::unique_ptr<store::Store> SeedAccount(const Home& home, const DemoServers& servers, int smtpPort,
                                                 int64_t* accountID) {
  if (!Keyring().ok()) return nullptr;
  std::filesystem::create_directories(std::filesystem::path(StorePath(home)).parent_path());
  auto db = store::Store::Open(StorePath(home));
  if (!db) {
    ADD_FAILURE() << db.error().Text();
    return nullptr;
  }
  store::Account acc;
  acc.Name = "Prueba";
  acc.DisplayName = "Alex Rivera";
  acc.Email = acc.Username = servers.user;
  acc.IMAP = {servers.host, servers.imapPort, "none"};
  acc.SMTP = {servers.host, smtpPort, "none"};
  auto id = (*db)->SaveAccount(acc);
  if (!id) {
    ADD_FAILURE() << id.error().Text();
    return nullptr;
  }
  *accountID = *id;
  platform::Keychain keychain;
  if (auto st = keychain.Set(*id, servers.password); !st) ADD_FAILURE() << st.error().Text();
  return std::move(*db);
}

// A connection of the test's own to the program's store: reads only, beside
// the program's own connections.
class StoreReader {
 public:
  explicit StoreReader(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "open " << path << ": " << sqlite3_errmsg(db_);
      return;
    }
    sqlite3_busy_timeout(db_, 10000);
  }
  ~StoreReader() { sqlite3_close(db_); }
  StoreReader(const StoreReader&) = delete;
  StoreReader& operator=(const StoreReader&) = delete;

  // Every row of the query, each column as text.
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
      }
      out.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(st);
    return out;
  }
  // Runs a statement; its error text, "" when it went well.
  std::string Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return "";
    std::string text = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return text;
  }
  // The first column of the first row, "" for none.
  std::string Value(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.empty() || rows[0].empty() ? "" : rows[0][0];
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace ostrel::testing
