/*
 * Runs one crawler through each proxy kind that the settings file can name, and checks that the
 * page arrives and that only the chosen proxy carried it. Each row builds a fresh test home,
 * points the settings at it, starts the target server and both proxies, and writes the proxy type,
 * address, port, user and password. It then starts a kernel with one crawler on the server's root
 * URL. One parsed row with the page's title shows that the fetch was stored, and the two proxies'
 * records show which path the request took and with what credentials.
 */
#include <QSettings>
#include <QtTest>

#include <memory>

#include "crawl_tables.h"
#include "trawlmere_kernel.h"
#include "trawlmere_kernel_url.h"
#include "trawlmere_names.h"
#include "trawlmere_proxy_password.h"
#include "trawlmere_test_home.h"
#include "trawlmere_test_http_proxy.h"
#include "trawlmere_test_http_server.h"
#include "trawlmere_test_socks5_proxy.h"

// A crawler's requests go through the proxy of the settings file: an HTTP
// proxy, and a SOCKS5 proxy that demands user name and password.
class test_trawlmere_kernel_url_proxy : public QObject
{
  Q_OBJECT

 private slots:
  void initTestCase()
  {
    // The password comes from the settings file: the credential store must
    // hold none.
    trawlmere_proxy_password::remove();
  }

  void throughProxy_data()
  {
    // Type 0 selects the HTTP proxy and 1 the SOCKS5 proxy, as the port choice and the final
    // checks show.
    QTest::addColumn<int>("type");

    QTest::newRow("HTTP proxy") << 0;
    QTest::newRow("SOCKS5 proxy with user and password") << 1;
  }

  void throughProxy()
  {
    QFETCH(int, type);
    trawlmere_test_home home;
    QVERIFY(home.isValid());
    // Settings written below land in this row's home, so one row's proxy configuration cannot leak
    // into the next.
    home.useForSettings();

    trawlmere_test_http_server server;
    QVERIFY(server.start());
    server.setPage(QStringLiteral("/"), "<title>behind the proxy</title>");
    trawlmere_test_http_proxy httpProxy;
    trawlmere_test_socks5_proxy socksProxy;
    QVERIFY(httpProxy.start());
    QVERIFY(socksProxy.start(QStringLiteral("crawler"), QStringLiteral("s3cret pass")));

    {
      // The scope ends the QSettings object before the kernel starts, so the values are written
      // out before anything reads them.
      QSettings settings;
      settings.setValue(trawlmere_names::PROXY_TYPE_KEY, type);
      settings.setValue(trawlmere_names::PROXY_ADDRESS_KEY, QStringLiteral("127.0.0.1"));
      // Both proxies run in every row, but only the chosen one's port is written, so the other
      // must record nothing.
      settings.setValue(trawlmere_names::PROXY_PORT_KEY,
                        type == 0 ? httpProxy.serverPort() : socksProxy.serverPort());
      settings.setValue(trawlmere_names::PROXY_USER_KEY, QStringLiteral("crawler"));
      settings.setValue(trawlmere_names::PROXY_PASSWORD_KEY, QStringLiteral("s3cret pass"));
    }

    std::unique_ptr<trawlmere_kernel> kernel(new trawlmere_kernel(3600000, 3600000, 5000));
    // The crawler's parent is the kernel, so the unique_ptr destroys both when the row ends.
    new trawlmere_kernel_url(server.url(), false, 0.1, -1, kernel.get(), 5000);

    // Waits up to 10 s for the single parsed row, the sign that the page was fetched and stored.
    QTRY_COMPARE_WITH_TIMEOUT(crawl_tables::parsedRows(home.path()).size(), 1, 10000);
    QCOMPARE(crawl_tables::parsedRows(home.path()).at(0).title, QStringLiteral("behind the proxy"));
    QCOMPARE(server.requestCount(QStringLiteral("/")), 1);

    if (type == 0) {
      QCOMPARE(socksProxy.records().size(), 0);
      QCOMPARE(httpProxy.records().size(), 1);
      // A client sends an HTTP proxy the absolute URL in its request line, so this line proves the
      // request went through the proxy and not straight to the server.
      QCOMPARE(httpProxy.records().at(0).requestLine,
               "GET " + server.url().toEncoded() + " HTTP/1.1");
    } else {
      QCOMPARE(httpProxy.records().size(), 0);
      QCOMPARE(socksProxy.records().size(), 1);
      // The SOCKS5 record holds the credentials the proxy accepted and the target it was asked to
      // reach, which must be the test server's address and port.
      const trawlmere_test_socks5_proxy::record r = socksProxy.records().at(0);
      QCOMPARE(r.user, QStringLiteral("crawler"));
      QCOMPARE(r.password, QStringLiteral("s3cret pass"));
      QCOMPARE(r.host, QStringLiteral("127.0.0.1"));
      QCOMPARE(r.port, server.serverPort());
    }
  }
};

QTEST_MAIN(test_trawlmere_kernel_url_proxy)
#include "test_trawlmere_kernel_url_proxy.moc"
