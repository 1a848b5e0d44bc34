#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "trawlmere_names.h"
#include "trawlmere_proxy_password.h"
#include "trawlmere_test_home.h"

// A session bus that accepts connections and never answers: every credential
// store job hangs. The reads must give up within their bound and fall back
// to the settings value; nothing may be written in the clear.
class test_proxy_password_unreachable : public QObject
{
  Q_OBJECT

 private:
  QTemporaryDir m_busDir;
  QLocalServer m_silentBus;
  trawlmere_test_home m_home;

  static qint64 timedRead(int timeoutMs, QString *password)
  {
    QElapsedTimer elapsed;
    elapsed.start();
    *password = trawlmere_proxy_password::read(timeoutMs);
    return elapsed.elapsed();
  }

 private slots:
  void initTestCase()
  {
    QVERIFY(m_busDir.isValid());
    QVERIFY(m_silentBus.listen(m_busDir.filePath(QStringLiteral("bus"))));
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            "unix:path=" + QFile::encodeName(m_silentBus.fullServerName()));

    m_home.useForSettings();
    QSettings().setValue(trawlmere_names::PROXY_PASSWORD_KEY, QStringLiteral("from-ini"));
  }

  // The first read waits for its bound; while that job still hangs, later
  // reads do not ask the store again and return at once.
  void readGivesUpAndFallsBack()
  {
    QString password;

    const qint64 first = timedRead(500, &password);
    QCOMPARE(password, QStringLiteral("from-ini"));
    QVERIFY2(first >= 400 && first < 3000, qPrintable(QString::number(first)));

    const qint64 second = timedRead(5000, &password);
    QCOMPARE(password, QStringLiteral("from-ini"));
    QVERIFY2(second < 1000, qPrintable(QString::number(second)));
  }

  void writeAndRemoveFailWithReason()
  {
    QString error;
    QVERIFY(!trawlmere_proxy_password::write(QStringLiteral("must-not-leak"), &error, 500));
    QVERIFY(!error.isEmpty());

    error.clear();
    QVERIFY(!trawlmere_proxy_password::remove(&error, 500));
    QVERIFY(!error.isEmpty());

    QFile ini(m_home.settingsPath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(!ini.readAll().contains("must-not-leak"));
  }
};

QTEST_GUILESS_MAIN(test_proxy_password_unreachable)
#include "test_proxy_password_unreachable.moc"
