#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crawl_tables.h"
#include "kernel_process.h"
#include "trawlmere_common.h"
#include "trawlmere_names.h"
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
    crawl_tables::withDatabase(home.path(), trawlmere_names::SEARCH_URLS_FILE, [](QSqlQuery &q) {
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
    crawl_tables::withDatabase(home.path(), trawlmere_names::KERNEL_COMMAND_FILE, [](QSqlQuery &q) {
      q.exec(QStringLiteral("DELETE FROM trawlmere_kernel_command"));
    });
    QTRY_COMPARE_WITH_TIMEOUT(kernel.state(), QProcess::NotRunning, 10000);
    QCOMPARE(kernel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(kernel.exitCode(), 0);
  }

  void pageNamingLocalFilesOpensNone()
  {
    // A stylesheet, an import and an image naming a FIFO: a reader that
    // opened it would block on it for ever. Nobody may open it.
    trawlmere_test_home home;
    QVERIFY(home.isValid());
    QTemporaryDir files;
    const QString fifo = files.filePath(QStringLiteral("style.css"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QByteArray local = "file://" + QFile::encodeName(fifo);
    trawlmere_test_http_server server;
    QVERIFY(server.start());
    server.setPage(QStringLiteral("/"), "<html><head><link rel=\"stylesheet\" href=\"" + local +
                                            "\"><link rel=\"stylesheet\" href=\"file:///dev/zero\">"
                                            "<style>@import url(\"" +
                                            local + "\");</style></head><body><img src=\"" + local +
                                            "\">readable</body></html>");

    const QUrl start = server.url();
    trawlmere_common::createDatabases();
    trawlmere_common::addSearchUrl(start.toString());
    crawl_tables::withDatabase(home.path(), trawlmere_names::SEARCH_URLS_FILE, [](QSqlQuery &q) {
      QVERIFY(q.exec(QStringLiteral("UPDATE trawlmere_search_urls SET meta_data_only = 0")));
    });

    // Opening the write end without waiting succeeds only while a reader has
    // the FIFO open.
    bool opened = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&fifo, &opened]() {
      const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        opened = true;
        ::close(fd);
      }
    });
    watch.start(10);

    QProcess kernel;
    startKernel(kernel, home.path());
    QVERIFY(kernel.waitForStarted(5000));
    QTRY_COMPARE_WITH_TIMEOUT(crawl_tables::parsedRows(home.path()).size(), 1, 30000);
    QCOMPARE(crawl_tables::parsedRows(home.path()).at(0).description.trimmed(),
             QStringLiteral("readable"));
    QTest::qWait(200);
    QVERIFY(!opened);

    crawl_tables::withDatabase(home.path(), trawlmere_names::KERNEL_COMMAND_FILE, [](QSqlQuery &q) {
      q.exec(QStringLiteral("DELETE FROM trawlmere_kernel_command"));
    });
    QTRY_COMPARE_WITH_TIMEOUT(kernel.state(), QProcess::NotRunning, 10000);
    QCOMPARE(kernel.exitCode(), 0);
  }
};

QTEST_GUILESS_MAIN(test_trawlmere_kernel_crawl_process)
#include "test_trawlmere_kernel_crawl_process.moc"
