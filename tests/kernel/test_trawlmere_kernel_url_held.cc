#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>

#include "crawl_tables.h"
#include "kernel_test.h"
#include "trawlmere_common.h"
#include "trawlmere_kernel.h"
#include "trawlmere_kernel_url.h"
#include "trawlmere_names.h"
#include "trawlmere_test_http_server.h"

namespace {

constexpr int NO_ABORT_MS = 60000;
constexpr int ROVING_MS = 100;
// The driver's busy wait, which each write that finds its file held waits
// out, and a bound for the waits a test makes on top of it.
constexpr int BUSY_WAIT_MS = 5000;
constexpr int WAIT_MS = 4 * BUSY_WAIT_MS;

QByteArray encoded(const QUrl &url)
{
  return url.toEncoded(QUrl::FullyEncoded);
}

// Another program's connection to a database file, holding it as long as
// the object lives or until release: a reader keeps a read transaction open
// (a shared lock, so that no writer can commit), a writer keeps a write
// transaction open (a reserved lock, so that no other writer can begin).
class file_holder
{
 public:
  file_holder(const QString &path, bool writer)
      : m_name(QStringLiteral("file_holder_%1").arg(quintptr(this)))
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    db.setDatabaseName(path);
    if (!db.open())
      return;

    QSqlQuery query(db);
    m_held = writer ? query.exec(QStringLiteral("BEGIN IMMEDIATE"))
                    : query.exec(QStringLiteral("BEGIN")) &&
                          query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) &&
                          query.next();
  }

  ~file_holder() { release(); }

  bool isHeld() const { return m_held; }

  void release()
  {
    if (m_name.isEmpty())
      return;
    {
      QSqlDatabase db = QSqlDatabase::database(m_name, false);
      QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
      db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
    m_name.clear();
    m_held = false;
  }

 private:
  QString m_name;
  bool m_held = false;
};

// The longest time the event loop went without running a timer of its own,
// from start on.
class stall_watch
{
 public:
  stall_watch()
  {
    m_timer.setInterval(20);
    QObject::connect(&m_timer, &QTimer::timeout,
                     [this]() { m_longest = qMax(m_longest, m_clock.restart()); });
    m_clock.start();
    m_timer.start();
  }

  qint64 longestMs() const { return m_longest; }

 private:
  QTimer m_timer;
  QElapsedTimer m_clock;
  qint64 m_longest = 0;
};

}  // namespace

// Another program reading or writing a database file while a crawler stores
// what it fetched: the write that finds the file held is kept, not lost, and
// stored once the lock ends.
class test_trawlmere_kernel_url_held : public kernel_test
{
  Q_OBJECT

 private slots:
  void init()
  {
    // The roving tick runs: it tries the kept writes again.
    QVERIFY(startKernel(3600000, ROVING_MS, NO_ABORT_MS));
  }

  void cleanup() { stopKernel(); }

  // The pool's first URL is fetched while another connection holds the file
  // one of its writes goes to. The crawler requests it once, keeps what it
  // could not store and requests nothing else while the lock lasts; the URL
  // stays unvisited at the head of the pool. Once the lock ends, what was
  // kept is stored in order and the URL marked exactly once, without another
  // request, and the crawl goes on.
  void heldFileKeepsTheOutcome_data()
  {
    QTest::addColumn<QString>("path");  // the pool's first URL
    QTest::addColumn<QString>("file");  // the file another connection holds
    QTest::addColumn<bool>("writer");   // a writer's lock, else a reader's
    QTest::addColumn<bool>("page");     // it ends as a page, else as a broken URL

    QTest::newRow("a reader of the parsed URL file")
        << "/page" << QString(trawlmere_names::PARSED_URLS_FILE) << false << true;
    QTest::newRow("a writer of the parsed URL file")
        << "/page" << QString(trawlmere_names::PARSED_URLS_FILE) << true << true;
    QTest::newRow("a reader of the pool, the page's links and the mark wait")
        << "/page" << QString(trawlmere_names::VISITED_URLS_FILE) << false << true;
    QTest::newRow("a writer of the pool, the page's links and the mark wait")
        << "/page" << QString(trawlmere_names::VISITED_URLS_FILE) << true << true;
    QTest::newRow("a reader of the broken URL file, a 404")
        << "/missing" << QString(trawlmere_names::BROKEN_URLS_FILE) << false << false;
  }

  void heldFileKeepsTheOutcome()
  {
    QFETCH(QString, path);
    QFETCH(QString, file);
    QFETCH(bool, writer);
    QFETCH(bool, page);

    trawlmere_test_http_server server;
    QVERIFY(server.start());
    QByteArray links;
    for (int i = 1; i <= 20; ++i)
      links += "<a href=\"/link" + QByteArray::number(i) + "\">" + QByteArray::number(i) + "</a>";
    server.setPage(QStringLiteral("/page"),
                   "<html><title>held</title><body>" + links + "</body></html>");
    server.setStatus(QStringLiteral("/missing"), 404);
    server.setPage(QStringLiteral("/next"), "<html><title>next</title></html>");
    const QUrl url = server.url(path);
    const QUrl link = server.url(QStringLiteral("/link1"));

    QVERIFY(crawl_tables::countMarks(m_home->path()));
    trawlmere_common::saveVisitedUrl(url, false);
    trawlmere_common::saveVisitedUrl(server.url(QStringLiteral("/next")), false);

    file_holder holder(m_home->filePath(file), writer);
    QVERIFY(holder.isHeld());
    const stall_watch watch;
    trawlmere_kernel_url *c = new trawlmere_kernel_url(server.url(), true, 0.1, -1, m_kernel);
    c->setPaused(false);

    QTRY_VERIFY_WITH_TIMEOUT(trawlmere_common::isStorageHeld(), WAIT_MS);
    // Roving ticks, each trying the kept writes again, and load ticks.
    QTest::qWait(6 * ROVING_MS);
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requestCount(path), 1);
    QVERIFY(trawlmere_common::isStorageHeld());
    QCOMPARE(crawl_tables::visited(m_home->path(), encoded(url)), 0);
    QCOMPARE(trawlmere_common::unvisitedUrl(), url);
    QCOMPARE(crawl_tables::marks(m_home->path(), encoded(url)), 0);

    holder.release();

    QTRY_COMPARE_WITH_TIMEOUT(crawl_tables::visited(m_home->path(), encoded(url)), 1, WAIT_MS);
    QVERIFY(!trawlmere_common::isStorageHeld());
    QTRY_VERIFY_WITH_TIMEOUT(server.requestCount(QStringLiteral("/next")) >= 1, WAIT_MS);
    QTest::qWait(2 * ROVING_MS);
    QCOMPARE(server.requestCount(path), 1);
    QCOMPARE(crawl_tables::marks(m_home->path(), encoded(url)), 1);
    // One busy wait at a time: never one per link, nor one per piece.
    QVERIFY2(watch.longestMs() < 2 * BUSY_WAIT_MS - 1000,
             qPrintable(QStringLiteral("stalled for %1 ms").arg(watch.longestMs())));

    int parsed = 0;
    for (const crawl_tables::parsed_row &row : crawl_tables::parsedRows(m_home->path()))
      parsed += row.url == encoded(url) && row.title == QLatin1String("held") ? 1 : 0;
    int broken = 0;
    for (const crawl_tables::broken_row &row : crawl_tables::brokenRows(m_home->path()))
      broken += row.url == encoded(url) && row.parent == encoded(server.url()) ? 1 : 0;
    QCOMPARE(parsed, page ? 1 : 0);
    QCOMPARE(broken, page ? 0 : 1);
    if (page)
      QVERIFY(crawl_tables::visited(m_home->path(), encoded(link)) >= 0);
  }
};

QTEST_MAIN(test_trawlmere_kernel_url_held)
#include "test_trawlmere_kernel_url_held.moc"
