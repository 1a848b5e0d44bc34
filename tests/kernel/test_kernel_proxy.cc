/*
 * Checks how proxyFromSettings builds a QNetworkProxy from the settings file and the credential
 * store. fromSettings writes each data row's keys through QSettings and, if the row has one,
 * stores a password. It then snapshots the settings file, calls proxyFromSettings, compares every
 * field, and checks that the file is unchanged. typeIsReadStrictly writes the raw file text
 * itself, so the type value reaches the reader exactly as typed.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QSettings>
#include <QtTest>

#include <memory>

#include "trawlmere_kernel.h"
#include "trawlmere_names.h"
#include "trawlmere_proxy_password.h"
#include "trawlmere_test_credential_store.h"
#include "trawlmere_test_home.h"

// proxyFromSettings against the settings file and a real credential store (a
// throwaway gnome-keyring).
class test_kernel_proxy : public QObject, trawlmere_test_store_fixture
{
  Q_OBJECT

 private slots:
  // The store is emptied once for the whole run. Each test function and data row then gets a fresh
  // home, and cleanup drops the stored entry and that home, so no row sees another row's password
  // or settings.
  void initTestCase() { emptyStore(); }
  void init() { freshHome(); }
  void cleanup() { dropEntryAndHome(); }

  void fromSettings_data()
  {
    QTest::addColumn<QVariantMap>("ini");
    QTest::addColumn<QVariant>("stored");  // invalid: no entry in the store
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    // An invalid QVariant marks "no entry in the store" for the stored column.
    const QVariant none;
    const QString address = QStringLiteral("proxy.example");
    // Builds a settings map with address, port and user. The type key is added only when the given
    // type is valid, so ini(QVariant(), 3128) yields the "type missing" case.
    auto ini = [&address](const QVariant &type, int port) {
      QVariantMap map{{trawlmere_names::PROXY_ADDRESS_KEY, address},
                      {trawlmere_names::PROXY_PORT_KEY, port},
                      {trawlmere_names::PROXY_USER_KEY, QStringLiteral("alice")}};
      if (type.isValid())
        map.insert(trawlmere_names::PROXY_TYPE_KEY, type);
      return map;
    };

    QTest::newRow("nothing set") << QVariantMap() << none << int(QNetworkProxy::NoProxy)
                                 << QString() << 0 << QString() << QString();
    // Without a type the proxy is NoProxy, yet host, port and user are still filled in from the
    // settings.
    QTest::newRow("type missing") << ini(QVariant(), 3128) << none << int(QNetworkProxy::NoProxy)
                                  << address << 3128 << QStringLiteral("alice") << QString();
    QTest::newRow("type -1") << ini(-1, 3128) << none << int(QNetworkProxy::NoProxy) << address
                             << 3128 << QStringLiteral("alice") << QString();
    QTest::newRow("type 0 is HTTP") << ini(0, 3128) << none << int(QNetworkProxy::HttpProxy)
                                    << address << 3128 << QStringLiteral("alice") << QString();
    QTest::newRow("type 1 is SOCKS5") << ini(1, 1080) << none << int(QNetworkProxy::Socks5Proxy)
                                      << address << 1080 << QStringLiteral("alice") << QString();
    QTest::newRow("type 2") << ini(2, 3128) << none << int(QNetworkProxy::NoProxy) << address
                            << 3128 << QStringLiteral("alice") << QString();
    // The port is truncated to 16 bits: 70000 - 65536 = 4464.
    QTest::newRow("port 70000 keeps its low 16 bits")
        << ini(0, 70000) << none << int(QNetworkProxy::HttpProxy) << address << 4464
        << QStringLiteral("alice") << QString();

    // Same settings as ini(0, 3128) plus a plain password value, used to test the fallback and its
    // precedence.
    QVariantMap withPlain = ini(0, 3128);
    withPlain.insert(trawlmere_names::PROXY_PASSWORD_KEY, QStringLiteral("plain"));
    QTest::newRow("password from the store")
        << ini(0, 3128) << QVariant(QStringLiteral("s3cret")) << int(QNetworkProxy::HttpProxy)
        << address << 3128 << QStringLiteral("alice") << QStringLiteral("s3cret");
    QTest::newRow("password from a plain settings value")
        << withPlain << none << int(QNetworkProxy::HttpProxy) << address << 3128
        << QStringLiteral("alice") << QStringLiteral("plain");
    QTest::newRow("store wins over the settings value")
        << withPlain << QVariant(QStringLiteral("s3cret")) << int(QNetworkProxy::HttpProxy)
        << address << 3128 << QStringLiteral("alice") << QStringLiteral("s3cret");
    // Without a proxy neither the store nor the settings value is read: on a
    // locked store every read could prompt the user.
    QVariantMap noType = ini(QVariant(), 3128);
    noType.insert(trawlmere_names::PROXY_PASSWORD_KEY, QStringLiteral("plain"));
    QTest::newRow("no proxy reads no password")
        << noType << QVariant(QStringLiteral("s3cret")) << int(QNetworkProxy::NoProxy) << address
        << 3128 << QStringLiteral("alice") << QString();
  }

  void fromSettings()
  {
    QFETCH(QVariantMap, ini);
    QFETCH(QVariant, stored);
    QFETCH(int, type);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(QString, password);

    {
      // The scope around this QSettings ends before proxyFromSettings runs, so the values are
      // written to the file when it is destroyed.
      QSettings settings;
      for (auto it = ini.cbegin(); it != ini.cend(); ++it)
        settings.setValue(it.key(), it.value());
    }
    if (stored.isValid()) {
      QString error;
      QVERIFY2(trawlmere_proxy_password::write(stored.toString(), &error), qPrintable(error));
    }

    QFile file(m_home->settingsPath());
    // Snapshot of the file before the read; empty when the file does not exist, as in "nothing
    // set".
    const QByteArray before = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    file.close();

    const QNetworkProxy proxy = proxyFromSettings();
    QCOMPARE(int(proxy.type()), type);
    QCOMPARE(proxy.hostName(), host);
    QCOMPARE(int(proxy.port()), port);
    QCOMPARE(proxy.user(), user);
    QCOMPARE(proxy.password(), password);

    // Read only: the settings file is left as it was.
    QCOMPARE(QFile::exists(m_home->settingsPath()), !ini.isEmpty());
    // Skipped when no settings file exists, which the previous check already expects for an empty
    // map.
    if (file.open(QIODevice::ReadOnly))
      QCOMPARE(file.readAll(), before);
  }

  // The type as a hand-edited settings file holds it: only exactly 0 or 1
  // names a proxy.
  void typeIsReadStrictly_data()
  {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("type");

    QTest::newRow("0") << QByteArray("0") << int(QNetworkProxy::HttpProxy);
    QTest::newRow("1") << QByteArray("1") << int(QNetworkProxy::Socks5Proxy);
    QTest::newRow("2") << QByteArray("2") << int(QNetworkProxy::NoProxy);
    QTest::newRow("abc") << QByteArray("abc") << int(QNetworkProxy::NoProxy);
    QTest::newRow("empty") << QByteArray() << int(QNetworkProxy::NoProxy);
    // The quoted value unquotes to " 1" with a leading blank, which is not exactly 1, so no proxy
    // is named.
    QTest::newRow("blank and 1") << QByteArray("\" 1\"") << int(QNetworkProxy::NoProxy);
  }

  void typeIsReadStrictly()
  {
    QFETCH(QByteArray, line);
    QFETCH(int, type);

    // Creates the settings file's directory so that the open for writing can succeed in a fresh
    // home.
    QVERIFY(QDir().mkpath(QFileInfo(m_home->settingsPath()).absolutePath()));
    QFile file(m_home->settingsPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Raw INI text bypasses QSettings' own value writing, so the type line holds exactly the test
    // bytes.
    file.write(
        "[General]\ntrawlmere_proxy_address=127.0.0.1\ntrawlmere_proxy_port=3128\n"
        "trawlmere_proxy_type=" +
        line + "\n");
    file.close();

    QCOMPARE(int(proxyFromSettings().type()), type);
  }
};

QTEST_GUILESS_MAIN(test_kernel_proxy)
#include "test_kernel_proxy.moc"
