// How long the access log page takes to show page 1 and the last page of an
// access log of 1,000,000 lines (about 130 MB), made once in a temporary
// base directory: the page's creation (index the file, read and show page 1,
// painted), a Refresh (index again, show the page again) and LastPage; then
// searches of the whole file through the page, as the search dialog starts
// them: how long until the first page of results is shown, until the scan
// has ended, and the longest the window went without painting meanwhile
// (the page is repainted every 16 ms while the search runs). A program to
// run by hand, offscreen:
//
//   build/release/bench/logview_bench [lines] [runs]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "console/base/message_box.h"
#include "console/logview/log_pages.h"
#include "console/logview/log_search_dialog.h"
#include "console/logview/log_search_job.h"
#include "control/engine_control.h"

namespace {

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double elapsed_ms(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

// Shows the page and waits until it has been painted.
void paint(QWidget* page) {
  page->repaint();
  QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

  QTemporaryDir base(QDir::tempPath() + QStringLiteral("/bastivo-logview-bench-XXXXXX"));
  QDir(base.path()).mkpath(QStringLiteral("logfiles/access"));
  QDir(base.path()).mkpath(QStringLiteral("logfiles/attack"));
  {
    QFile config(base.path() + QStringLiteral("/config.xml"));
    if (!config.open(QIODevice::WriteOnly)) return 1;
    config.write("<site name=\"bench\"><log><file type=\"access\" name=\" \" enable=\"1\"/></log></site>\n");
  }
  const QString log_path = base.path() + QStringLiteral("/logfiles/access/ac261217_090503.log");
  FILE* f = std::fopen(log_path.toLocal8Bit().constData(), "w");
  if (f == nullptr) return 1;
  long long bytes = 0;
  for (long i = 0; i < lines; ++i) {
    bytes += std::fprintf(f,
                          "192.168.%ld.%ld - - [17/Dec/2026 %02ld:%02ld:%02ld ] \"GET "
                          "/shop/catalogue/item-%07ld.html?ref=home&sort=price_asc&page=%ld HTTP/1.1 \" 200\n",
                          (i >> 8) & 255, i & 255, (i / 3600) % 24, (i / 60) % 60, i % 60, i, i % 97);
  }
  std::fclose(f);
  QDir::setCurrent(base.path());
  bastivo::engine_initialize(base.path().toLocal8Bit().constData());

  std::vector<double> create, refresh, last;
  std::size_t shown_first = 0, shown_last = 0, records = 0;
  for (int run = 0; run < runs; ++run) {
    QElapsedTimer timer;
    timer.start();
    bastivo::CAccessLogPage page;
    page.resize(1280, 800);
    page.show();
    paint(&page);
    create.push_back(elapsed_ms(timer));
    QTableView* view = page.findChild<QTableView*>(QStringLiteral("log_view"));
    shown_first = static_cast<std::size_t>(view->model()->rowCount());

    timer.restart();
    page.Refresh();
    paint(&page);
    refresh.push_back(elapsed_ms(timer));

    timer.restart();
    page.LastPage();
    paint(&page);
    last.push_back(elapsed_ms(timer));
    shown_last = static_cast<std::size_t>(view->model()->rowCount());
    records = page.RecordCount();
  }

  // Searches as the dialog starts them: the fields a test of the dialog
  // would type, OK, then the page on its own.
  struct SearchCase {
    const char* what;
    std::function<void(bastivo::CLogSearchDialog&)> fill;
  };
  const SearchCase searches[] = {
      {"address 192.168.3.0/24 (4,096 records)",
       [](bastivo::CLogSearchDialog& d) { d.AddressEdit()->setText(QStringLiteral("192.168.3.0/24")); }},
      {"URL contains \"ITEM-09\" (100,000 records)",
       [](bastivo::CLogSearchDialog& d) { d.TextEdit()->setText(QStringLiteral("ITEM-09")); }},
      {"every record, status 2xx (1,000,000)",
       [](bastivo::CLogSearchDialog& d) { d.StatusEdit()->setText(QStringLiteral("2xx")); }},
  };
  struct SearchTimes {
    std::vector<double> first_page, whole, longest_gap;
    std::size_t found = 0;
  };
  std::vector<SearchTimes> search_times(std::size(searches));
  bastivo::CAccessLogPage page;
  page.resize(1280, 800);
  page.show();
  paint(&page);
  QTableView* view = page.findChild<QTableView*>(QStringLiteral("log_view"));
  for (int run = 0; run < runs; ++run) {
    for (std::size_t c = 0; c < std::size(searches); ++c) {
      bastivo::MessageBoxes::SetDialogHandler([&](QDialog* dialog) {
        auto* search = qobject_cast<bastivo::CLogSearchDialog*>(dialog);
        if (!search) return int(QDialog::Rejected);
        // The dialog opens with the last search's conditions.
        for (QLineEdit* edit : {search->AddressEdit(), search->StatusEdit(), search->TextEdit()}) edit->clear();
        searches[c].fill(*search);
        search->OkButton()->click();
        return search->result();
      });
      QElapsedTimer timer;
      timer.start();
      double first_page = -1;
      double longest_gap = 0;
      double last_tick = 0;
      QTimer frames;
      QObject::connect(&frames, &QTimer::timeout, [&] {
        page.repaint();
        const double now = elapsed_ms(timer);
        longest_gap = std::max(longest_gap, now - last_tick);
        last_tick = now;
      });
      frames.start(16);
      page.Search();
      bastivo::CLogSearchJob* job = page.SearchJob();
      while (job->IsRunning()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (first_page < 0 && view->model()->rowCount() >= page.ItemsPerPage()) first_page = elapsed_ms(timer);
      }
      QApplication::processEvents();
      const double whole = elapsed_ms(timer);
      longest_gap = std::max(longest_gap, whole - last_tick);
      if (first_page < 0) first_page = whole;
      frames.stop();
      search_times[c].first_page.push_back(first_page);
      search_times[c].whole.push_back(whole);
      search_times[c].longest_gap.push_back(longest_gap);
      search_times[c].found = page.RecordCount();
      page.EndSearch();
    }
  }
  bastivo::MessageBoxes::SetDialogHandler({});
  bastivo::engine_quit();

  std::printf("access log: %zu records, %.1f MB; %d runs, median\n", records, static_cast<double>(bytes) / 1e6, runs);
  std::printf("  page 1 on creation (index + read + paint): %8.1f ms  (%zu rows)\n", median(create), shown_first);
  std::printf("  Refresh, page 1 again:                     %8.1f ms\n", median(refresh));
  std::printf("  LastPage (read + paint):                   %8.3f ms  (%zu rows)\n", median(last), shown_last);
  for (std::size_t c = 0; c < std::size(searches); ++c) {
    const SearchTimes& t = search_times[c];
    std::printf("  search, %s: found %zu\n", searches[c].what, t.found);
    std::printf("    first page of results shown: %8.1f ms (max %.1f)\n", median(t.first_page),
                *std::max_element(t.first_page.begin(), t.first_page.end()));
    std::printf("    whole scan ended:            %8.1f ms (max %.1f)\n", median(t.whole),
                *std::max_element(t.whole.begin(), t.whole.end()));
    std::printf("    longest time without paint:  %8.1f ms (max %.1f)\n", median(t.longest_gap),
                *std::max_element(t.longest_gap.begin(), t.longest_gap.end()));
  }
  return 0;
}
