#include <QProcess>
#include <QSet>
#include <QtTest>

#include "crawl_tables.h"
#include "kernel_process.h"
#include "trawlmere_common.h"
#include "trawlmere_test_home.h"
#include "trawlmere_test_http_server.h"
#include "trawlmere_test_sql.h"

// The real kernel crawls a small site from one search URL row and drops the
// crawler when the row goes; it ends when its command row is deleted.
class test_trawlmere_kernel_crawl_process : public QObject
{
  Q_OBJECT

 private slots:
  void crawlsSiteAndStops()
  {
    trawlmere_test_home home;
    QVERIFY(home.isValid());
    trawlmere_test_http_server server;
    QVERIFY(server.start());
    const QString c = server.url(QStringLiteral("/c")).toString();

    server.setSite({{QStringLiteral("/"),
                     {QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/missing")}},
                    {QStringLiteral("/a"), {QStringLiteral("/"), QStringLiteral("/b")}},
                    {QStringLiteral("/b"), {QStringLiteral("/a"), c, QStringLiteral("b.html")}}});
    server.setRedirect(QStringLiteral("/c"), "/a");

    const QUrl start = server.url();
    const QString hash = trawlmere_test_sql::urlHash(start);
    trawlmere_common::createDatabases();
    trawlmere_common::addSearchUrl(start.toString());
    trawlmere_common::saveRequestInterval(QStringLiteral("0.1"), hash);
    // All of the text, so the kernel needs its HTML reader without a display.
    crawl_tables::withDatabase(home.path(), "trawlmere_search_urls.db", [](QSqlQuery &q) {
      QVERIFY(q.exec(QStringLiteral("UPDATE trawlmere_search_urls SET meta_data_only = 0")));
    });

    QProcess kernel;
    QByteArray log;
    kernel.setProcessEnvironment(kernelEnvironment(home.path()));
    kernel.setStandardOutputFile(QProcess::nullDevice());
    connect(&kernel, &QProcess::readyReadStandardError, this,
            [&kernel, &log]() { log += kernel.readAllStandardError(); });
    kernel.start(QStringLiteral(TRAWLMERE_KERNEL_PATH), QStringList());
    QVERIFY(kernel.waitForStarted(5000));

    // Every page of the site is fetched once the first roving tick came.
    const auto url = [&server](const char *path) {
      return server.url(QLatin1String(path)).toEncoded();
    };
    QTRY_COMPARE_WITH_TIMEOUT(crawl_tables::parsedRows(home.path()).size(), 4, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(crawl_tables::brokenRows(home.path()).size(), 1, 10000);

    QHash<QByteArray, crawl_tables::parsed_row> parsed;
    for (const crawl_tables::parsed_row &row : crawl_tables::parsedRows(home.path()))
      parsed.insert(row.url, row);
    QCOMPARE(QSet<QByteArray>(parsed.keyBegin(), parsed.keyEnd()),
             (QSet<QByteArray>{url("/"), url("/a"), url("/b"), url("/c")}));
    QCOMPARE(parsed.value(url("/b")).content,
             trawlmere_test_http_server::sitePage(
                 QStringLiteral("/b"), {QStringLiteral("/a"), c, QStringLiteral("b.html")}));
    QCOMPARE(parsed.value(url("/b")).title, QStringLiteral("/b"));
    // Link texts of the body; the title and the meta values are no text.
    const QStringList words = parsed.value(url("/b")).description.split(QLatin1Char(' '));
    QVERIFY2(words.contains(QStringLiteral("html")) && !words.contains(QStringLiteral("page")),
             qPrintable(parsed.value(url("/b")).description));
    // The redirected URL holds the page it led to.
    QCOMPARE(parsed.value(url("/c")).title, QStringLiteral("/a"));

    const crawl_tables::broken_row broken = crawl_tables::brokenRows(home.path()).at(0);
    QCOMPARE(broken.url, url("/missing"));
    QCOMPARE(broken.parent, url("/"));

    QTRY_COMPARE_WITH_TIMEOUT(crawl_tables::visitedRows(home.path()).size(), 5, 10000);
    for (const auto &row : crawl_tables::visitedRows(home.path()))
      QCOMPARE(row.second, 1);

    // The row goes: the crawler goes, and nothing more is requested.
    trawlmere_common::removeSearchUrls({hash});
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("Removing search URL "), 10000);
    QTest::qWait(300);
    const int requests = server.requests().size();
    QTest::qWait(1000);
    QCOMPARE(server.requests().size(), requests);
    QCOMPARE(kernel.state(), QProcess::Running);

    // The command row goes: the kernel ends.
    crawl_tables::withDatabase(home.path(), "trawlmere_kernel_command.db", [](QSqlQuery &q) {
      q.exec(QStringLiteral("DELETE FROM trawlmere_kernel_command"));
    });
    QTRY_COMPARE_WITH_TIMEOUT(kernel.state(), QProcess::NotRunning, 10000);
    QCOMPARE(kernel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(kernel.exitCode(), 0);
  }
};

QTEST_GUILESS_MAIN(test_trawlmere_kernel_crawl_process)
#include "test_trawlmere_kernel_crawl_process.moc"
