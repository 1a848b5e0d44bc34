#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>

#include <memory>

#include "crawl_tables.h"
#include "kernel_test.h"
#include "trawlmere_common.h"
#include "trawlmere_kernel.h"
#include "trawlmere_kernel_url.h"
#include "trawlmere_names.h"
#include "trawlmere_test_http_server.h"

namespace {

constexpr int NO_ABORT_MS = 60000;
constexpr int ROVING_MS = 200;
// The busy wait that each statement that finds its file held waits out (the
// driver's own is 5 s; the tests' is shorter, and still far longer than the
// roving interval), and a bound for the waits a test makes on top of it.
constexpr int BUSY_WAIT_MS = 1500;
constexpr int WAIT_MS = 8 * BUSY_WAIT_MS;
// The server answers this much after a request; the test takes its lock as
// the request arrives.
constexpr int ANSWER_DELAY_MS = 100;
// A stall of the event loop this long is a busy wait.
constexpr int STALL_MS = BUSY_WAIT_MS / 2;

const QString READER = QStringLiteral("BEGIN");
const QString WRITER = QStringLiteral("BEGIN IMMEDIATE");
const QString EXCLUSIVE = QStringLiteral("BEGIN EXCLUSIVE");

QByteArray encoded(const QUrl &url)
{
  return url.toEncoded(QUrl::FullyEncoded);
}

// Another program's connection to a database file, holding it as long as
// the object lives or until release, with the transaction begin starts: a
// reader keeps a read transaction open (a shared lock, so that no writer can
// commit), a writer keeps a write transaction open (a reserved lock, so that
// no other writer can begin), an exclusive holder keeps everybody out, even
// from reading the schema (as a VACUUM or a large write does).
class file_holder
{
 public:
  file_holder(const QString &path, const QString &begin)
      : m_name(QStringLiteral("file_holder_%1").arg(quintptr(this)))
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    db.setDatabaseName(path);
    if (!db.open())
      return;

    QSqlQuery query(db);
    m_held = query.exec(begin) &&
             (begin != READER ||
              (query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) && query.next()));
  }

  ~file_holder() { release(); }

  bool isHeld() const { return m_held; }

  // The value that statement, with url bound to its one placeholder, reads
  // first on the holder's own connection, which its lock lets read whatever
  // it is; -1 when it reads no row.
  int value(const QString &statement, const QByteArray &url) const
  {
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    query.prepare(statement);
    query.addBindValue(url);
    return query.exec() && query.next() ? query.value(0).toInt() : -1;
  }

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

// The stalls of the event loop from start on, seen by a timer of its own: the
// longest, and the shortest time the loop ran between two of them.
class stall_watch
{
 public:
  stall_watch()
  {
    m_timer.setInterval(20);
    QObject::connect(&m_timer, &QTimer::timeout, [this]() { tick(); });
    m_clock.start();
    m_timer.start();
  }

  qint64 longestMs() const { return m_longest; }
  // -1 while there were fewer than two stalls.
  qint64 shortestGapMs() const { return m_shortestGap; }

  QString text() const
  {
    return QStringLiteral("longest stall %1 ms, shortest run between two stalls %2 ms")
        .arg(m_longest)
        .arg(m_shortestGap);
  }

 private:
  QTimer m_timer;
  QElapsedTimer m_clock;
  qint64 m_lastTick = 0;
  qint64 m_lastStallEnd = -1;
  qint64 m_longest = 0;
  qint64 m_shortestGap = -1;

  void tick()
  {
    const qint64 now = m_clock.elapsed();
    const qint64 stall = now - m_lastTick;

    m_longest = qMax(m_longest, stall);
    if (stall >= STALL_MS) {
      if (m_lastStallEnd >= 0) {
        const qint64 gap = m_lastTick - m_lastStallEnd;
        m_shortestGap = m_shortestGap < 0 ? gap : qMin(m_shortestGap, gap);
      }
      m_lastStallEnd = now;
    }
    m_lastTick = now;
  }
};

// Runs the event loop until done() holds or ms have passed by the clock;
// whether done() holds. QTRY counts its steps rather than time, and here a
// step may wait out a busy wait.
template <typename Done>
bool waitFor(Done done, int ms = WAIT_MS)
{
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms)
      return false;
    QTest::qWait(50);
  }
  return true;
}

}  // namespace

// Another program reading or writing a database file while crawlers store
// what they fetched or read the pool: a write that finds the file held is
// kept, not lost, and stored once the lock ends; a read that finds it held
// issues no request. Whatever the lock, the event loop waits out one busy
// wait at a time, with the roving tick's interval between two of them.
class test_trawlmere_kernel_url_held : public kernel_test
{
  Q_OBJECT

 private:
  // One busy wait at a time: never one per link, nor one per piece or per
  // crawler, and never two without the roving tick's wait between them.
  static void verifyOneBusyWaitAtATime(const stall_watch &watch)
  {
    QVERIFY2(watch.longestMs() < 2 * BUSY_WAIT_MS - BUSY_WAIT_MS / 3, qPrintable(watch.text()));
    QVERIFY2(watch.shortestGapMs() < 0 || watch.shortestGapMs() >= ROVING_MS / 4,
             qPrintable(watch.text()));
  }

 private slots:
  void init()
  {
    trawlmere_storage::setBusyWaitForTests(BUSY_WAIT_MS);
    // The roving tick runs: it tries the kept writes again.
    QVERIFY(startKernel(3600000, ROVING_MS, NO_ABORT_MS));
  }

  void cleanup()
  {
    stopKernel();
    trawlmere_storage::setBusyWaitForTests(trawlmere_storage::DRIVER_BUSY_WAIT);
  }

  // Each crawler requests a URL at the head of the pool; another connection
  // takes its lock on the file that one of the writes of the answer goes to
  // before the answer comes. Each URL is requested once, the crawlers keep
  // what they could not store and request nothing else while the lock lasts,
  // and the URLs stay unvisited in their places in the pool. Once the lock
  // ends, what was kept is stored in order and each URL marked exactly once,
  // without another request, and the crawl goes on.
  void heldFileKeepsTheOutcome_data()
  {
    QTest::addColumn<QString>("path");   // of the first crawler's URL; the others' end in -2, -3...
    QTest::addColumn<QString>("file");   // the file another connection holds
    QTest::addColumn<QString>("begin");  // how it holds it
    QTest::addColumn<bool>("page");      // each URL ends as a page, else as a broken URL
    QTest::addColumn<int>("crawlers");

    const QString parsed = trawlmere_names::PARSED_URLS_FILE;
    const QString pool = trawlmere_names::VISITED_URLS_FILE;
    const QString broken = trawlmere_names::BROKEN_URLS_FILE;

    QTest::newRow("a reader of the parsed URL file") << "/page" << parsed << READER << true << 1;
    QTest::newRow("a writer of the parsed URL file") << "/page" << parsed << WRITER << true << 1;
    QTest::newRow("an exclusive holder of the parsed URL file")
        << "/page" << parsed << EXCLUSIVE << true << 1;
    QTest::newRow("a reader of the pool, the page's links and the mark wait")
        << "/page" << pool << READER << true << 1;
    QTest::newRow("a writer of the pool, the page's links and the mark wait")
        << "/page" << pool << WRITER << true << 1;
    QTest::newRow("an exclusive holder of the pool, the page's links and the mark wait")
        << "/page" << pool << EXCLUSIVE << true << 1;
    QTest::newRow("a reader of the broken URL file, a 404")
        << "/missing" << broken << READER << false << 1;
    QTest::newRow("an exclusive holder of the broken URL file, a 404")
        << "/missing" << broken << EXCLUSIVE << false << 1;
    // The second answer comes while the first crawler's write waits: it is
    // kept without a write, and so without a busy wait of its own.
    QTest::newRow("an exclusive holder of the parsed URL file, two crawlers")
        << "/page" << parsed << EXCLUSIVE << true << 2;
  }

  void heldFileKeepsTheOutcome()
  {
    QFETCH(QString, path);
    QFETCH(QString, file);
    QFETCH(QString, begin);
    QFETCH(bool, page);
    QFETCH(int, crawlers);
    const QString pool = trawlmere_names::VISITED_URLS_FILE;

    std::unique_ptr<file_holder> holder;
    trawlmere_test_http_server server;
    QVERIFY(server.start());
    // The lock is taken as the first request arrives, before any answer.
    QObject::connect(&server, &trawlmere_test_http_server::requestReceived, [&]() {
      if (!holder)
        holder = std::make_unique<file_holder>(m_home->filePath(file), begin);
    });
    QByteArray links;
    QList<QUrl> linkUrls;
    for (int i = 1; i <= 20; ++i) {
      const QString link = QStringLiteral("/link%1").arg(i);
      links += "<a href=\"" + link.toUtf8() + "\">" + QByteArray::number(i) + "</a>";
      linkUrls << server.url(link);
    }
    QList<QUrl> urls;
    for (int i = 1; i <= crawlers; ++i) {
      const QString p = i == 1 ? path : path + QStringLiteral("-%1").arg(i);
      if (page)
        server.setPage(p, "<html><title>held</title><body>" + links + "</body></html>");
      else
        server.setStatus(p, 404);
      server.setDelay(p, ANSWER_DELAY_MS);
      urls << server.url(p);
    }
    // Its links keep the pool from running dry, when a crawler would request
    // its search URL again.
    server.setPage(QStringLiteral("/next"),
                   "<html><title>next</title><body>" + links + "</body></html>");

    QVERIFY(crawl_tables::countMarks(m_home->path()));
    for (const QUrl &url : urls)
      trawlmere_common::saveVisitedUrl(url, false);
    trawlmere_common::saveVisitedUrl(server.url(QStringLiteral("/next")), false);

    const stall_watch watch;
    // Each crawler's search URL is its URL: it requests it at once.
    for (const QUrl &url : urls)
      new trawlmere_kernel_url(url, false, 0.1, -1, m_kernel);
    for (trawlmere_kernel_url *c : m_kernel->findChildren<trawlmere_kernel_url *>())
      c->setPaused(false);
    QVERIFY(waitFor([&]() { return holder != nullptr; }));
    QVERIFY(holder->isHeld());

    QVERIFY(waitFor(trawlmere_common::isStorageHeld));
    // Roving ticks, each trying the kept writes again, and load ticks.
    QTest::qWait(6 * ROVING_MS);
    QCOMPARE(server.requests().size(), crawlers);
    QVERIFY(trawlmere_common::isStorageHeld());
    // The pool, read through the holder's connection while it holds the pool
    // (no other connection could read it then).
    const auto poolValue = [&](const QString &statement, const QUrl &url) {
      return file == pool ? holder->value(statement, encoded(url))
                          : crawl_tables::poolValue(m_home->path(), statement, encoded(url));
    };
    QCOMPARE(poolValue(QStringLiteral("SELECT COUNT(*) FROM trawlmere_visited_urls WHERE visited "
                                      "= 0 AND rowid < (SELECT rowid FROM trawlmere_visited_urls "
                                      "WHERE url = ?)"),
                       urls.first()),
             0);
    for (const QUrl &url : urls) {
      QCOMPARE(server.requestCount(url.path()), 1);
      QCOMPARE(poolValue(QStringLiteral("SELECT visited FROM trawlmere_visited_urls WHERE url = ?"),
                         url),
               0);
      QCOMPARE(poolValue(QStringLiteral("SELECT COUNT(*) FROM marks WHERE url = ?"), url), 0);
    }

    holder->release();

    for (const QUrl &url : urls)
      QVERIFY(waitFor([&]() { return crawl_tables::visited(m_home->path(), encoded(url)) == 1; }));
    QVERIFY(!trawlmere_common::isStorageHeld());
    QVERIFY(waitFor([&]() { return server.requestCount(QStringLiteral("/next")) >= 1; }));
    QTest::qWait(2 * ROVING_MS);
    verifyOneBusyWaitAtATime(watch);

    const QList<crawl_tables::parsed_row> parsedRows = crawl_tables::parsedRows(m_home->path());
    const QList<crawl_tables::broken_row> brokenRows = crawl_tables::brokenRows(m_home->path());
    for (const QUrl &url : urls) {
      QCOMPARE(server.requestCount(url.path()), 1);
      QCOMPARE(crawl_tables::marks(m_home->path(), encoded(url)), 1);
      int parsed = 0;
      for (const crawl_tables::parsed_row &row : parsedRows)
        parsed += row.url == encoded(url) && row.title == QLatin1String("held") ? 1 : 0;
      int broken = 0;
      for (const crawl_tables::broken_row &row : brokenRows)
        broken += row.url == encoded(url) && row.parent == encoded(url) ? 1 : 0;
      QCOMPARE(parsed, page ? 1 : 0);
      QCOMPARE(broken, page ? 0 : 1);
    }
    if (page) {
      for (const QUrl &link : linkUrls)
        QVERIFY2(crawl_tables::visited(m_home->path(), encoded(link)) >= 0,
                 qPrintable(link.toString()));
    }
  }

  // A crawler that finds the pool held when it looks for its next URL
  // requests nothing, not its search URL either, however many crawlers look:
  // one of them waits out the busy wait and the others see the held state.
  // Once the lock ends the crawl goes on from the head of the pool.
  void heldPoolRequestsNothing_data()
  {
    QTest::addColumn<QString>("begin");
    // Rows at the head of the pool that hold no URL, which a crawler marks
    // visited as it passes them.
    QTest::addColumn<bool>("badRows");
    QTest::addColumn<int>("crawlers");

    QTest::newRow("an exclusive holder, three crawlers: the pool cannot be read")
        << EXCLUSIVE << false << 3;
    QTest::newRow("a reader: the rows at the head cannot be marked") << READER << true << 1;
  }

  void heldPoolRequestsNothing()
  {
    QFETCH(QString, begin);
    QFETCH(bool, badRows);
    QFETCH(int, crawlers);

    trawlmere_test_http_server server;
    QVERIFY(server.start());
    const QUrl head = server.url(QStringLiteral("/head"));
    server.setPage(head.path(), "<html><title>head</title></html>");
    if (badRows) {
      crawl_tables::withDatabase(
          m_home->path(), trawlmere_names::VISITED_URLS_FILE, [](QSqlQuery &q) {
            QVERIFY(
                q.exec(QStringLiteral("INSERT INTO trawlmere_visited_urls(url, visited) "
                                      "VALUES(X'', 0), (CAST('no url' AS BLOB), 0)")));
          });
    }
    trawlmere_common::saveVisitedUrl(head, false);

    // Paused at first, so that their search URLs are not requested at once.
    for (int i = 1; i <= crawlers; ++i)
      new trawlmere_kernel_url(server.url(QStringLiteral("/search-%1").arg(i)), true, 0.1, -1,
                               m_kernel);

    file_holder holder(m_home->filePath(trawlmere_names::VISITED_URLS_FILE), begin);
    QVERIFY(holder.isHeld());
    const stall_watch watch;
    for (trawlmere_kernel_url *c : m_kernel->findChildren<trawlmere_kernel_url *>())
      c->setPaused(false);

    QVERIFY(waitFor(trawlmere_common::isStorageHeld));
    QTest::qWait(6 * ROVING_MS);
    QCOMPARE(server.requests().size(), 0);
    QVERIFY(trawlmere_common::isStorageHeld());

    holder.release();

    QVERIFY(waitFor([&]() { return crawl_tables::visited(m_home->path(), encoded(head)) == 1; }));
    QVERIFY(server.requestCount(head.path()) >= 1);
    QVERIFY(!trawlmere_common::isStorageHeld());
    verifyOneBusyWaitAtATime(watch);
    for (const QPair<QByteArray, int> &row : crawl_tables::visitedRows(m_home->path()))
      QCOMPARE(row.second, 1);
  }
};

QTEST_MAIN(test_trawlmere_kernel_url_held)
#include "test_trawlmere_kernel_url_held.moc"
