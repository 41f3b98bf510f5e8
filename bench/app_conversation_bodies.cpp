// Opening a conversation of four unread messages in the main window, every
// card open, over a store of 3,000 messages whose raw mail is in the
// message cache: from selecting its row to the first paint of each body in
// its real web view (the body's area showing the page's text), the UI's own
// event loop running. Every repetition opens a conversation not opened
// before, after two seconds with the one before open as a person reads it;
// the first one (the web engine's start) is run before the timed ones. The
// account points at a closed loopback port, so no sync competes.
//
// A body counts as painted when its view, at the height its page reported,
// paints the page's text. Counters (milliseconds from the selection, the
// slowest body unless said): built_ms the cards drawn, web_ms the page
// handed to its view, sized_ms the view at its reported height, ink_ms the
// first text painted (at whatever height), first_ms the first body painted;
// the time itself is the last body painted. ui_cpu_ms: the UI thread's CPU
// time from the selection to the last body painted (the engine's browser
// side runs on that thread too); paints: the widgets painted meanwhile, one
// count each time. web_procs and web_pss_MB: the web engine's processes
// and their proportional memory, the conversation read.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/reader/bodies.h"
#include "app/shell/app.h"
#include "app_bench.h"
#include "base/io.h"
#include "mime/build.h"
#include "mime/parse.h"
#include "store/store.h"
#include "ui/core/dispatch.h"
#include "ui/testing/harness.h"
#include "ui/webview/qt.h"

namespace {

using namespace ostrel;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 3000;
constexpr int kPerConversation = 4;
constexpr int kWarm = 1;  // conversations opened before the timed ones

// The processes of the web views (the engine's, below this one) and their
// proportional resident memory in MB.
std::pair<int, double> webMemory() {
  std::map<pid_t, pid_t> parent;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    pid_t p = std::atoi(e.path().filename().c_str());
    if (p <= 0) continue;
    std::ifstream st(e.path() / "stat");
    std::string line;
    std::getline(st, line);
    size_t close = line.rfind(')');
    if (close == std::string::npos || close + 4 > line.size()) continue;
    parent[p] = std::atoi(line.c_str() + close + 4);  // after ") S "
  }
  std::vector<pid_t> below{getpid()};
  for (size_t i = 0; i < below.size(); ++i)
    for (const auto& [p, pp] : parent)
      if (pp == below[i]) below.push_back(p);
  double kb = 0;
  for (size_t i = 1; i < below.size(); ++i) {
    std::ifstream f("/proc/" + std::to_string(below[i]) + "/smaps_rollup");
    for (std::string line; std::getline(f, line);)
      if (line.rfind("Pss:", 0) == 0) kb += std::atof(line.c_str() + 4);
  }
  return {static_cast<int>(below.size()) - 1, kb / 1024};
}

double load() {
  double l = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1) l = 0;
    std::fclose(f);
  }
  return l;
}

// The mail of message at of conversation conv: an HTML reply quoting the one
// before, or a plain one, as a person writes them.
mime::Outgoing mail(const store::Message& m, int conv, int at) {
  mime::Outgoing o;
  o.From = {m.From.Name, m.From.Email};
  o.To = {{"", "me@example.com"}};
  o.Subject = m.Subject;
  o.Date = m.Date;
  o.MessageID = m.MessageID.substr(1, m.MessageID.size() - 2);
  std::string para = "Hola, te escribo por lo del proyecto " + std::to_string(conv) +
                     ". He revisado el presupuesto y las fechas de entrega; la partida de mobiliario sube un poco "
                     "y la de iluminación baja. ¿Lo vemos el jueves con el resto del equipo?";
  if (at % 2 == 0) {
    o.HTML = "<div><p>" + para + "</p><ul><li>Mesas: 4.200 €</li><li>Sillas: 2.950 €</li></ul>"
             "<p>Un saludo,<br>" + m.From.Name + "</p>";
    if (at > 0) o.HTML += "<div>El lunes, Ana escribió:</div><blockquote><p>" + para + "</p></blockquote>";
    o.HTML += "</div>";
  } else {
    o.Text = para + "\n\nUn saludo,\n" + m.From.Name + "\n";
    if (at > 0) o.Text += "\nEl lunes, Ana escribió:\n> " + para + "\n";
  }
  return o;
}

struct Body {
  double web = -1, sized = -1, ink = -1, painted = -1;
};

// Notes which watched widgets painted (themselves or a widget inside them)
// since the last look, so that only bodies whose view painted are grabbed: a
// grab is a millisecond or two of the UI thread.
class Paints : public QObject {
 public:
  Paints() { qApp->installEventFilter(this); }
  ~Paints() override { qApp->removeEventFilter(this); }
  // Whether w painted since the last call for it; watches it from now on.
  bool take(QWidget* w) {
    auto [it, added] = watched_.try_emplace(w, false);
    bool p = it->second;
    it->second = false;
    return p;
  }
  void clear() {
    watched_.clear();
    count_ = 0;
  }
  // Paint events of any widget since clear, grabs left out.
  int count() const { return count_; }
  // Whether w shows ink: some of the page's text is on screen.
  bool inked(QWidget* w) {
    if (!w || !w->isVisible() || w->width() <= 0 || w->height() <= 0) return false;
    // The grab paints the widget again, which is not the page painting.
    grabbing_ = true;
    QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    grabbing_ = false;
    const int width = img.width();
    for (int y = 0; y < img.height(); y += 2) {
      const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
      for (int x = 0; x < width; ++x)
        if (qGray(row[x]) < 96) return true;
    }
    return false;
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (grabbing_ || e->type() != QEvent::Paint || !o->isWidgetType()) return false;
    ++count_;
    if (watched_.empty()) return false;
    for (auto* w = static_cast<QWidget*>(o); w; w = w->parentWidget()) {
      if (auto it = watched_.find(w); it != watched_.end()) {
        it->second = true;
        break;
      }
    }
    return false;
  }

 private:
  std::map<QWidget*, bool> watched_;
  bool grabbing_ = false;
  int count_ = 0;
};

// Runs the UI's own event loop, as the window does, calling look every
// 2 ms until it returns true or limit passes; false when it did not.
bool runUntil(Clock::time_point limit, const std::function<bool()>& look) {
  QEventLoop loop;
  QTimer poll;
  bool done = false;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (look()) {
      done = true;
      loop.quit();
    } else if (Clock::now() > limit) {
      loop.quit();
    }
  });
  poll.start(2);
  loop.exec();
  return done;
}

struct World : bench::BenchApp {
  std::vector<int64_t> threads;  // conversations of four, newest first
  size_t next = 0;
  std::unique_ptr<Paints> paints;

  World() : BenchApp("bodies") {
    fill();
    Start();
    paints = std::make_unique<Paints>();
    // Tall enough for the four open cards.
    Show(QSize(1280, 1400));
  }

  void fill() {
    bench::BenchMail m;
    m.messages = kMessages;
    m.folders.push_back({"INBOX", "inbox"});
    m.folder = [](std::mt19937&) -> size_t { return 0; };
    m.fill = [](store::Message& msg, int i, std::mt19937&) {
      int conv = i / kPerConversation, at = i % kPerConversation;
      msg.MessageID = "<b" + std::to_string(conv) + "." + std::to_string(at) + "@bench.example>";
      if (at > 0) {
        std::string parent = "<b" + std::to_string(conv) + "." + std::to_string(at - 1) + "@bench.example>";
        msg.InReplyTo = parent;
        msg.References = {parent};
      }
      msg.Seen = false;  // every card opens
      msg.BodyFetched = true;
      msg.Subject = (at ? "Re: Presupuesto " : "Presupuesto ") + std::to_string(conv);
      msg.Snippet = "Hola, te escribo por lo del proyecto " + std::to_string(conv);
    };
    std::vector<store::Body> stored;
    m.added = [this, &stored](const std::vector<store::Message>& batch) {
      for (const auto& x : batch) {
        auto dot = x.MessageID.find('.');
        int conv = std::stoi(x.MessageID.substr(2, dot - 2)), at = x.MessageID[dot + 1] - '0';
        // The message cache's file, where the engine reads a stored message.
        auto path = std::filesystem::path(dir) / "cache" / std::to_string(x.AccountID) /
                    std::to_string(x.FolderID) / std::to_string(x.UIDValidity) / (std::to_string(x.UID) + ".eml");
        std::filesystem::create_directories(path.parent_path());
        base::StringWriter w;
        if (!mime::Build(w, mail(x, conv, at))) std::abort();
        std::ofstream(path, std::ios::binary) << w.Str();
        auto parsed = mime::Parse(w.Str());
        if (!parsed) std::abort();
        store::Body body;
        body.MessageID = x.ID;
        body.Text = parsed->Text;
        body.HTML = parsed->HTML;
        body.Parts = parsed->Parts;
        stored.push_back(std::move(body));
        if (at == kPerConversation - 1) threads.push_back(x.ThreadID);
      }
    };
    bench::BuildBenchStore(dir + "/mail.db", m);
    // Stored as the sync stores recent mail, so no body is stored again on opening.
    auto st = store::Store::Open(dir + "/mail.db");
    if (!st || !(*st)->SaveBodies(stored) || !(*st)->Close()) std::abort();
    std::reverse(threads.begin(), threads.end());
  }

  // Two seconds with the conversation open, as a person reads it.
  void read() {
    runUntil(Clock::now() + std::chrono::seconds(2), [] { return false; });
  }

  // Opens the next conversation and waits for its bodies to paint; false
  // when they did not within 20 s.
  bool open(std::vector<Body>* out, double* built, double* cpu, int* paintCount) {
    int64_t t = threads[next++ % threads.size()];
    auto start = Clock::now();
    const double cpuStart = bench::UIThreadCPU();
    auto ms = [&](Clock::time_point at) { return std::chrono::duration<double, std::milli>(at - start).count(); };
    app->mailList->list.selection.Assign({app::threadKey(t)});
    std::map<int64_t, Body> bodies;
    *built = -1;
    paints->clear();
    return runUntil(start + std::chrono::seconds(20), [&] {
      const auto& msgs = app->reader.messages.Peek();
      if (app->reader.thread.Peek() != t || msgs.size() != kPerConversation) return false;
      if (*built < 0) *built = ms(Clock::now());
      const app::BodyMap& live = app->reader.bodies.Peek();
      size_t done = 0;
      for (const auto& m : msgs) {
        Body& b = bodies[m.ID];
        auto it = live.find(m.ID);
        ui::WebViewPtr web = it != live.end() && it->second ? it->second->web.Peek() : nullptr;
        if (!web) continue;
        auto now = Clock::now();
        if (b.web < 0) b.web = ms(now);
        QWidget* w = web->Widget();
        float hgt = it->second->height.Peek();
        bool sized = hgt != 0 && hgt != 120 && w && w->height() == static_cast<int>(hgt);
        if (b.sized < 0 && sized) b.sized = ms(now);
        if (b.painted < 0 && paints->take(w) && paints->inked(w)) {
          if (b.ink < 0) b.ink = ms(now);
          // Painted at the height the page reported: the card is done.
          if (sized) b.painted = ms(now);
        }
        if (b.painted >= 0) ++done;
      }
      if (done < kPerConversation) return false;
      *cpu = bench::UIThreadCPU() - cpuStart;
      *paintCount = paints->count();
      out->clear();
      for (const auto& m : msgs) out->push_back(bodies[m.ID]);
      return true;
    });
  }
};

World& world() {
  static World* w = new World();  // left to the process's end: Qt outlives no static
  static bench::RemovedAtExit folder{w->dir};
  return *w;
}

void BM_OpenConversationBodies(benchmark::State& state) {
  World& w = world();
  static bool warmed = false;
  std::vector<Body> bodies;
  double built = 0, cpu = 0;
  int paintCount = 0;
  if (!warmed) {
    warmed = true;
    for (int i = 0; i < kWarm; ++i) {
      if (!w.open(&bodies, &built, &cpu, &paintCount)) {
        state.SkipWithError("the first conversation's bodies were not painted");
        return;
      }
      w.read();
    }
  }
  for (auto _ : state) {
    if (!w.open(&bodies, &built, &cpu, &paintCount)) {
      state.SkipWithError("the bodies were not painted");
      return;
    }
    double web = 0, sized = 0, ink = 0, first = 1e9, last = 0;
    for (const Body& b : bodies) {
      web = std::max(web, b.web);
      sized = std::max(sized, b.sized);
      ink = std::max(ink, b.ink);
      first = std::min(first, b.painted);
      last = std::max(last, b.painted);
    }
    state.SetIterationTime(last / 1000);
    state.counters["built_ms"] = built;
    state.counters["web_ms"] = web;
    state.counters["sized_ms"] = sized;
    state.counters["ink_ms"] = ink;
    state.counters["first_ms"] = first;
    state.counters["ui_cpu_ms"] = cpu;
    state.counters["paints"] = paintCount;
    state.counters["load"] = load();
    w.read();
    auto [procs, mb] = webMemory();
    state.counters["web_procs"] = procs;
    state.counters["web_pss_MB"] = mb;
  }
}

}  // namespace

BENCHMARK(BM_OpenConversationBodies)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// The page scheme is registered before the application object exists.
int main(int argc, char** argv) {
  if (auto st = ostrel::ui::PrepareWebViews(); !st) {
    std::fprintf(stderr, "%s\n", st.error().Text().c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
