// Starts the application over a data folder and, once the list shows rows,
// commits each search of the whole-program benchmark as the search field's
// Enter does, printing "<name> <ms>" per search: from the commit to the end
// of the first paint of a list row showing its results, that is the end of
// the event that painted it, when the window's pixels are out (work queued
// behind that paint is not counted), and "<name>.page <ms>" to the list's
// page of those results (the rest is the UI's) and "<name>.cpu <ms>" the UI
// thread's CPU time over the same span. Between searches
// the search is cleared and the list painted again. Exits 2 when a search
// paints nothing within 60 s.
#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/app.h"
#include "app/mail/search_bar.h"
#include "../app_bench.h"
#include "maildir.h"
#include "ui/core/reactive.h"
#include "ui/window.h"

using namespace ostrel;

namespace {

using Clock = std::chrono::steady_clock;

struct Search {
  const char* name;
  std::string text;
  std::array<bool, 4> filters;
};

// Calls then(end) after the first paint of a row while the list's page is
// the one for query, end being the end of the event that painted it.
class RowPaint : public QObject {
 public:
  using Then = std::function<void(Clock::time_point)>;
  explicit RowPaint(app::App& a) : a_(a) {}
  void expect(std::string query, Then then) {
    query_ = std::move(query);
    then_ = std::move(then);
  }
  void expect(std::string query, std::function<void()> then) {
    expect(std::move(query), Then([fn = std::move(then)](Clock::time_point) { fn(); }));
  }
  // As expect, but at once when the list shows that page already.
  void shown(std::string query, std::function<void()> then) {
    app::PagePtr p = a_.mailList->list.page.Peek();
    if (p && p->key.View.Query == query) {
      QTimer::singleShot(0, std::move(then));
      return;
    }
    expect(std::move(query), std::move(then));
  }
  // The outermost event being delivered has ended.
  void eventDone() {
    if (!painted_) return;
    cpuAtEnd = bench::UIThreadCPU();
    QTimer::singleShot(0, [fn = std::move(painted_), at = Clock::now()] { fn(at); });
    painted_ = nullptr;
  }
  // The UI thread's CPU time when the painting event ended.
  double cpuAtEnd = 0;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (!then_ || e->type() != QEvent::Paint || !o->isWidgetType() || !o->objectName().startsWith("thread-"))
      return false;
    app::PagePtr p = a_.mailList->list.page.Peek();
    if (!p || p->key.View.Query != query_) return false;
    painted_ = std::move(then_);
    then_ = nullptr;
    return false;
  }

 private:
  app::App& a_;
  std::string query_;
  Then then_, painted_;
};

// Tells the watch when each outermost event's delivery ends.
class ProbeApp : public QApplication {
 public:
  using QApplication::QApplication;
  RowPaint* watch = nullptr;
  bool notify(QObject* o, QEvent* e) override {
    ++depth_;
    bool r = QApplication::notify(o, e);
    if (--depth_ == 0 && watch) watch->eventDone();
    return r;
  }

 private:
  int depth_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  ProbeApp qapp(argc, argv);
  QApplication::setApplicationName("Ostrel");
  ui::InstallQtDispatch();

  base::Logger quiet;
  quiet.SetOutput([](std::string_view) {});
  auto made = app::App::New(bench::BenchAppOptions(argv[1], &quiet));
  if (!made) return 1;
  std::unique_ptr<app::App> a = std::move(*made);
  if (auto accounts = a->Store()->Accounts())
    for (const auto& acc : *accounts) (void)a->Passwords()->Set(acc.ID, "clave");
  RowPaint watch(*a);
  qapp.installEventFilter(&watch);
  qapp.watch = &watch;

  const std::array<bool, 4> none{}, unread{true, false, false, false};
  const std::vector<Search> searches = {
      {"sender", std::string("from:") + bench::kSender, none},
      {"rare_word", bench::kRareWord, none},
      {"broad_word", bench::kBroadWord, none},
      {"phrase", std::string("\"") + bench::kPhrase + "\"", none},
      {"word_unread", bench::kFilteredWord, unread},
  };
  size_t next = 0;
  // When the list's page first holds the awaited query's results.
  std::string pageFor;
  Clock::time_point pageAt{};
  ui::Scope pages = ui::Scope::Root();
  pages.Run([&] {
    ui::Effect([&] {
      app::PagePtr p = a->mailList->list.page.Get();
      if (p && !pageFor.empty() && p->key.View.Query == pageFor) {
        pageAt = Clock::now();
        pageFor.clear();
      }
    });
  });
  std::function<void()> run;
  // The list of the previous step is painted: clear (with the next search's
  // quick filters on), then commit the next search.
  run = [&] {
    if (next == searches.size()) {
      QCoreApplication::exit(0);
      return;
    }
    const Search& s = searches[next];
    a->mailList->search.filters.Set(s.filters);
    a->mailList->search.query.Set("");
    a->searchBar->searchSubmitted();
    watch.shown(app::filteredQuery("", s.filters), [&] {
      // A pause, so the clearing's late work (excerpts, counts) is done.
      QTimer::singleShot(500, [&] {
        const Search& cur = searches[next];
        a->mailList->search.query.Set(cur.text);
        auto start = Clock::now();
        const double cpu = bench::UIThreadCPU();
        pageFor = app::filteredQuery(cur.text, cur.filters);
        watch.expect(pageFor, RowPaint::Then([&, start, cpu](Clock::time_point end) {
          double ms = std::chrono::duration<double, std::milli>(end - start).count();
          double page = std::chrono::duration<double, std::milli>(pageAt - start).count();
          const char* name = searches[next].name;
          std::printf("%s %.1f\n%s.page %.1f\n%s.cpu %.1f\n", name, ms, name, page, name, watch.cpuAtEnd - cpu);
          std::fflush(stdout);
          ++next;
          QTimer::singleShot(300, run);
        }));
        a->searchBar->searchSubmitted();
      });
    });
  };
  watch.expect("", [&] { QTimer::singleShot(1000, run); });
  QTimer::singleShot(0, &qapp, [&] { (void)a->Open(); });
  QTimer::singleShot(60000 + 5000 * static_cast<int>(searches.size()), &qapp, [] { QCoreApplication::exit(2); });
  int rc = qapp.exec();
  qapp.watch = nullptr;
  pages.Dispose();
  a->Close();
  a.reset();
  return rc;
}
