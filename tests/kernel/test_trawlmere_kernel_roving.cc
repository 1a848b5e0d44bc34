#include <QPointer>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

#include "crawl_tables.h"
#include "kernel_test.h"
#include "trawlmere_common.h"
#include "trawlmere_common_internal.h"
#include "trawlmere_kernel.h"
#include "trawlmere_kernel_url.h"
#include "trawlmere_names.h"
#include "trawlmere_test_http_server.h"
#include "trawlmere_test_sql.h"

using trawlmere_test_sql::urlHash;

namespace {

constexpr int ROVING_MS = 100;

}  // namespace

// The roving tick of the kernel object: crawlers follow the rows of the search
// URL table (created, updated, dropped) at a shortened tick.
class test_trawlmere_kernel_roving : public kernel_test
{
  Q_OBJECT

 private:
  // Runs a statement of the GUI's own on the search URL table.
  bool exec(const QString &statement)
  {
    bool ok = false;
    crawl_tables::withDatabase(m_home->path(), trawlmere_names::SEARCH_URLS_FILE,
                               [&](QSqlQuery &q) { ok = q.exec(statement); });
    return ok;
  }

  trawlmere_kernel_url *crawlerOf(const QUrl &url) const
  {
    return m_kernel->crawlers().value(url).data();
  }

 private slots:
  void init() { QVERIFY(startKernel(3600000, ROVING_MS, 400)); }

  void cleanup() { stopKernel(); }

  void crawlersFollowTheSearchUrlRows()
  {
    trawlmere_test_http_server server;
    QVERIFY(server.start());
    server.setSite({{QStringLiteral("/"), {QStringLiteral("/a")}},
                    {QStringLiteral("/a"), {QStringLiteral("/")}}});
    const QUrl active = server.url();
    const QUrl paused = server.url(QStringLiteral("/paused"));

    trawlmere_common::addSearchUrl(active.toString());
    trawlmere_common::addSearchUrl(paused.toString());
    trawlmere_common::saveRequestInterval(QStringLiteral("2.5"), urlHash(paused));
    QVERIFY(exec(QStringLiteral("UPDATE trawlmere_search_urls SET paused = 1 WHERE url_hash = '") +
                 urlHash(paused) + QLatin1Char('\'')));
    // A row whose URL is not valid gets no crawler.
    QVERIFY(
        exec(QStringLiteral("INSERT INTO trawlmere_search_urls(url, url_hash) "
                            "VALUES('http://[::1', 'bad')")));

    QTRY_COMPARE_WITH_TIMEOUT(m_kernel->crawlers().size(), 2, 5000);
    QPointer<trawlmere_kernel_url> crawler = crawlerOf(active);
    QVERIFY(crawler);
    QVERIFY(crawlerOf(paused));

    // The active crawler requested its search URL at once and follows the
    // pool; the paused one issues nothing and keeps its timer stopped.
    QTRY_COMPARE_WITH_TIMEOUT(
        crawl_tables::visited(m_home->path(), server.url(QStringLiteral("/a")).toEncoded()), 1,
        5000);
    QTRY_VERIFY_WITH_TIMEOUT(crawler->isLoadTimerActive(), 5000);
    QCOMPARE(crawlerOf(paused)->requestInterval(), 2.5);
    QVERIFY(!crawlerOf(paused)->isLoadTimerActive());
    QCOMPARE(server.requestCount(QStringLiteral("/paused")), 0);

    // Paused flag and interval reach the existing crawler at the next tick.
    trawlmere_common::saveRequestInterval(QStringLiteral("0.3"), urlHash(active));
    QVERIFY(exec(QStringLiteral("UPDATE trawlmere_search_urls SET paused = 1 WHERE url_hash = '") +
                 urlHash(active) + QLatin1Char('\'')));
    QTRY_VERIFY_WITH_TIMEOUT(crawler->isPaused(), 5000);
    QCOMPARE(crawler->loadInterval(), 300);
    // The new interval restarted the timer; the tick after stops it again.
    QTRY_VERIFY_WITH_TIMEOUT(!crawler->isLoadTimerActive(), 5000);

    // Removing the row drops the crawler; the pool keeps what it found.
    const int poolSize = crawl_tables::visitedRows(m_home->path()).size();
    trawlmere_common::removeSearchUrls({urlHash(active)});
    QTRY_VERIFY_WITH_TIMEOUT(crawler.isNull(), 5000);
    QCOMPARE(m_kernel->crawlers().size(), 1);
    QVERIFY(!m_kernel->crawlers().contains(active));

    int removals = 0;
    for (const QString &line : m_debug->lines())
      if (line.startsWith(QLatin1String("Removing search URL ")) &&
          line.contains(active.toString()))
        ++removals;
    QCOMPARE(removals, 1);
    QCOMPARE(crawl_tables::visitedRows(m_home->path()).size(), poolSize);
  }

  // A row longer than the bound (stored by hand or by an older program) gets
  // no crawler and is not read at all; the longest allowed one is crawled.
  void overlongSearchUrlGetsNoCrawler()
  {
    const QByteArray base("http://127.0.0.1:9/");
    const QByteArray longest =
        base + QByteArray(trawlmere_common::SEARCH_URL_MAX_BYTES - base.size(), 'a');
    const QByteArray huge = base + QByteArray(10 * 1024 * 1024, 'b');
    bool stored = true;

    crawl_tables::withDatabase(
        m_home->path(), trawlmere_names::SEARCH_URLS_FILE, [&](QSqlQuery &q) {
          for (const QByteArray &url : {longest, longest + 'a', huge}) {
            q.prepare(QStringLiteral(
                "INSERT INTO trawlmere_search_urls(paused, url, url_hash) VALUES(1, ?, ?)"));
            q.addBindValue(url);
            q.addBindValue(QString::number(url.size()));
            stored = q.exec() && stored;
          }
        });
    QVERIFY(stored);

    const QList<QList<QVariant>> rows = trawlmere_common::searchUrls();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().at(3).toUrl().toEncoded(), longest);

    QTRY_COMPARE_WITH_TIMEOUT(m_kernel->crawlers().size(), 1, 5000);
    QTest::qWait(3 * ROVING_MS);
    QCOMPARE(m_kernel->crawlers().size(), 1);
    QVERIFY(crawlerOf(QUrl::fromEncoded(longest)));
  }

  // While writes fail for lack of space the kernel issues no requests; once
  // a write succeeds again (checked at the roving tick) it goes on.
  void fullStorageStopsRequestsUntilWritesSucceed()
  {
    trawlmere_test_http_server server;
    QVERIFY(server.start());
    server.setSite({{QStringLiteral("/"), {QStringLiteral("/a")}},
                    {QStringLiteral("/a"), {QStringLiteral("/")}}});
    trawlmere_common::addSearchUrl(server.url().toString());
    trawlmere_common::saveRequestInterval(QStringLiteral("0.1"), urlHash(server.url()));
    QTRY_VERIFY_WITH_TIMEOUT(server.requests().size() >= 3, 5000);

    trawlmere_storage::setWritesFailForLackOfSpace(true);
    QTRY_VERIFY_WITH_TIMEOUT(trawlmere_common::isStorageFull(), 5000);
    // A request already in flight may still finish.
    QTest::qWait(300);
    const int stopped = server.requests().size();
    QTest::qWait(1000);
    QCOMPARE(server.requests().size(), stopped);
    QVERIFY(trawlmere_common::isStorageFull());

    trawlmere_storage::setWritesFailForLackOfSpace(false);
    QTRY_VERIFY_WITH_TIMEOUT(server.requests().size() > stopped, 5000);
    QVERIFY(!trawlmere_common::isStorageFull());
  }

  // A kernel started on a nearly full disk: the search URL's own page does
  // not fit. The crawler keeps it, issues nothing while the disk stays full,
  // and stores it once space returns, without fetching the search URL again
  // (it is not in the pool, and the pool is not empty).
  void searchUrlPageIsStoredOnceSpaceReturns()
  {
    trawlmere_test_http_server server;
    QVERIFY(server.start());
    server.setPage(QStringLiteral("/"), "<html><title>start</title><body><a href=\"/a\">a</a>" +
                                            QByteArray(200 * 1024, 'x') + "</body></html>");
    server.setSite({{QStringLiteral("/a"), {QStringLiteral("/b")}},
                    {QStringLiteral("/b"), {QStringLiteral("/a")}},
                    {QStringLiteral("/pooled"), {QStringLiteral("/a")}}});
    const QUrl start = server.url();
    trawlmere_common::saveVisitedUrl(server.url(QStringLiteral("/pooled")), false);
    trawlmere_common::addSearchUrl(start.toString());
    trawlmere_common::saveRequestInterval(QStringLiteral("0.1"), urlHash(start));

    trawlmere_storage::setFreeSpaceForWrites(48 * 1024);
    QTRY_VERIFY_WITH_TIMEOUT(trawlmere_common::isStorageFull(), 5000);
    QTest::qWait(6 * ROVING_MS);
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requestCount(QStringLiteral("/")), 1);
    QVERIFY(crawl_tables::parsedRows(m_home->path()).isEmpty());

    trawlmere_storage::setFreeSpaceForWrites(trawlmere_storage::NO_SPACE_LIMIT);
    QTRY_COMPARE_WITH_TIMEOUT(crawl_tables::visited(m_home->path(), start.toEncoded()), 1, 5000);
    QCOMPARE(server.requestCount(QStringLiteral("/")), 1);
    const QList<crawl_tables::parsed_row> parsed = crawl_tables::parsedRows(m_home->path());
    QVERIFY(!parsed.isEmpty());
    QCOMPARE(parsed.first().url, start.toEncoded());
    QCOMPARE(parsed.first().title, QStringLiteral("start"));
    // The crawl goes on from the pool and the start page's links.
    QTRY_VERIFY_WITH_TIMEOUT(server.requestCount(QStringLiteral("/b")) >= 1, 5000);
    QCOMPARE(server.requestCount(QStringLiteral("/")), 1);
  }

  // A page whose title is far larger than its content takes more room than
  // estimated (the title is stored in the row and again in an index). A
  // probe that passes and is followed by the same loss asks for twice the
  // room at the next tick, so the crawler does not write the page again at
  // every tick; with that much free, the page is stored.
  void probeGrowsWhenTheRoomItFoundWasTooLittle()
  {
    trawlmere_test_http_server server;
    QVERIFY(server.start());
    // The first probe asks for 479 KiB; storing the page and its mark takes
    // 641 KiB.
    server.setPage(QStringLiteral("/"), "<html><title>" + QByteArray(200 * 1024, 't') +
                                            "</title><body><a href=\"/a\">a</a></body></html>");
    server.setSite({{QStringLiteral("/a"), {QStringLiteral("/b")}},
                    {QStringLiteral("/b"), {QStringLiteral("/a")}}});
    const QUrl start = server.url();
    trawlmere_common::addSearchUrl(start.toString());
    trawlmere_common::saveRequestInterval(QStringLiteral("0.1"), urlHash(start));

    // Roving ticks one at a time, each when the free space is set.
    delete m_kernel;
    m_kernel = new trawlmere_kernel(3600000, 3600000, 400);
    const auto rovingTick = [this]() {
      return QMetaObject::invokeMethod(m_kernel, "slotRovingTimeout", Qt::DirectConnection);
    };

    trawlmere_storage::setFreeSpaceForWrites(48 * 1024);
    QVERIFY(rovingTick());
    QTRY_VERIFY_WITH_TIMEOUT(trawlmere_common::isStorageFull(), 5000);

    // The probe passes, the page does not fit.
    trawlmere_storage::setFreeSpaceForWrites(560 * 1024);
    QVERIFY(rovingTick());
    QVERIFY(trawlmere_common::isStorageFull());
    // Room for the page now, but less than twice the first probe.
    trawlmere_storage::setFreeSpaceForWrites(800 * 1024);
    QVERIFY(rovingTick());
    QVERIFY(trawlmere_common::isStorageFull());
    QCOMPARE(crawl_tables::visited(m_home->path(), start.toEncoded()), -1);

    trawlmere_storage::setFreeSpaceForWrites(1100 * 1024);
    QVERIFY(rovingTick());
    QVERIFY(!trawlmere_common::isStorageFull());
    QCOMPARE(crawl_tables::visited(m_home->path(), start.toEncoded()), 1);
    QCOMPARE(server.requestCount(QStringLiteral("/")), 1);
    QCOMPARE(crawl_tables::parsedRows(m_home->path()).first().url, start.toEncoded());
  }

  void unreadableTableDropsEveryCrawler()
  {
    trawlmere_common::addSearchUrl(QStringLiteral("http://127.0.0.1:9/"));
    QTRY_COMPARE_WITH_TIMEOUT(m_kernel->crawlers().size(), 1, 5000);
    QPointer<trawlmere_kernel_url> first = m_kernel->crawlers().begin().value();

    // The GUI removes the file; the next tick reads no rows.
    QVERIFY(QFile::remove(m_home->filePath(trawlmere_names::SEARCH_URLS_FILE)));
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 5000);
    QVERIFY(m_kernel->crawlers().isEmpty());
  }
};

QTEST_MAIN(test_trawlmere_kernel_roving)
#include "test_trawlmere_kernel_roving.moc"
