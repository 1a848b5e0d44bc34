// Time from a click on "Refresh" of the broken links window to a filled,
// painted table, on 100,000 stored broken links at 2500 a page, and the
// parts of that time: the two statements alone, one listing, one paint.
// Works in a fresh temporary home directory. Run it with the window shown
// (Xvfb: DISPLAY set, QT_QPA_PLATFORM unset); offscreen paints nothing real.

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <algorithm>
#include <functional>

#include "trawlmere_common.h"
#include "trawlmere_gui.h"
#include "trawlmere_names.h"

using trawlmere_names::BROKEN_URLS_FILE;

namespace {

constexpr int ROWS = 100000;
constexpr int SEARCH_URLS = 50;  // parents: every broken link has its search URL as parent
constexpr int RUNS = 15;

// Runs body on a connection of the benchmark's own to the broken URL file.
void onBrokenUrls(const std::function<void(QSqlDatabase &)> &body)
{
  const QString name = QStringLiteral("bench_broken_links");
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);

    db.setDatabaseName(trawlmere_common::homePath() + QLatin1Char('/') + BROKEN_URLS_FILE);

    if (!db.open())
      qFatal("cannot open %s", BROKEN_URLS_FILE.latin1());

    body(db);
  }
  QSqlDatabase::removeDatabase(name);
}

// Stores the rows as the kernel writes them (URLs as encoded bytes), in one
// transaction.
void fill()
{
  onBrokenUrls([](QSqlDatabase &db) {
    db.transaction();

    QSqlQuery query(db);

    query.prepare(
        QStringLiteral("INSERT INTO trawlmere_broken_urls(error_string, url, url_hash, url_parent) "
                       "VALUES(?, ?, ?, ?)"));

    for (int i = 0; i < ROWS; i++) {
      const int site = (i * 7919) % SEARCH_URLS;
      const QByteArray url = QStringLiteral("http://site%1.example/path/%2/page.html?ref=%3")
                                 .arg(site)
                                 .arg(i)
                                 .arg(i % 97)
                                 .toLatin1();

      query.addBindValue(QStringLiteral("Error transferring %1 - server replied: Not Found")
                             .arg(QString::fromLatin1(url)));
      query.addBindValue(url);
      query.addBindValue(
          QString::fromLatin1(QCryptographicHash::hash(url, QCryptographicHash::Sha3_512).toHex()));
      query.addBindValue(QStringLiteral("http://site%1.example/").arg(site).toLatin1());

      if (!query.exec())
        qFatal("cannot fill %s", BROKEN_URLS_FILE.latin1());
    }

    db.commit();
  });
}

// Runs op RUNS times and prints the median, the fastest and the slowest.
void measure(const QString &name, const std::function<void()> &op)
{
  QList<double> times;

  for (int i = 0; i < RUNS; i++) {
    QElapsedTimer timer;

    timer.start();
    op();
    times << timer.nsecsElapsed() / 1e6;
  }

  std::sort(times.begin(), times.end());
  QTextStream(stdout) << QStringLiteral("%1: median %2 ms, min %3 ms, max %4 ms\n")
                             .arg(name, -44)
                             .arg(times.at(times.size() / 2), 0, 'f', 1)
                             .arg(times.first(), 0, 'f', 1)
                             .arg(times.last(), 0, 'f', 1);
}

// Delivers what is pending, the paint of the table included.
void drain()
{
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char *argv[])
{
  QTemporaryDir home;

  qputenv("TRAWLMERE_HOME", home.path().toUtf8());
  QApplication::setStyle(QStringLiteral("fusion"));

  QApplication application(argc, argv);

  Q_INIT_RESOURCE(icons);
  Q_INIT_RESOURCE(images);
  trawlmere_common::setUpApplication();
  trawlmere_common::createDatabases();

  QElapsedTimer filling;

  filling.start();
  fill();
  QTextStream(stdout) << QStringLiteral("platform %1, %2 broken links stored in %3 ms\n")
                             .arg(QGuiApplication::platformName())
                             .arg(ROWS)
                             .arg(filling.elapsed());

  trawlmere_gui gui;
  auto window = gui.findChild<QMainWindow *>(QStringLiteral("trawlmere_broken_links"));
  auto limit = window->findChild<QComboBox *>(QStringLiteral("page_limit"));
  auto page = window->findChild<QComboBox *>(QStringLiteral("page"));
  auto refresh = window->findChild<QPushButton *>(QStringLiteral("refresh"));
  auto table = window->findChild<QTableWidget *>(QStringLiteral("table"));

  gui.findChild<QAction *>(QStringLiteral("action_Broken_Links"))->trigger();
  drain();
  if (!QTest::qWaitForWindowExposed(window))
    qFatal("the window was not shown");
  limit->setCurrentText(QStringLiteral("2500"));

  measure(QStringLiteral("Refresh click to painted table"), [&]() {
    QTest::mouseClick(refresh, Qt::LeftButton);
    drain();
  });

  if (table->rowCount() != 2500 || page->count() != ROWS / 2500 + 1)
    qFatal("unexpected table: %d rows, %d pages", table->rowCount(), page->count());

  measure(QStringLiteral("  Refresh click, slot only"),
          [&]() { QTest::mouseClick(refresh, Qt::LeftButton); });
  measure(QStringLiteral("  one listing (pages 2 and 1 in turn)"),
          [page]() { page->setCurrentIndex(1 - page->currentIndex()); });
  measure(QStringLiteral("  paint of the window"), [&]() { window->repaint(); });

  onBrokenUrls([](QSqlDatabase &db) {
    measure(QStringLiteral("  count statement alone"), [&db]() {
      QSqlQuery query(db);

      query.setForwardOnly(true);
      query.exec(QStringLiteral("SELECT COUNT(*) FROM trawlmere_broken_urls"));
      query.next();
    });
    measure(QStringLiteral("  listing statement alone, values as text"), [&db]() {
      QSqlQuery query(db);

      query.setForwardOnly(true);
      query.exec(
          QStringLiteral("SELECT url_parent, url, error_string, url_hash FROM "
                         "trawlmere_broken_urls ORDER BY url_parent LIMIT 2500 OFFSET 0"));

      while (query.next())
        for (int column = 0; column < 4; column++)
          query.value(column).toString();
    });
  });

  return 0;
}
