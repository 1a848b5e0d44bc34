/*
 * Tests reading, writing and removing the proxy password in a real credential store. The store
 * entry takes precedence over the plain settings value. Without an entry, read falls back to that
 * settings value or returns empty, and it never writes the settings file. Removing an entry that
 * does not exist still succeeds.
 */
#include <QFile>
#include <QSettings>
#include <QtTest>

#include <memory>

#include "trawlmere_names.h"
#include "trawlmere_proxy_password.h"
#include "trawlmere_test_credential_store.h"
#include "trawlmere_test_home.h"

// The proxy password in a real credential store (a throwaway gnome-keyring),
// with the plain settings value as fallback.
class test_proxy_password : public QObject, trawlmere_test_store_fixture
{
  Q_OBJECT

 private:
  // QSettings is destroyed on return, so the value is in the settings file before the store is
  // touched.
  static void setIniPassword(const QString &password)
  {
    QSettings settings;
    settings.setValue(trawlmere_names::PROXY_PASSWORD_KEY, password);
  }

 private slots:
  void initTestCase() { emptyStore(); }
  void init() { freshHome(); }
  void cleanup() { dropEntryAndHome(); }

  // The store's entry wins over a plain settings value, and comes back as
  // written.
  void storedEntryIsRead_data()
  {
    QTest::addColumn<QString>("password");

    QTest::newRow("plain") << QStringLiteral("s3cret");
    QTest::newRow("blanks kept") << QStringLiteral("  two words  ");
    QTest::newRow("non-ASCII") << QStringLiteral("p\u00e4ssw\u00f6rd \u2713");
    // An empty stored entry is still an entry: read returns it empty instead of falling back to
    // "from-ini".
    QTest::newRow("empty entry") << QString();
  }

  void storedEntryIsRead()
  {
    QFETCH(QString, password);
    // A competing plain value, so the reads below prove that the store entry wins.
    setIniPassword(QStringLiteral("from-ini"));

    QString error;
    QVERIFY2(trawlmere_proxy_password::write(password, &error), qPrintable(error));
    QCOMPARE(trawlmere_proxy_password::read(), password);

    // A second write replaces the first entry rather than adding another one.
    QVERIFY2(trawlmere_proxy_password::write(QStringLiteral("replaced"), &error),
             qPrintable(error));
    QCOMPARE(trawlmere_proxy_password::read(), QStringLiteral("replaced"));
  }

  // Without an entry: the plain settings value, else empty. Reading writes
  // nothing to the settings file.
  void withoutEntry_data()
  {
    QTest::addColumn<bool>("iniValue");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain settings value") << true << QStringLiteral("from-ini");
    QTest::newRow("nothing anywhere") << false << QString();
  }

  void withoutEntry()
  {
    QFETCH(bool, iniValue);
    QFETCH(QString, expected);

    // Write then remove, so the entry is certainly absent and remove is shown to succeed on an
    // existing entry.
    QVERIFY(trawlmere_proxy_password::write(QStringLiteral("gone soon")));
    QVERIFY(trawlmere_proxy_password::remove());
    if (iniValue)
      setIniPassword(QStringLiteral("from-ini"));

    QFile ini(m_home->settingsPath());
    const QByteArray before = ini.open(QIODevice::ReadOnly) ? ini.readAll() : QByteArray();
    ini.close();

    QCOMPARE(trawlmere_proxy_password::read(), expected);
    // With no plain value, read does not create the settings file.
    QCOMPARE(QFile::exists(m_home->settingsPath()), iniValue);
    if (iniValue) {
      QVERIFY(ini.open(QIODevice::ReadOnly));
      QCOMPARE(ini.readAll(), before);
    }
  }

  void removingMissingEntryIsNoError()
  {
    // Preset so the test can see that remove clears the error on success; the second call removes
    // an already missing entry.
    QString error = QStringLiteral("untouched");
    QVERIFY(trawlmere_proxy_password::remove(&error));
    QVERIFY(trawlmere_proxy_password::remove(&error));
    QCOMPARE(error, QString());
  }
};

QTEST_GUILESS_MAIN(test_proxy_password)
#include "test_proxy_password.moc"
