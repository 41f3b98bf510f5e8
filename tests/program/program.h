// The real program under a display of the test's own: an Xvfb server, a
// home folder with its own data, runtime and configuration folders, and the
// top-level windows the program shows, read from the X server's window list.
#pragma once

#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace ostrel::testing {

inline bool PollUntil(const std::function<bool()>& done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Asks a process to end, and kills it when it does not within 5 s.
inline void Stop(QProcess& p) {
  if (p.state() == QProcess::NotRunning) return;
  p.terminate();
  if (!p.waitForFinished(5000)) {
    p.kill();
    p.waitForFinished(5000);
  }
}

// An X server on a free display number, gone with the object.
class Display {
 public:
  Display() {
    // No reset when the last client leaves: a start right after a kill
    // would find the server closing every connection.
    x_.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", "1280x800x24"});
    if (!x_.waitForStarted(5000)) {
      ADD_FAILURE() << "Xvfb could not be started (scripts/setup.sh installs it)";
      return;
    }
    std::string out;
    PollUntil(
        [&] {
          x_.waitForReadyRead(20);
          out += x_.readAllStandardOutput().toStdString();
          return out.find('\n') != std::string::npos || x_.state() == QProcess::NotRunning;
        },
        10000);
    if (out.find('\n') == std::string::npos) {
      ADD_FAILURE() << "Xvfb gave no display: " << x_.readAllStandardError().toStdString();
      return;
    }
    name_ = ":" + out.substr(0, out.find('\n'));
  }
  ~Display() { Stop(x_); }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  const std::string& name() const { return name_; }
  bool ok() const { return !name_.empty(); }

  // Titles of the mapped top-level windows. Without a window manager every
  // top-level window is a child of the root window.
  std::vector<std::string> Titles() const {
    std::vector<std::string> out;
    int screen = 0;
    xcb_connection_t* c = xcb_connect(name_.c_str(), &screen);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return out;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
    xcb_window_t root = it.data->root;
    xcb_atom_t netName = Atom(c, "_NET_WM_NAME");
    xcb_atom_t utf8 = Atom(c, "UTF8_STRING");
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (tree) {
      xcb_window_t* kids = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        xcb_get_window_attributes_reply_t* at =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr);
        bool mapped = at && at->map_state == XCB_MAP_STATE_VIEWABLE;
        free(at);
        if (!mapped) continue;
        std::string title = Property(c, kids[i], netName, utf8);
        if (title.empty()) title = Property(c, kids[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        out.push_back(title);
      }
      free(tree);
    }
    xcb_disconnect(c);
    return out;
  }

  // How many mapped windows have a title that contains the text.
  int Count(const std::string& text) const {
    int n = 0;
    for (const std::string& t : Titles()) n += t.find(text) != std::string::npos;
    return n;
  }

  std::string Listing() const {
    std::string s;
    for (const std::string& t : Titles()) s += "[" + t + "] ";
    return s;
  }

 private:
  static xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(r);
    return a;
  }
  static std::string Property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    xcb_get_property_reply_t* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 1024), nullptr);
    std::string s;
    if (r) s.assign(static_cast<const char*>(xcb_get_property_value(r)),
                    static_cast<size_t>(xcb_get_property_value_length(r)));
    free(r);
    return s;
  }

  QProcess x_;
  std::string name_;
};

// A user of their own: home, data, configuration, cache and runtime folders
// in a temporary folder, and no session bus unless one is given, so nothing
// of the machine's is read or written.
class Home {
 public:
  Home() : dir_("ostrel-program") {
    for (const char* d : {"data", "config", "cache", "run"}) std::filesystem::create_directories(dir_.path() / d);
    ::chmod(dir_.file("run").c_str(), 0700);
  }
  const TempDir& dir() const { return dir_; }
  std::string data() const { return dir_.file("data"); }
  // A session bus for the program (a private keyring's) instead of none.
  void UseBus(const std::string& address) { bus_ = address; }

  QProcessEnvironment Environment(const Display& display) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"XAUTHORITY", "WAYLAND_DISPLAY", "SESSION_MANAGER", "QT_QPA_PLATFORM"}) env.remove(v);
    auto q = [](const std::string& s) { return QString::fromStdString(s); };
    env.insert("HOME", q(dir_.path().string()));
    env.insert("XDG_DATA_HOME", q(dir_.file("data")));
    env.insert("XDG_CONFIG_HOME", q(dir_.file("config")));
    env.insert("XDG_CACHE_HOME", q(dir_.file("cache")));
    env.insert("XDG_RUNTIME_DIR", q(dir_.file("run")));
    env.insert("DBUS_SESSION_BUS_ADDRESS", q(bus_.empty() ? "unix:path=" + dir_.file("no-bus") : bus_));
    env.insert("DISPLAY", q(display.name()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    return env;
  }

 private:
  TempDir dir_;
  std::string bus_;
};

// One start of the program; its output goes to a file, so a chatty program
// never waits on a full pipe.
class Program {
 public:
  Program(const Home& home, const Display& display, const QStringList& args, bool demo, const std::string& logName)
      : log_(home.dir().file(logName)) {
    QProcessEnvironment env = home.Environment(display);
    if (demo) env.insert("OSTREL_DEMO", "1");
    else env.remove("OSTREL_DEMO");
    p_.setProcessEnvironment(env);
    p_.setWorkingDirectory(QString::fromStdString(home.dir().path().string()));
    p_.setProcessChannelMode(QProcess::MergedChannels);
    p_.setStandardOutputFile(QString::fromStdString(log_));
    p_.start(OSTREL_PROGRAM, args);
    EXPECT_TRUE(p_.waitForStarted(5000)) << OSTREL_PROGRAM;
  }
  ~Program() { Stop(p_); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool running() {
    if (p_.state() != QProcess::NotRunning) p_.waitForFinished(1);
    return p_.state() != QProcess::NotRunning;
  }
  bool WaitFinished(int ms) { return p_.state() == QProcess::NotRunning || p_.waitForFinished(ms); }
  int exitCode() const { return p_.exitCode(); }
  QProcess::ExitStatus exitStatus() const { return p_.exitStatus(); }
  qint64 pid() const { return p_.processId(); }
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string log_;
  QProcess p_;
};

}  // namespace ostrel::testing
