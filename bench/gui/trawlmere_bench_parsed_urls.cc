// "Refresh" of the Discovered URLs page through the real window. A
// temporary home is filled with N stored pages of 40 KB each; the window is
// shown on its second tab and its Refresh button clicked. For each N and
// page size it prints the median of several clicks:
//   slot   the click itself: count, page list, query and rows built;
//   total  from the click to the end of the table's last paint, once the
//          previous rows' check boxes are deleted and nothing is painted
//          for a while after it.
// It also times the listing statement alone, through the covering index and
// with the index bypassed (the plan the table had without it).
//
// Run it on a real X server and offscreen:
//   Xvfb :N -screen 0 1280x1024x24 &   (N: a display number of your own)
//   DISPLAY=:N build/bench/gui/trawlmere-bench-parsed-urls
//   QT_QPA_PLATFORM=offscreen build/bench/gui/trawlmere-bench-parsed-urls
// Options: --pages 1000,50000  --sizes 1000,10000  --clicks 5
// A listing of 1000 rows right after one of 10000 is slower (the allocator
// is left with 10000 rows' freed memory): give one N per run for figures of
// a window that listed no more than that N's pages.
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <functional>

#include <unistd.h>

#include "trawlmere_common.h"
#include "trawlmere_gui.h"
#include "trawlmere_names.h"

namespace {

constexpr int PAGE_BYTES = 40 * 1000;
constexpr qint64 PAINT_TIMEOUT_MS = 60000;
constexpr double QUIET_MS = 300;

QTextStream &out()
{
  static QTextStream stream(stdout);
  return stream;
}

QList<int> numbers(const QStringList &arguments, const QString &option, const QList<int> &fallback)
{
  const int at = arguments.indexOf(option);

  if (at < 0 || at + 1 >= arguments.size())
    return fallback;

  QList<int> list;

  for (const QString &text : arguments.at(at + 1).split(QLatin1Char(',')))
    list << text.toInt();

  return list;
}

double median(QList<double> values)
{
  std::sort(values.begin(), values.end());
  return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// Runs body on a connection of the benchmark's own to the parsed pages file.
void onParsedUrls(const std::function<void(QSqlQuery &)> &body)
{
  const QString name = QStringLiteral("bench_parsed_urls");
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);

    db.setDatabaseName(trawlmere_common::homePath() + QLatin1Char('/') +
                       trawlmere_names::PARSED_URLS_FILE);

    if (!db.open())
      qFatal("cannot open the parsed pages file");

    QSqlQuery query(db);

    body(query);
  }
  QSqlDatabase::removeDatabase(name);
}

// Adds pages from..to-1 of 40 KB each in one transaction, one second apart,
// as the kernel stores them.
void fill(int from, int to)
{
  QByteArray content(PAGE_BYTES, 'x');

  for (int i = 0; i < content.size(); i++)
    content[i] = char(QRandomGenerator::global()->bounded(32, 127));

  onParsedUrls([&](QSqlQuery &query) {
    query.exec(QStringLiteral("BEGIN"));
    query.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO trawlmere_parsed_urls(content, description, time_inserted, title, "
        "url)VALUES(?, ?, ?, ?, ?)"));

    for (int i = from; i < to; i++) {
      const QByteArray number = QByteArray::number(i);

      content.replace(0, number.size(), number);
      query.addBindValue(content);
      query.addBindValue(QStringLiteral("Description of page %1").arg(i));
      query.addBindValue(1500000000 + i);
      query.addBindValue(QStringLiteral("Title of page number %1").arg(i));
      query.addBindValue(QByteArray("http://bench.example/section-") + QByteArray::number(i % 97) +
                         "/page-" + number + ".html");

      if (!query.exec())
        qFatal("cannot store page %d", i);
    }

    query.exec(QStringLiteral("COMMIT"));
  });
}

// Milliseconds of the listing statement for one page of 1000, without the
// connection's cost; bypassing the index when indexed is false.
double statementMs(bool indexed)
{
  QList<double> runs;

  onParsedUrls([&](QSqlQuery &query) {
    query.setForwardOnly(true);

    for (int run = 0; run < 5; run++) {
      QElapsedTimer timer;

      timer.start();
      query.exec(QStringLiteral("SELECT title, url FROM trawlmere_parsed_urls %1 ORDER BY "
                                "time_inserted DESC LIMIT 1000 OFFSET 0")
                     .arg(indexed ? QString() : QStringLiteral("NOT INDEXED")));

      while (query.next())
        ;

      runs << timer.nsecsElapsed() / 1e6;
    }
  });
  return median(runs);
}

// Milliseconds of the count that every Refresh makes.
double countMs()
{
  QList<double> runs;

  for (int run = 0; run < 5; run++) {
    QElapsedTimer timer;

    timer.start();
    trawlmere_common::parsedUrlsCount();
    runs << timer.nsecsElapsed() / 1e6;
  }

  return median(runs);
}

// Times the paints of the table's viewport: when each one has been handled.
class paint_watch : public QObject
{
 public:
  QElapsedTimer *clock = nullptr;
  double lastPaintDoneMs = 0;

  bool eventFilter(QObject *watched, QEvent *event) override
  {
    // A zero timer fires once the paint has been handled.
    if (event->type() == QEvent::Paint && clock)
      QTimer::singleShot(0, this, [this]() { lastPaintDoneMs = clock->nsecsElapsed() / 1e6; });

    return QObject::eventFilter(watched, event);
  }
};

struct click_times
{
  double slotMs;
  double totalMs;
};

// Clicks Refresh from the event loop, as a user's click arrives, and lets
// the loop run until the previous rows' check boxes are deleted and the
// table has not been painted again for QUIET_MS: the total is the end of
// the last paint.
click_times clickRefresh(QPushButton *refresh, QTableWidget *table, paint_watch *watch)
{
  QEventLoop loop;
  QElapsedTimer clock;
  QTimer check;
  click_times times{0, 0};
  QPointer<QWidget> previous = table->cellWidget(table->rowCount() - 1, 0);

  watch->clock = &clock;
  watch->lastPaintDoneMs = 0;
  QTimer::singleShot(0, &loop, [&]() {
    clock.start();
    refresh->click();
    times.slotMs = clock.nsecsElapsed() / 1e6;
  });
  QObject::connect(&check, &QTimer::timeout, &loop, [&]() {
    const double now = clock.isValid() ? clock.nsecsElapsed() / 1e6 : 0;

    if (watch->lastPaintDoneMs > 0 && previous.isNull() && now - watch->lastPaintDoneMs > QUIET_MS)
      loop.quit();
    else if (now > PAINT_TIMEOUT_MS)
      qFatal("the table was not painted within %lld ms", PAINT_TIMEOUT_MS);
  });
  check.start(20);
  loop.exec();
  watch->clock = nullptr;
  times.totalMs = watch->lastPaintDoneMs;
  return times;
}

void run(const QStringList &arguments)
{
  const QList<int> pageCounts = numbers(arguments, QStringLiteral("--pages"), {1000, 50000});
  const QList<int> pageSizes = numbers(arguments, QStringLiteral("--sizes"), {1000, 10000});
  const int clicks = qMax(1, numbers(arguments, QStringLiteral("--clicks"), {5}).value(0));

  QFile loadavg(QStringLiteral("/proc/loadavg"));

  loadavg.open(QIODevice::ReadOnly);
  out() << "platform " << QGuiApplication::platformName() << ", " << QThread::idealThreadCount()
        << " cores, load average " << loadavg.readAll().trimmed() << "\n";

  trawlmere_common::createDatabases();

  auto gui = new trawlmere_gui();
  // The broken links window has a page_limit box too: look in the main form.
  QWidget *form = gui->centralWidget();
  auto tabs = form->findChild<QTabWidget *>(QStringLiteral("tab_widget"));
  auto refresh = form->findChild<QPushButton *>(QStringLiteral("list_parsed_urls"));
  auto limit = form->findChild<QComboBox *>(QStringLiteral("page_limit"));
  auto table = form->findChild<QTableWidget *>(QStringLiteral("parsed_urls"));

  if (!tabs || !refresh || !limit || !table)
    qFatal("the window lacks a widget of the Discovered URLs page");

  paint_watch watch;

  table->viewport()->installEventFilter(&watch);
  tabs->setCurrentIndex(1);
  QCoreApplication::processEvents();

  out() << "pages\tpage size\trows\tslot ms\ttotal ms\tcount ms\tstatement ms (index)\t"
           "statement ms (no index)\n";

  int stored = 0;

  for (const int pages : pageCounts) {
    QElapsedTimer filling;

    filling.start();
    fill(stored, pages);
    stored = qMax(stored, pages);

    // The file's pages reach the disk before anything is timed.
    ::sync();
    out() << "# " << pages << " pages stored (" << filling.elapsed() << " ms to fill)\n";
    out().flush();

    const double count = countMs();
    const double indexed = statementMs(true);
    const double bypassed = statementMs(false);

    for (const int size : pageSizes) {
      limit->setCurrentText(QString::number(size));

      // The first click is not counted; the measured ones replace a full
      // page, as a user's second Refresh does.
      clickRefresh(refresh, table, &watch);

      QList<double> slotMs;
      QList<double> totalMs;

      for (int i = 0; i < clicks; i++) {
        const click_times times = clickRefresh(refresh, table, &watch);

        slotMs << times.slotMs;
        totalMs << times.totalMs;
      }

      out() << pages << "\t" << size << "\t" << table->rowCount() << "\t"
            << QString::number(median(slotMs), 'f', 1) << "\t"
            << QString::number(median(totalMs), 'f', 1) << "\t" << QString::number(count, 'f', 2)
            << "\t" << QString::number(indexed, 'f', 2) << "\t" << QString::number(bypassed, 'f', 1)
            << "\n";
      out().flush();
    }
  }

  gui->hide();
}

}  // namespace

int main(int argc, char *argv[])
{
  QApplication::setStyle(QStringLiteral("fusion"));

  QApplication application(argc, argv);

  Q_INIT_RESOURCE(icons);
  Q_INIT_RESOURCE(images);

  QTemporaryDir home;

  if (!home.isValid())
    qFatal("no temporary directory");

  qputenv("TRAWLMERE_HOME", home.path().toUtf8());
  trawlmere_common::setUpApplication();

  const QStringList arguments = application.arguments();

  QTimer::singleShot(0, &application, [&arguments]() {
    run(arguments);
    QCoreApplication::quit();
  });
  return application.exec();
}
