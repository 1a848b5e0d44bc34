#include <QCryptographicHash>
#include <QFile>
#include <QSettings>
#include <QSqlError>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <cmath>
#include <memory>

#include <zlib.h>

#include "crawl_tables.h"
#include "kernel_test.h"
#include "trawlmere_common.h"
#include "trawlmere_kernel.h"
#include "trawlmere_kernel_url.h"
#include "trawlmere_names.h"
#include "trawlmere_test_http_server.h"

namespace {

// Abort intervals: short where a test waits for the abort timer, long enough
// everywhere else that a slow machine never sees it.
constexpr int ABORT_MS = 400;
constexpr int NO_ABORT_MS = 10000;
// The roving tick, where a test needs it.
constexpr int ROVING_MS = 100;

QByteArray encoded(const QUrl &url)
{
  return url.toEncoded(QUrl::FullyEncoded);
}

// The bytes compressed as gzip (windowBits 31), as a zlib stream (15) or as a
// bare deflate stream (-15).
QByteArray compressed(const QByteArray &bytes, int windowBits)
{
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
  QByteArray out(static_cast<int>(deflateBound(&z, bytes.size())), Qt::Uninitialized);
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(static_cast<int>(z.total_out));
  deflateEnd(&z);
  return out;
}

QByteArray finalPage(const QString &title)
{
  return "<html><title>" + title.toUtf8() +
         "</title><body><a href=\"/next\">next</a></body></html>";
}

// A page of about 200 KiB, far more than a pool mark or a few links take.
QByteArray largePage(const QByteArray &links)
{
  return "<html><title>large</title><body>" + links + QByteArray(200 * 1024, 'x') +
         "</body></html>";
}

}  // namespace

// One crawler against servers on 127.0.0.1: timers, failures, redirects,
// TLS, the abort timer and the pool rules.
class test_trawlmere_kernel_url : public kernel_test
{
  Q_OBJECT

 private:
  trawlmere_kernel_url *crawler(const QUrl &url, bool paused, double interval = 0.1,
                                int abortMs = NO_ABORT_MS)
  {
    return new trawlmere_kernel_url(url, paused, interval, -1, m_kernel, abortMs);
  }

  // A path that sorts anywhere in the pool's index, as the hashed or numeric
  // paths of a large crawl do.
  static QString spreadPath(int i)
  {
    return QStringLiteral("/h/") +
           QString::fromLatin1(
               QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha1).toHex());
  }

  // Fills the pool with rows URLs of spreadPath, all fetched, in one
  // transaction; the links of the page at /spread are other such URLs.
  bool addFetchedSpreadUrls(const trawlmere_test_http_server &server, int rows)
  {
    bool stored = false;
    crawl_tables::withDatabase(
        m_home->path(), trawlmere_names::VISITED_URLS_FILE, [&](QSqlQuery &q) {
          stored = q.exec(QStringLiteral("BEGIN"));
          q.prepare(
              QStringLiteral("INSERT INTO trawlmere_visited_urls(url, visited) VALUES(?, 1)"));
          for (int i = 0; stored && i < rows; ++i) {
            q.addBindValue(encoded(server.url(spreadPath(1000000 + i))));
            stored = q.exec();
          }
          stored = q.exec(QStringLiteral("COMMIT")) && stored;
        });
    return stored;
  }

 private slots:
  void init()
  {
    // Ticks of the kernel object itself stay out of the way.
    QVERIFY(startKernel(3600000, 3600000, NO_ABORT_MS));
  }

  void cleanup() { stopKernel(); }

  void requestInterval_data()
  {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("milliseconds");
    QTest::addColumn<double>("stored");

    QTest::newRow("0") << 0.0 << 100 << 0.1;
    QTest::newRow("negative") << -3.0 << 100 << 0.1;
    QTest::newRow("0.1") << 0.1 << 100 << 0.1;
    QTest::newRow("0.5") << 0.5 << 500 << 0.5;
    QTest::newRow("2.5") << 2.5 << 2500 << 2.5;
    QTest::newRow("100") << 100.0 << 100000 << 100.0;
    QTest::newRow("250") << 250.0 << 100000 << 100.0;
    QTest::newRow("not a number") << std::nan("") << 100 << 0.1;
  }

  void requestInterval()
  {
    QFETCH(double, seconds);
    QFETCH(int, milliseconds);
    QFETCH(double, stored);
    const QUrl url(QStringLiteral("http://127.0.0.1:9/"));

    trawlmere_kernel_url *created = crawler(url, true, seconds);
    QCOMPARE(created->loadInterval(), milliseconds);
    QCOMPARE(created->requestInterval(), stored);
    QVERIFY(!created->isLoadTimerActive());

    trawlmere_kernel_url *changed = crawler(url, true, 7.0);
    changed->setRequestInterval(seconds);
    QCOMPARE(changed->loadInterval(), milliseconds);
    QCOMPARE(changed->requestInterval(), stored);
  }

  void pausedCrawlerAndIntervalChanges()
  {
    trawlmere_test_http_server server;
    QVERIFY(server.start());
    server.setPage(QStringLiteral("/"), "<title>home</title>");

    trawlmere_kernel_url *c = crawler(server.url(), true, 0.5);

    // Paused at creation: no request, no load timer.
    QTest::qWait(300);
    QCOMPARE(server.requests().size(), 0);

    // An unchanged interval leaves the stopped timer alone; a new one restarts
    // it even while paused, and the ticks then do nothing.
    c->setRequestInterval(0.5);
    QVERIFY(!c->isLoadTimerActive());
    c->setRequestInterval(0.1);
    QVERIFY(c->isLoadTimerActive());
    QCOMPARE(c->loadInterval(), 100);
    QTest::qWait(400);
    QCOMPARE(server.requests().size(), 0);

    // Unpaused: the load ticks fetch the search URL while the pool is empty.
    c->setPaused(false);
    QTRY_VERIFY_WITH_TIMEOUT(server.requestCount(QStringLiteral("/")) >= 2, 5000);

    c->setPaused(true);
    QVERIFY(!c->isLoadTimerActive());
  }

  void pausingKeepsRequestInFlight()
  {
    trawlmere_test_http_server server;
    QVERIFY(server.start());
    server.setPage(QStringLiteral("/slow"), "<title>slow page</title>");
    server.setDelay(QStringLiteral("/slow"), 200);

    trawlmere_kernel_url *c = crawler(server.url(QStringLiteral("/slow")), false);
    c->setPaused(true);

    QTRY_COMPARE_WITH_TIMEOUT(crawl_tables::parsedRows(m_home->path()).size(), 1, 5000);
    QCOMPARE(crawl_tables::parsedRows(m_home->path()).at(0).title, QStringLiteral("slow page"));
    QCOMPARE(crawl_tables::visited(m_home->path(), encoded(c->searchUrl())), 1);
    QTest::qWait(300);
    QCOMPARE(server.requests().size(), 1);
  }

  void failedRequest_data()
  {
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("errorName");

    QTest::newRow("status 404") << false << QStringLiteral("ContentNotFoundError");
    QTest::newRow("connection refused") << true << QStringLiteral("ConnectionRefusedError");
  }

  void failedRequest()
  {
    QFETCH(bool, refused);
    QFETCH(QString, errorName);
    trawlmere_test_http_server server;
    QVERIFY(server.start());
    QUrl url = server.url(QStringLiteral("/missing"));
    // A port that is bound but never listens refuses connections, and stays
    // reserved: a closed server's port could be taken by a parallel test.
    QTcpSocket reserved;

    if (refused) {
      QVERIFY(reserved.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
      url.setPort(reserved.localPort());
    }

    crawler(url, false);

    QTRY_COMPARE_WITH_TIMEOUT(crawl_tables::visited(m_home->path(), encoded(url)), 1, 5000);
    const QList<crawl_tables::broken_row> broken = crawl_tables::brokenRows(m_home->path());
    QCOMPARE(broken.size(), 1);
    QCOMPARE(broken.at(0).url, encoded(url));
    QCOMPARE(broken.at(0).parent, encoded(url));
    QVERIFY(!broken.at(0).error.isEmpty());
    QCOMPARE(logLines(QStringLiteral("Network error ")), 1);
    QCOMPARE(logLines(errorName), 1);
    // Nothing parsed: no page row, and the links of the error page are not
    // in the pool.
    QVERIFY(crawl_tables::parsedRows(m_home->path()).isEmpty());
    QCOMPARE(crawl_tables::visitedRows(m_home->path()).size(), 1);
  }

  void redirects_data()
  {
    QTest::addColumn<QStringList>("hops");  // "path>location"; {B} is the other server
    QTest::addColumn<QString>("final");     // "A:/path" or "B:/path"; empty for a failure
    QTest::addColumn<QString>("failure");   // part of the broken URL's error text

    QTest::newRow("relative target, against the redirected request")
        << QStringList{"/start>/dir/one", "/dir/one>two"} << "A:/dir/two"
        << "";
    QTest::newRow("root-relative target") << QStringList{"/start>/final"} << "A:/final"
                                          << "";
    QTest::newRow("absolute target") << QStringList{"/start>{A}/final"} << "A:/final"
                                     << "";
    QTest::newRow("another server") << QStringList{"/start>{B}/final"} << "B:/final"
                                    << "";
    QTest::newRow("chain of 3") << QStringList{"/start>/r1", "/r1>/r2", "/r2>/final"} << "A:/final"
                                << "";

    QStringList ten{"/start>/r1"};
    for (int i = 1; i < 10; ++i)
      ten.append(QStringLiteral("/r%1>/r%2").arg(i).arg(i + 1));
    QStringList eleven = ten;
    ten.last() = QStringLiteral("/r9>/final");
    eleven.last() = QStringLiteral("/r9>/r10");
    eleven.append(QStringLiteral("/r10>/final"));
    QTest::newRow("chain of 10 is followed") << ten << "A:/final"
                                             << "";
    QTest::newRow("chain of 11 is broken") << eleven << ""
                                           << "Too many redirects";
    QTest::newRow("loop") << QStringList{"/start>/loop", "/loop>/start"} << ""
                          << "Too many redirects";
    QTest::newRow("to another scheme") << QStringList{"/start>file:///etc/passwd"} << ""
                                       << "only http and https";
  }

  void redirects()
  {
    QFETCH(QStringList, hops);
    QFETCH(QString, final);
    QFETCH(QString, failure);
    trawlmere_test_http_server a;
    trawlmere_test_http_server b;
    QVERIFY(a.start());
    QVERIFY(b.start());
    const QString aBase = a.url(QString()).toString();
    const QString bBase = b.url(QString()).toString();

    for (const QString &hop : hops) {
      const QStringList parts = hop.split(QLatin1Char('>'));
      QString location = parts.at(1);
      location.replace(QLatin1String("{A}"), aBase).replace(QLatin1String("{B}"), bBase);
      a.setRedirect(parts.at(0), location.toUtf8());
    }

    a.setPage(QStringLiteral("/dir/two"), finalPage(QStringLiteral("A two")));
    a.setPage(QStringLiteral("/final"), finalPage(QStringLiteral("A final")));
    b.setPage(QStringLiteral("/final"), finalPage(QStringLiteral("B final")));

    const QUrl start = a.url(QStringLiteral("/start"));
    crawler(start, false);

    if (failure.isEmpty()) {
      QTRY_COMPARE_WITH_TIMEOUT(crawl_tables::parsedRows(m_home->path()).size(), 1, 5000);
      trawlmere_test_http_server &server = final.startsWith(QLatin1Char('A')) ? a : b;
      const QString path = final.mid(2);
      const crawl_tables::parsed_row page = crawl_tables::parsedRows(m_home->path()).at(0);

      // Stored under the URL first requested, with the final body alone.
      QCOMPARE(page.url, encoded(start));
      QCOMPARE(page.content, finalPage(page.title));
      QCOMPARE(server.requestCount(path), 1);
      // Its root-relative link resolves against the server that sent it.
      QCOMPARE(crawl_tables::visited(m_home->path(), encoded(server.url(QStringLiteral("/next")))),
               0);
      QCOMPARE(crawl_tables::visited(m_home->path(),
                                     encoded(a.url(QStringLiteral("/from-redirect-body")))),
               -1);
      QVERIFY(crawl_tables::brokenRows(m_home->path()).isEmpty());
    } else {
      QTRY_COMPARE_WITH_TIMEOUT(crawl_tables::brokenRows(m_home->path()).size(), 1, 5000);
      const crawl_tables::broken_row broken = crawl_tables::brokenRows(m_home->path()).at(0);

      QCOMPARE(broken.url, encoded(start));
      QCOMPARE(broken.parent, encoded(start));
      QVERIFY2(broken.error.contains(failure), qPrintable(broken.error));
      QVERIFY(crawl_tables::parsedRows(m_home->path()).isEmpty());
      QVERIFY(a.requests().size() <= trawlmere_kernel_url::MAX_REDIRECTS + 1);
    }

    QCOMPARE(crawl_tables::visited(m_home->path(), encoded(start)), 1);
  }

  void selfSignedHttps()
  {
    trawlmere_test_http_server server;
    QVERIFY(server.start(true));
    server.setPage(QStringLiteral("/"), finalPage(QStringLiteral("secret")));
    const QUrl url = server.url();
    QCOMPARE(url.scheme(), QStringLiteral("https"));

    crawler(url, false);

    QTRY_COMPARE_WITH_TIMEOUT(crawl_tables::brokenRows(m_home->path()).size(), 1, 5000);
    const crawl_tables::broken_row broken = crawl_tables::brokenRows(m_home->path()).at(0);
    QCOMPARE(broken.url, encoded(url));
    QVERIFY2(broken.error.contains(QLatin1String("SSL handshake failed")),
             qPrintable(broken.error));
    QTRY_COMPARE_WITH_TIMEOUT(crawl_tables::visited(m_home->path(), encoded(url)), 1, 5000);
    QCOMPARE(logLines(QStringLiteral("SSL errors ")), 1);
    QVERIFY(crawl_tables::parsedRows(m_home->path()).isEmpty());
    QCOMPARE(server.requests().size(), 0);
  }

  void abortTimer()
  {
    // A pool URL that never answers is dropped once, recorded as broken and
    // marked visited; the pool goes on with the next URL.
    trawlmere_test_http_server server;
    QVERIFY(server.start());
    server.setHanging(QStringLiteral("/hang"));
    server.setPage(QStringLiteral("/"), finalPage(QStringLiteral("home")));
    server.setPage(QStringLiteral("/next"), finalPage(QStringLiteral("next")));
    const QUrl url = server.url(QStringLiteral("/hang"));
    trawlmere_common::saveVisitedUrl(url, false);
    trawlmere_common::saveVisitedUrl(server.url(QStringLiteral("/next")), false);

    trawlmere_kernel_url *c = crawler(server.url(), true, 0.1, ABORT_MS);
    c->setPaused(false);

    QTRY_COMPARE_WITH_TIMEOUT(logLines(QStringLiteral("Aborting ")), 1, 5000);
    QVERIFY(m_debug->lines().last().contains(url.toString()));
    const QList<crawl_tables::broken_row> broken = crawl_tables::brokenRows(m_home->path());
    QCOMPARE(broken.size(), 1);
    QCOMPARE(broken.at(0).url, encoded(url));
    QCOMPARE(broken.at(0).parent, encoded(server.url()));
    QVERIFY2(broken.at(0).error.contains(QLatin1String("timed out")),
             qPrintable(broken.at(0).error));
    QCOMPARE(crawl_tables::visited(m_home->path(), encoded(url)), 1);

    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(QStringLiteral("/next")), 1, 5000);
    QCOMPARE(server.requestCount(QStringLiteral("/hang")), 1);
  }

  void blockedKernelIsNotCharged()
  {
    // The server answers at once, but the event loop is held up for longer
    // than the abort interval right after the request went out (as by
    // another page's work): the answer is taken, nothing is aborted.
    trawlmere_test_http_server server;
    QVERIFY(server.start());
    server.setPage(QStringLiteral("/"), finalPage(QStringLiteral("answered")));
    server.setDelay(QStringLiteral("/"), 100);

    QTimer::singleShot(20, []() { QThread::msleep(3 * ABORT_MS + 1000); });
    crawler(server.url(), false, 0.1, ABORT_MS);

    QTRY_COMPARE_WITH_TIMEOUT(crawl_tables::parsedRows(m_home->path()).size(), 1, 10000);
    QCOMPARE(crawl_tables::parsedRows(m_home->path()).at(0).title, QStringLiteral("answered"));
    QVERIFY(crawl_tables::brokenRows(m_home->path()).isEmpty());
    QCOMPARE(logLines(QStringLiteral("Aborting ")), 0);
  }

  void responseLimits_data()
  {
    QTest::addColumn<QByteArray>("body");    // as the page is meant to read
    QTest::addColumn<QByteArray>("coding");  // Content-Encoding sent, if any
    QTest::addColumn<int>("windowBits");     // compressed with: 31 gzip, 15 zlib, -15 bare; 0 not
    QTest::addColumn<QList<int>>("chunks");  // sizes of the first chunks sent apart; empty: whole
    QTest::addColumn<int>("extraHeaders");   // header fields besides the server's own
    QTest::addColumn<QString>("error");      // part of the broken URL's error; empty: kept

    const int limit = trawlmere_kernel_url::MAX_RESPONSE_BYTES;
    const QByteArray atLimit = "<title>big</title>" + QByteArray(limit - 18, 'a');
    const QByteArray overLimit = atLimit + "a";
    const QByteArray deflated = finalPage(QStringLiteral("deflated"));
    // The test server sends Content-Type, Content-Length and Connection.
    const int ownHeaders = 3;
    const int fields = trawlmere_kernel_url::MAX_HEADER_FIELDS - ownHeaders;
    const QList<int> whole;
    const QList<int> firstByte{1};
    const QList<int> firstThreeBytes{1, 1, 1};

    QTest::newRow("body at the limit") << atLimit << QByteArray() << 0 << whole << 0 << "";
    QTest::newRow("body one byte over")
        << overLimit << QByteArray() << 0 << whole << 0 << "larger than";
    QTest::newRow("gzip inflating to the limit")
        << atLimit << QByteArray("gzip") << 31 << whole << 0 << "";
    QTest::newRow("gzip inflating one byte over")
        << overLimit << QByteArray("gzip") << 31 << whole << 0 << "larger than";
    QTest::newRow("bare deflate") << deflated << QByteArray("deflate") << -15 << whole << 0 << "";
    // Before the header proves wrong, the bare stream's first bytes have
    // already been taken in earlier pieces.
    QTest::newRow("bare deflate, first byte alone")
        << deflated << QByteArray("deflate") << -15 << firstByte << 0 << "";
    QTest::newRow("bare deflate, first three bytes one chunk each")
        << deflated << QByteArray("deflate") << -15 << firstThreeBytes << 0 << "";
    QTest::newRow("zlib deflate, first three bytes one chunk each")
        << deflated << QByteArray("deflate") << 15 << firstThreeBytes << 0 << "";
    QTest::newRow("gzip, first byte alone")
        << deflated << QByteArray("gzip") << 31 << firstByte << 0 << "";
    QTest::newRow("not gzip at all") << QByteArray("<title>plain</title>") << QByteArray("gzip")
                                     << 0 << whole << 0 << "not valid gzip";
    QTest::newRow("header fields at the bound")
        << finalPage(QStringLiteral("headers")) << QByteArray() << 0 << whole << fields << "";
    QTest::newRow("header fields one over the bound")
        << finalPage(QStringLiteral("headers")) << QByteArray() << 0 << whole << fields + 1
        << "headers larger than";
  }

  void responseLimits()
  {
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, coding);
    QFETCH(int, windowBits);
    QFETCH(QList<int>, chunks);
    QFETCH(int, extraHeaders);
    QFETCH(QString, error);
    trawlmere_test_http_server server;
    QVERIFY(server.start());
    trawlmere_test_http_server::response r;

    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html")));
    for (int i = 0; i < extraHeaders; ++i)
      r.headers.append(qMakePair("X-Field-" + QByteArray::number(i), QByteArray("v")));
    if (!coding.isEmpty())
      r.headers.append(qMakePair(QByteArray("Content-Encoding"), coding));
    r.body = windowBits != 0 ? compressed(body, windowBits) : body;
    // Far enough apart that each chunk is taken in by itself.
    r.chunks = chunks;
    r.chunkGapMs = 300;
    server.setResponse(QStringLiteral("/"), r);
    const QUrl url = server.url();

    crawler(url, false);

    QTRY_COMPARE_WITH_TIMEOUT(crawl_tables::visited(m_home->path(), encoded(url)), 1, 10000);
    const QList<crawl_tables::parsed_row> parsed = crawl_tables::parsedRows(m_home->path());
    const QList<crawl_tables::broken_row> broken = crawl_tables::brokenRows(m_home->path());

    if (error.isEmpty()) {
      QVERIFY2(broken.isEmpty(), qPrintable(broken.value(0).error));
      QCOMPARE(parsed.size(), 1);
      QVERIFY(parsed.at(0).content == body);
    } else {
      QCOMPARE(parsed.size(), 0);
      QCOMPARE(broken.size(), 1);
      QCOMPARE(broken.at(0).url, encoded(url));
      QVERIFY2(broken.at(0).error.contains(error), qPrintable(broken.at(0).error));
    }
  }

  void abortTimerCoversRedirectChain()
  {
    // Each hop answers well within the abort interval, the chain does not.
    const int abortMs = 1000;
    trawlmere_test_http_server server;
    QVERIFY(server.start());
    server.setRedirect(QStringLiteral("/first"), "/second");
    server.setDelay(QStringLiteral("/first"), 300);
    server.setPage(QStringLiteral("/second"), finalPage(QStringLiteral("late")));
    server.setDelay(QStringLiteral("/second"), 900);

    crawler(server.url(QStringLiteral("/first")), false, 0.1, abortMs);

    QTRY_COMPARE_WITH_TIMEOUT(logLines(QStringLiteral("Aborting ")), 1, 5000);
    QVERIFY(m_debug->lines().last().contains(server.url(QStringLiteral("/second")).toString()));
    QTest::qWait(500);
    QVERIFY(crawl_tables::parsedRows(m_home->path()).isEmpty());
  }

  void poolUrlOfAnotherSchemeIsSkipped()
  {
    trawlmere_test_http_server server;
    QVERIFY(server.start());
    server.setPage(QStringLiteral("/pooled"), finalPage(QStringLiteral("pooled")));
    const QUrl ftp(QStringLiteral("ftp://127.0.0.1:9/file"));
    const QUrl pooled = server.url(QStringLiteral("/pooled"));
    trawlmere_common::saveVisitedUrl(ftp, false);
    trawlmere_common::saveVisitedUrl(pooled, false);

    trawlmere_kernel_url *c = crawler(server.url(), true);
    c->setPaused(false);

    QTRY_COMPARE_WITH_TIMEOUT(crawl_tables::visited(m_home->path(), encoded(pooled)), 1, 5000);
    QCOMPARE(crawl_tables::visited(m_home->path(), encoded(ftp)), 1);
    QCOMPARE(crawl_tables::parsedRows(m_home->path()).size(), 1);
    QCOMPARE(crawl_tables::parsedRows(m_home->path()).at(0).url, encoded(pooled));
    QVERIFY(crawl_tables::brokenRows(m_home->path()).isEmpty());
  }

  void badPoolRowsLeaveTheHead_data()
  {
    QTest::addColumn<QString>("value");  // SQL literal of the row's url
    QTest::addColumn<QString>("path");   // requested for the row; empty: none

    QTest::newRow("empty blob") << "X''"
                                << "";
    QTest::newRow("bytes that are no URL") << "CAST('not a url' AS BLOB)"
                                           << "";
    QTest::newRow("binary bytes") << "X'00ff10fe80'"
                                  << "";
    QTest::newRow("empty text") << "''"
                                << "";
    QTest::newRow("http URL stored as text") << "'{base}/text'"
                                             << "/text";
  }

  void badPoolRowsLeaveTheHead()
  {
    QFETCH(QString, value);
    QFETCH(QString, path);
    trawlmere_test_http_server server;
    QVERIFY(server.start());
    server.setPage(QStringLiteral("/"), finalPage(QStringLiteral("home")));
    server.setPage(QStringLiteral("/text"), finalPage(QStringLiteral("text")));
    server.setPage(QStringLiteral("/good"), finalPage(QStringLiteral("good")));
    value.replace(QLatin1String("{base}"), server.url(QString()).toString());
    crawl_tables::withDatabase(
        m_home->path(), trawlmere_names::VISITED_URLS_FILE, [&](QSqlQuery &q) {
          QVERIFY2(q.exec(QStringLiteral(
                              "INSERT INTO trawlmere_visited_urls(url, visited) VALUES(%1, 0)")
                              .arg(value)),
                   qPrintable(q.lastError().text()));
        });
    trawlmere_common::saveVisitedUrl(server.url(QStringLiteral("/good")), false);

    trawlmere_kernel_url *c = crawler(server.url(), true);
    c->setPaused(false);

    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(QStringLiteral("/good")), 1, 5000);
    if (!path.isEmpty())
      QCOMPARE(server.requestCount(path), 1);
    // The hand-made row, the table's first, is marked visited.
    int visited = -1;
    crawl_tables::withDatabase(
        m_home->path(), trawlmere_names::VISITED_URLS_FILE, [&](QSqlQuery &q) {
          if (q.exec(
                  QStringLiteral("SELECT visited FROM trawlmere_visited_urls WHERE rowid = 1")) &&
              q.next())
            visited = q.value(0).toInt();
        });
    QCOMPARE(visited, 1);
  }

  void invalidLinkDoesNotStallPool()
  {
    // An invalid link has no encoded form; it must not take the head of the
    // pool.
    trawlmere_test_http_server server;
    QVERIFY(server.start());
    server.setPage(QStringLiteral("/"),
                   "<a href=\"http://exa mple.com/\">typo</a><a href=\"/next\">next</a>");
    server.setPage(QStringLiteral("/next"), finalPage(QStringLiteral("next")));

    trawlmere_kernel_url *c = crawler(server.url(), false);
    c->setPaused(false);

    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(QStringLiteral("/next")), 1, 5000);
    QCOMPARE(crawl_tables::visitedRows(m_home->path()).size(), 2);
  }

  // On a nearly full disk a URL is marked visited only once what its request
  // produced (page and links, or broken record) is stored. What does not fit
  // is kept by the crawler, which issues no request meanwhile: with the free
  // space unchanged the URL is not requested again, the roving tick's probe
  // finds no room for what was kept (its estimate counts the rows, the index
  // entries and the journal), so no write of it fails again, and the URL
  // stays unvisited at the head of the pool. Once space returns, what was
  // kept is stored and the URL marked, exactly once, without another
  // request. Each row's free space lies well between what the write that
  // fits and the one that does not take (measured through the seam).
  void nearlyFullDisk_data()
  {
    QTest::addColumn<QString>("path");      // the pool's first URL
    QTest::addColumn<qint64>("freeBytes");  // room left for the writes of its request
    QTest::addColumn<bool>("lost");         // what it produced does not fit
    QTest::addColumn<bool>("page");         // it ends as a page, else as a broken URL
    QTest::addColumn<QString>("link");      // a link of the page, offered to the pool
    // Bytes added to the search URL, which is the parent of every broken
    // record the crawler stores: the record takes more room than the mark.
    QTest::addColumn<int>("parentBytes");
    QTest::addColumn<int>("poolRows");    // fetched URLs spread over the pool's index
    QTest::addColumn<bool>("freePages");  // the parsed URL file holds 1 MiB of free pages

    // The page takes 216 KiB, the mark 21 KiB.
    QTest::newRow("the page does not fit, the mark would")
        << "/lone" << qint64(48 * 1024) << true << true << "" << 0 << 0 << false;
    // The page takes 61 KiB, its 2,000 links 189 KiB.
    QTest::newRow("the page fits, its links do not")
        << "/many" << qint64(120 * 1024) << true << true << "/l0" << 0 << 0 << false;
    QTest::newRow("every write fails")
        << "/page" << qint64(0) << true << true << "/link1" << 0 << 0 << false;
    QTest::newRow("redirect to a page that does not fit")
        << "/moved" << qint64(48 * 1024) << true << true << "/link1" << 0 << 0 << false;
    // The broken record takes 57 KiB, the mark 21 KiB.
    QTest::newRow("the mark fits, the broken record of an error status does not")
        << "/missing" << qint64(32 * 1024) << true << false << "" << 48000 << 0 << false;
    QTest::newRow("the mark fits, the broken record of a timed-out request does not")
        << "/hang" << qint64(32 * 1024) << true << false << "" << 48000 << 0 << false;
    // A 34 KB page takes 49 KiB; its 150 links, spread over an index of
    // 60,000 URLs, 758 KiB, mostly index pages copied into the journal.
    QTest::newRow("large pool: the page fits, its links do not")
        << "/spread" << qint64(400 * 1024) << true << true << "/h/0" << 0 << 60000 << false;
    // Writing into those free pages takes 10 KiB.
    QTest::newRow("free pages in the parsed URL file, the broken record does not fit")
        << "/missing" << qint64(16 * 1024) << true << false << "" << 48000 << 0 << true;
    QTest::newRow("room for it all")
        << "/page" << qint64(1024 * 1024) << false << true << "/link1" << 0 << 0 << false;
  }

  void nearlyFullDisk()
  {
    QFETCH(QString, path);
    QFETCH(qint64, freeBytes);
    QFETCH(bool, lost);
    QFETCH(bool, page);
    QFETCH(QString, link);
    QFETCH(int, parentBytes);
    QFETCH(int, poolRows);
    QFETCH(bool, freePages);

    // The roving tick runs, with its probe of the disk.
    delete m_kernel;
    m_kernel = new trawlmere_kernel(3600000, ROVING_MS, NO_ABORT_MS);

    trawlmere_test_http_server server;
    QVERIFY(server.start());
    QByteArray manyLinks;
    for (int i = 0; i < 2000; ++i)
      manyLinks += "<a href=\"/l" + QByteArray::number(i) + "\">" + QByteArray::number(i) + "</a>";
    QByteArray spreadLinks;
    for (int i = 0; i < 150; ++i)
      spreadLinks += "<a href=\"" + spreadPath(i).toLatin1() + "\">link</a>\n";
    server.setPage(QStringLiteral("/lone"), largePage(QByteArray()));
    server.setPage(QStringLiteral("/many"), "<html><body>" + manyLinks + "</body></html>");
    server.setPage(QStringLiteral("/page"),
                   largePage("<a href=\"/link1\">1</a><a href=\"/link2\">2</a>"));
    server.setPage(QStringLiteral("/spread"), "<html><title>spread</title><body>" + spreadLinks +
                                                  QByteArray(24 * 1000, 'x') + "</body></html>");
    server.setRedirect(QStringLiteral("/moved"), "/page");
    server.setStatus(QStringLiteral("/missing"), 404);
    server.setHanging(QStringLiteral("/hang"));
    server.setPage(QStringLiteral("/next"), finalPage(QStringLiteral("next")));
    const QUrl url = server.url(path);
    const QUrl searchUrl =
        parentBytes ? server.url(QStringLiteral("/?q=") + QString(parentBytes, QLatin1Char('q')))
                    : server.url();
    const QString linkPath = link == QLatin1String("/h/0") ? spreadPath(0) : link;

    if (poolRows)
      QVERIFY(addFetchedSpreadUrls(server, poolRows));
    if (freePages) {
      const QUrl removed = server.url(QStringLiteral("/removed"));
      QVERIFY(trawlmere_common::saveParsedUrl(QByteArray(1024 * 1024, 'r'), QString(), QString(),
                                              removed));
      trawlmere_common::removeParsedUrls({removed.toString()});
      QVERIFY(crawl_tables::parsedRows(m_home->path()).isEmpty());
    }
    QVERIFY(crawl_tables::countMarks(m_home->path()));
    trawlmere_common::saveVisitedUrl(url, false);
    trawlmere_common::saveVisitedUrl(server.url(QStringLiteral("/next")), false);

    trawlmere_storage::setFreeSpaceForWrites(freeBytes);
    trawlmere_kernel_url *c =
        crawler(searchUrl, true, 0.1, path == QLatin1String("/hang") ? ABORT_MS : NO_ABORT_MS);
    c->setPaused(false);

    if (lost) {
      QTRY_VERIFY_WITH_TIMEOUT(trawlmere_common::isStorageFull(), 5000);
      const quint64 failures = trawlmere_storage::writesFailedForLackOfSpace();
      // Roving ticks and load ticks with the free space unchanged.
      QTest::qWait(6 * ROVING_MS);
      // No probe found room where what was kept does not fit: nothing was
      // written again in vain.
      QCOMPARE(trawlmere_storage::writesFailedForLackOfSpace(), failures);
      QCOMPARE(server.requestCount(path), 1);
      QCOMPARE(server.requests().size(), path == QLatin1String("/moved") ? 2 : 1);
      QVERIFY(trawlmere_common::isStorageFull());
      QCOMPARE(crawl_tables::visited(m_home->path(), encoded(url)), 0);
      QCOMPARE(trawlmere_common::unvisitedUrl(), url);
      QCOMPARE(crawl_tables::marks(m_home->path(), encoded(url)), 0);

      // Space returns; the next roving tick's probe finds it.
      trawlmere_storage::setFreeSpaceForWrites(trawlmere_storage::NO_SPACE_LIMIT);
    }

    QTRY_COMPARE_WITH_TIMEOUT(crawl_tables::visited(m_home->path(), encoded(url)), 1, 5000);
    // The crawler goes on with the pool; the URL is not requested again.
    QTRY_VERIFY_WITH_TIMEOUT(server.requestCount(QStringLiteral("/next")) >= 1, 5000);
    QTest::qWait(2 * ROVING_MS);
    QCOMPARE(server.requestCount(path), 1);
    QCOMPARE(crawl_tables::marks(m_home->path(), encoded(url)), 1);
    QVERIFY(!trawlmere_common::isStorageFull());

    int parsed = 0;
    for (const crawl_tables::parsed_row &row : crawl_tables::parsedRows(m_home->path()))
      parsed += row.url == encoded(url) ? 1 : 0;
    int broken = 0;
    for (const crawl_tables::broken_row &row : crawl_tables::brokenRows(m_home->path())) {
      if (row.url == encoded(url)) {
        ++broken;
        QCOMPARE(row.parent, encoded(searchUrl));
      }
    }
    QCOMPARE(parsed, page ? 1 : 0);
    QCOMPARE(broken, page ? 0 : 1);
    if (!link.isEmpty())
      QVERIFY(crawl_tables::visited(m_home->path(), encoded(server.url(linkPath))) >= 0);
  }

  // A redirect that arrives once writes fail for lack of space is not
  // followed: its target could not be stored.
  void redirectIsNotFollowedWhileStorageIsFull()
  {
    trawlmere_test_http_server server;
    QVERIFY(server.start());
    server.setPage(QStringLiteral("/"), finalPage(QStringLiteral("home")));
    server.setRedirect(QStringLiteral("/moved"), "/target");
    server.setDelay(QStringLiteral("/moved"), 300);
    server.setPage(QStringLiteral("/target"), finalPage(QStringLiteral("target")));
    const QUrl moved = server.url(QStringLiteral("/moved"));
    trawlmere_common::saveVisitedUrl(moved, false);

    trawlmere_kernel_url *c = crawler(server.url(), true);
    c->setPaused(false);
    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(QStringLiteral("/moved")), 1, 5000);
    trawlmere_storage::setWritesFailForLackOfSpace(true);
    trawlmere_common::saveVisitedUrl(server.url(QStringLiteral("/other")), false);
    QVERIFY(trawlmere_common::isStorageFull());

    QTest::qWait(600);
    QCOMPARE(server.requestCount(QStringLiteral("/target")), 0);
    QCOMPARE(crawl_tables::visited(m_home->path(), encoded(moved)), 0);

    trawlmere_storage::setWritesFailForLackOfSpace(false);
    QVERIFY(!trawlmere_common::recheckStorageFull());
    QTRY_COMPARE_WITH_TIMEOUT(crawl_tables::visited(m_home->path(), encoded(moved)), 1, 5000);
    QCOMPARE(server.requestCount(QStringLiteral("/target")), 1);
    QCOMPARE(crawl_tables::parsedRows(m_home->path()).size(), 1);
  }

  // A kernel killed after it stored a page but before it marked its URL
  // left the page stored and the URL unvisited: after the restart the URL is
  // fetched once, not over and over.
  void storedPageOfAnUnvisitedUrlIsFetchedOnce()
  {
    trawlmere_test_http_server server;
    QVERIFY(server.start());
    server.setPage(QStringLiteral("/"), finalPage(QStringLiteral("home")));
    server.setPage(QStringLiteral("/stored"), finalPage(QStringLiteral("stored")));
    const QUrl stored = server.url(QStringLiteral("/stored"));
    QVERIFY(trawlmere_common::saveParsedUrl(finalPage(QStringLiteral("stored")), QString(),
                                            QStringLiteral("stored"), stored));
    trawlmere_common::saveVisitedUrl(stored, false);

    trawlmere_kernel_url *c = crawler(server.url(), true);
    c->setPaused(false);

    QTRY_COMPARE_WITH_TIMEOUT(crawl_tables::visited(m_home->path(), encoded(stored)), 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(server.requestCount(QStringLiteral("/next")) >= 1, 5000);
    QTest::qWait(500);
    QCOMPARE(server.requestCount(QStringLiteral("/stored")), 1);
    QCOMPARE(crawl_tables::parsedRows(m_home->path()).size(), 2);
  }

  void fullVisitedDatabaseStopsRequests()
  {
    trawlmere_test_http_server server;
    QVERIFY(server.start());
    server.setPage(QStringLiteral("/"), finalPage(QStringLiteral("home")));
    trawlmere_common::saveVisitedUrl(server.url(QStringLiteral("/pooled")), false);

    // A sparse file one byte past the limit.
    QFile visited(m_home->filePath(trawlmere_names::VISITED_URLS_FILE));
    QVERIFY(visited.resize(trawlmere_names::DATABASE_SIZE_LIMIT + 1));

    trawlmere_kernel_url *c = crawler(server.url(), true);
    c->setPaused(false);
    QTest::qWait(500);
    QCOMPARE(server.requests().size(), 0);

    // The GUI removes the file; the crawler resumes by itself.
    QVERIFY(visited.remove());
    trawlmere_common::createDatabases();
    QTRY_VERIFY_WITH_TIMEOUT(server.requestCount(QStringLiteral("/")) >= 1, 5000);
  }
};

QTEST_MAIN(test_trawlmere_kernel_url)
#include "test_trawlmere_kernel_url.moc"
