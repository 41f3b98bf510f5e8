// A mail store that cannot be opened, met at start by the real program: a
// dialog says what is wrong and what to do, the file stays as it was, and
// the program ends with status 1 once the dialog is closed.
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <xcb/xcb.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program/program.h"
#include "store/store.h"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTitle = "Ostrel no se puede abrir";

std::string bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(r);
  return a;
}

// Asks the mapped top-level window with this title to close, as a window
// manager's close button does; false when there is none.
bool closeWindow(const Display& display, const std::string& title) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display.name().c_str(), &screen);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
  const xcb_atom_t netName = atom(c, "_NET_WM_NAME"), utf8 = atom(c, "UTF8_STRING");
  const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS"), deleteWindow = atom(c, "WM_DELETE_WINDOW");
  bool sent = false;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, it.data->root), nullptr);
  if (tree) {
    xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !sent; ++i) {
      xcb_get_property_reply_t* p =
          xcb_get_property_reply(c, xcb_get_property(c, 0, kids[i], netName, utf8, 0, 1024), nullptr);
      std::string name;
      if (p) name.assign(static_cast<const char*>(xcb_get_property_value(p)),
                         static_cast<size_t>(xcb_get_property_value_length(p)));
      free(p);
      if (name != title) continue;
      xcb_client_message_event_t ev{};
      ev.response_type = XCB_CLIENT_MESSAGE;
      ev.format = 32;
      ev.window = kids[i];
      ev.type = protocols;
      ev.data.data32[0] = deleteWindow;
      ev.data.data32[1] = XCB_CURRENT_TIME;
      // Checked, so the server has taken the message before the connection
      // goes: one still unread when the client hangs up can be dropped.
      free(xcb_request_check(
          c, xcb_send_event_checked(c, 0, kids[i], XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev))));
      sent = true;
    }
    free(tree);
  }
  xcb_disconnect(c);
  return sent;
}

// A tmpfs of the test's own on dir: only the administrator may mount one,
// and the test says so rather than passing without it.
class Tmpfs {
 public:
  Tmpfs(const std::string& dir, const std::string& options) : dir_(dir) {
    fs::create_directories(dir);
    ok_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!ok_) ADD_FAILURE() << "mount a tmpfs on " << dir << ": " << std::strerror(errno) << " (run as root)";
  }
  ~Tmpfs() {
    if (ok_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool ReadOnly() const {
    return ok_ && ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string dir_;
  bool ok_ = false;
};

void makeStore(const std::string& file) {
  auto s = store::Store::Open(file);
  ASSERT_TRUE(s) << s.error().Text();
  ASSERT_TRUE((*s)->SetSetting("theme", "dark"));
  ASSERT_TRUE((*s)->Close());
}

void sql(const std::string& file, const std::string& script) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

TEST(FirstDayStart, AStoreThatCannotBeOpenedIsExplainedInADialog) {
  Display display;
  ASSERT_TRUE(display.ok());
  const std::string damaged = "La copia local del correo («%s») está dañada o no es de Ostrel. No se ha cambiado nada.";
  const std::string readOnly = "No se puede escribir en la copia local del correo («%s»).";
  struct Case {
    std::string name;
    // Makes the data folder's state; may mount a file system there.
    std::function<void(const std::string& dir, std::optional<Tmpfs>& mount)> make;
    std::string sentence;  // %s: the file
  };
  const std::vector<Case> cases = {
      {"cut short",
       [](const std::string& dir, std::optional<Tmpfs>&) {
         makeStore(dir + "/mail.db");
         fs::resize_file(dir + "/mail.db", fs::file_size(dir + "/mail.db") / 2);
       },
       damaged},
      {"another program's database",
       [](const std::string& dir, std::optional<Tmpfs>&) {
         sql(dir + "/mail.db", "CREATE TABLE recipes(name TEXT); INSERT INTO recipes VALUES('gazpacho')");
       },
       damaged},
      {"not a database",
       [](const std::string& dir, std::optional<Tmpfs>&) {
         std::ofstream(dir + "/mail.db", std::ios::binary) << "Querida Ana:\n" << std::string(5000, '.');
       },
       damaged},
      {"from a newer version",
       [](const std::string& dir, std::optional<Tmpfs>&) {
         makeStore(dir + "/mail.db");
         sql(dir + "/mail.db", "INSERT INTO store_migrations(version, applied_at) VALUES(9999, 1)");
       },
       "La copia local del correo («%s») es de una versión más nueva de Ostrel. Instala la versión más reciente."},
      {"read-only file",
       [](const std::string& dir, std::optional<Tmpfs>&) {
         makeStore(dir + "/mail.db");
         fs::permissions(dir + "/mail.db", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       readOnly},
      {"read-only folder",
       [](const std::string& dir, std::optional<Tmpfs>&) {
         makeStore(dir + "/mail.db");
         fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
       },
       readOnly},
      {"read-only mount",
       [](const std::string& dir, std::optional<Tmpfs>& mount) {
         mount.emplace(dir, "size=8m,mode=0700");
         makeStore(dir + "/mail.db");
         ASSERT_TRUE(mount->ReadOnly()) << std::strerror(errno);
       },
       readOnly},
      {"full disk",
       [](const std::string& dir, std::optional<Tmpfs>& mount) {
         mount.emplace(dir, "size=64k,mode=0700");
         std::ofstream(dir + "/filler", std::ios::binary) << std::string(60 * 1024, 'f');
       },
       "No queda espacio en el disco para la copia local del correo («%s»)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    const std::string dir = home.data() + "/Ostrel", file = dir + "/mail.db";
    fs::create_directories(dir);
    std::optional<Tmpfs> mount;
    c.make(dir, mount);
    const bool existed = fs::exists(file);
    const std::string before = bytesOf(file);

    Program program(home, display, {}, false, "start.log");
    ASSERT_TRUE(PollUntil([&] { return display.Count(kTitle) == 1 || !program.running(); }, 30000))
        << display.Listing() << "\n" << program.Log();
    ASSERT_TRUE(program.running()) << "ended without a word in a window:\n" << program.Log();
    // The dialog waits for the person; nothing else of the program shows.
    EXPECT_EQ(display.Titles().size(), 1u) << display.Listing();
    // Asked again until it goes: a request that arrives while the dialog is
    // still being set up is lost.
    ASSERT_TRUE(PollUntil([&] {
      closeWindow(display, kTitle);
      return program.WaitFinished(500);
    }, 15000)) << program.Log();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1) << program.Log();

    std::string sentence = c.sentence;
    sentence.replace(sentence.find("%s"), 2, file);
    EXPECT_NE(program.Log().find(std::string(kTitle) + ": " + sentence), std::string::npos) << program.Log();
    EXPECT_EQ(fs::exists(file), existed);
    EXPECT_EQ(bytesOf(file), before) << "the store was changed";
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, ec);
  }
}

}  // namespace
}  // namespace ostrel::testing
