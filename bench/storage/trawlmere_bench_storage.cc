// Operations per second of the storage calls that bound the kernel's crawl
// rate. Works in a fresh temporary home directory (or the directory given
// as the first argument) and prints one line per measurement.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>
#include <QVariant>

#include <functional>

#include "trawlmere_common.h"
#include "trawlmere_names.h"

namespace {

constexpr qint64 MIN_MS = 3000;  // each measurement runs at least this long...
constexpr int MIN_CALLS = 20;    // ...and at least this many calls

// Calls op(i) with i = 0, 1, ... until both minimums are reached and prints
// the rate.
void measure(const QString &name, const std::function<void(int)> &op)
{
  QElapsedTimer timer;
  timer.start();
  int calls = 0;
  while (calls < MIN_CALLS || timer.elapsed() < MIN_MS)
    op(calls++);
  const double seconds = timer.nsecsElapsed() / 1e9;
  QTextStream(stdout) << QStringLiteral("%1: %2 calls in %3 s, %4 per second\n")
                             .arg(name)
                             .arg(calls)
                             .arg(seconds, 0, 'f', 2)
                             .arg(calls / seconds, 0, 'f', 1);
}

// Fills a table through one connection of the benchmark's own, in one
// transaction, so that setting up 100,000 rows takes seconds.
void fill(const QString &file, const QString &statement, int rows,
          const std::function<QVariantList(int)> &values)
{
  const QString name = QStringLiteral("bench_fill");
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(trawlmere_common::homePath() + QLatin1Char('/') + file);
    if (!db.open())
      qFatal("cannot open %s", qPrintable(file));
    db.transaction();
    QSqlQuery query(db);
    query.prepare(statement);
    for (int i = 0; i < rows; i++) {
      for (const QVariant &value : values(i))
        query.addBindValue(value);
      if (!query.exec())
        qFatal("cannot fill %s", qPrintable(file));
    }
    db.commit();
  }
  QSqlDatabase::removeDatabase(name);
}

void clear(const QString &file, const QString &table)
{
  fill(file, QStringLiteral("DELETE FROM %1").arg(table), 1, [](int) { return QVariantList(); });
}

QUrl pageUrl(const char *prefix, int i)
{
  return QUrl(
      QStringLiteral("http://example.com/%1/page-%2.html").arg(QLatin1String(prefix)).arg(i));
}

}  // namespace

int main(int argc, char *argv[])
{
  QCoreApplication app(argc, argv);
  QTemporaryDir temp;
  const QString home = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
  qputenv("TRAWLMERE_HOME", home.toUtf8());
  QTextStream(stdout) << "home: " << home << "\n";
  trawlmere_common::createDatabases();

  const QString visited = trawlmere_names::VISITED_URLS_FILE;
  const QString parsed = trawlmere_names::PARSED_URLS_FILE;

  measure(QStringLiteral("saveVisitedUrl(url, false), new URLs"),
          [](int i) { trawlmere_common::saveVisitedUrl(pageUrl("found", i), false); });
  measure(QStringLiteral("saveVisitedUrl(url, true)"),
          [](int i) { trawlmere_common::saveVisitedUrl(pageUrl("fetched", i), true); });

  const QByteArray page(50 * 1024, 'x');
  measure(QStringLiteral("saveParsedUrl, 50 KB page"), [&page](int i) {
    trawlmere_common::saveParsedUrl(page, QStringLiteral("words of the page"),
                                    QStringLiteral("Page title"), pageUrl("parsed", i));
  });

  // 100,000 fetched rows stored before the first unvisited one.
  clear(visited, QStringLiteral("trawlmere_visited_urls"));
  fill(visited, QStringLiteral("INSERT INTO trawlmere_visited_urls(url, visited) VALUES(?, ?)"),
       100001, [](int i) {
         return QVariantList{pageUrl("pool", i).toEncoded(), i < 100000 ? 1 : 0};
       });
  if (trawlmere_common::unvisitedUrl() != pageUrl("pool", 100000))
    qFatal("unexpected unvisited URL");
  measure(QStringLiteral("unvisitedUrl after 100,000 visited rows"),
          [](int) { trawlmere_common::unvisitedUrl(); });

  // 100,000 pages with a 100-byte content each, one second apart.
  clear(parsed, QStringLiteral("trawlmere_parsed_urls"));
  const QByteArray content(100, 'c');
  fill(parsed,
       QStringLiteral("INSERT INTO trawlmere_parsed_urls(content, description, time_inserted, "
                      "title, url) VALUES(?, ?, ?, ?, ?)"),
       100000, [&content](int i) {
         return QVariantList{content, QStringLiteral("description"), 1500000000 + i,
                             QStringLiteral("title %1").arg(i), pageUrl("list", i).toEncoded()};
       });
  if (trawlmere_common::parsedUrls(1000, 99000).size() != 1000)
    qFatal("unexpected page size");
  measure(QStringLiteral("parsedUrls(1000, 99000) on 100,000 rows"),
          [](int) { trawlmere_common::parsedUrls(1000, 99000); });
  return 0;
}
