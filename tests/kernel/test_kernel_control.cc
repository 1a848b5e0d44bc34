/*
 * Exercises the kernel object inside the test process. A GET issued through trawlmere_kernel::get
 * against a request_recorder has its Accept and User-Agent replaced by fixed values, while other
 * headers pass through. Proxy settings written to QSettings take effect only at a later control
 * tick. The control tick deletes the kernel once its own rove row is missing or replaced, or the
 * command file cannot be opened. init gives each test a fresh home that also holds the settings,
 * and cleanup deletes whatever kernel is still alive.
 */
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>
#include <QtTest>

#include <memory>

#include "kernel_command_table.h"
#include "request_recorder.h"
#include "trawlmere_kernel.h"
#include "trawlmere_names.h"
#include "trawlmere_test_home.h"

using kernel_command_table::Row;
using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// The kernel object in this process: request headers, the proxy applied at
// the control tick, and the stop conditions of the control tick.
class test_kernel_control : public QObject
{
  Q_OBJECT

 private:
  std::unique_ptr<trawlmere_test_home> m_home;

  // Ten minutes, for ticks that must not fire while a test runs.
  static constexpr int LONG_MS = 600000;

  // Issues a GET through the kernel and waits until it finished.
  static bool fetch(const QNetworkRequest &request)
  {
    QNetworkReply *reply = trawlmere_kernel::get(request);
    // Waits at most 5000 ms; the reply is deleted either way, and false reports that it had not
    // finished.
    const bool finished = QTest::qWaitFor([reply]() { return reply->isFinished(); }, 5000);
    delete reply;
    return finished;
  }

 private slots:
  void init()
  {
    m_home.reset(new trawlmere_test_home);
    QVERIFY(m_home->isValid());
    m_home->useForSettings();
  }

  void cleanup()
  {
    // Tests create kernels with new and keep no owner, so instance() finds one still alive; it is
    // null when a control tick already deleted the kernel, and then this delete does nothing.
    delete trawlmere_kernel::instance();
    m_home.reset();
  }

  void getSetsFixedHeaders_data()
  {
    QTest::addColumn<HeaderList>("callerHeaders");

    QTest::newRow("no headers of the caller") << HeaderList();
    QTest::newRow("caller's Accept and User-Agent replaced")
        << HeaderList{{"Accept", "image/png"}, {"User-Agent", "Other"}};
  }

  void getSetsFixedHeaders()
  {
    QFETCH(HeaderList, callerHeaders);
    request_recorder server;
    QVERIFY(server.start());
    // Both ticks are at LONG_MS, so no control tick runs during the fetch.
    new trawlmere_kernel(LONG_MS, LONG_MS);

    QNetworkRequest request(QUrl::fromEncoded(server.origin() + "/page?q=1"));
    for (const auto &header : callerHeaders)
      request.setRawHeader(header.first, header.second);
    // A header the kernel does not set, to show that it is passed through unchanged.
    request.setRawHeader("X-Kept", "yes");
    QVERIFY(fetch(request));

    QCOMPARE(server.requests().size(), 1);
    const request_recorder::request r = server.requests().first();
    QCOMPARE(r.line, QByteArray("GET /page?q=1 HTTP/1.1"));
    QCOMPARE(r.headers.value("accept"), QByteArray("text/html"));
    QCOMPARE(r.headers.value("user-agent"), QByteArray("Trawlmere"));
    QCOMPARE(r.headers.value("x-kept"), QByteArray("yes"));
  }

  void proxyChangeAppliedAtNextTick()
  {
    request_recorder origin;
    request_recorder proxy;
    QVERIFY(origin.start());
    QVERIFY(proxy.start());

    const int tickMs = 300;
    auto *kernel = new trawlmere_kernel(tickMs, LONG_MS);
    const QUrl direct = QUrl::fromEncoded(origin.origin() + "/direct");
    const QUrl elsewhere(QStringLiteral("http://trawlmere.invalid/through"));

    QVERIFY(fetch(QNetworkRequest(direct)));
    QCOMPARE(origin.requests().size(), 1);

    {
      QSettings settings;
      // With type 0 the test expects an HTTP proxy after the next tick; the settings object is
      // destroyed at the end of the block, so the values are written before the kernel reads them.
      settings.setValue(trawlmere_names::PROXY_TYPE_KEY, 0);
      settings.setValue(trawlmere_names::PROXY_ADDRESS_KEY, QStringLiteral("127.0.0.1"));
      settings.setValue(trawlmere_names::PROXY_PORT_KEY, proxy.serverPort());
    }
    // Not before the tick.
    QCOMPARE(kernel->networkAccessManager()->proxy().type(), QNetworkProxy::NoProxy);
    QTRY_COMPARE_WITH_TIMEOUT(kernel->networkAccessManager()->proxy().type(),
                              QNetworkProxy::HttpProxy, 5000);
    // The .invalid host cannot be resolved, so this fetch succeeds only through the proxy, which
    // records the absolute URL in the request line.
    QVERIFY(fetch(QNetworkRequest(elsewhere)));
    QCOMPARE(proxy.requests().size(), 1);
    QCOMPARE(proxy.requests().first().line,
             QByteArray("GET http://trawlmere.invalid/through HTTP/1.1"));
    QCOMPARE(proxy.requests().first().headers.value("user-agent"), QByteArray("Trawlmere"));

    // Type removed: direct connections again from the next tick on.
    {
      QSettings settings;
      settings.remove(trawlmere_names::PROXY_TYPE_KEY);
    }
    QTRY_COMPARE_WITH_TIMEOUT(kernel->networkAccessManager()->proxy().type(),
                              QNetworkProxy::NoProxy, 5000);
    QVERIFY(fetch(QNetworkRequest(direct)));
    // The direct request reaches the origin again, and the proxy count stays at one.
    QCOMPARE(origin.requests().size(), 2);
    QCOMPARE(proxy.requests().size(), 1);
  }

  void controlTickStops_data()
  {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("stops");

    // An empty change leaves the table as the constructor wrote it.
    QTest::newRow("own rove row kept") << QString() << false;
    QTest::newRow("every row deleted") << QStringLiteral("clear") << true;
    QTest::newRow("terminate for this kernel") << QStringLiteral("terminate") << true;
    QTest::newRow("row of another kernel") << QStringLiteral("other") << true;
    QTest::newRow("command database removed") << QStringLiteral("remove file") << true;
  }

  void controlTickStops()
  {
    QFETCH(QString, change);
    QFETCH(bool, stops);
    const qint64 pid = QCoreApplication::applicationPid();

    // The QPointer becomes null when a control tick, here every 100 ms, deletes the kernel; the
    // constructor has already registered a rove row for the test's own pid.
    QPointer<trawlmere_kernel> kernel = new trawlmere_kernel(100, LONG_MS);
    QCOMPARE(kernel_command_table::rows(m_home->path()),
             QVector<Row>{Row(QStringLiteral("rove"), pid)});

    if (change == QLatin1String("clear")) {
      QVERIFY(kernel_command_table::clear(m_home->path()));
    } else if (change == QLatin1String("terminate")) {
      // The table exists already, and its trigger deletes the old row before each insert, so only
      // the terminate row remains.
      QVERIFY(
          kernel_command_table::create(m_home->path(), {Row(QStringLiteral("terminate"), pid)}));
    } else if (change == QLatin1String("other")) {
      QVERIFY(kernel_command_table::create(m_home->path(), {Row(QStringLiteral("rove"), pid + 1)}));
    } else if (change == QLatin1String("remove file")) {
      // A directory in its place: the file can no longer be opened.
      QVERIFY(QFile::remove(kernel_command_table::path(m_home->path())));
      QVERIFY(QDir().mkdir(kernel_command_table::path(m_home->path())));
    }

    if (!stops) {
      // 500 ms covers about five ticks of 100 ms, none of which may end the kernel.
      QTest::qWait(500);
      QVERIFY(!kernel.isNull());
      QCOMPARE(trawlmere_kernel::instance(), kernel.data());
      return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(kernel.isNull(), 3000);
    QCOMPARE(trawlmere_kernel::instance(), nullptr);
    // Once the kernel has stopped, no row is left; when the path is a directory, rows() reads
    // nothing and also returns an empty list.
    QCOMPARE(kernel_command_table::rows(m_home->path()), QVector<Row>());
  }
};

QTEST_GUILESS_MAIN(test_kernel_control)
#include "test_kernel_control.moc"
