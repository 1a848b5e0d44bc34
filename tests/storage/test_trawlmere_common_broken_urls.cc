/*
 * Tests saving and removing rows in the broken-URL database of a fresh test home. Each test
 * creates the databases, calls the storage function, and then reads the table back directly,
 * including the stored types and the exact URL bytes. Connection numbers taken before and after a
 * call show whether the call opened a connection at all; a difference of exactly one means it made
 * none.
 */
#include <QFile>
#include <QtTest>

#include "storage_test_support.h"
#include "trawlmere_common.h"
#include "trawlmere_names.h"
#include "trawlmere_test_home.h"

using storage_test::Rows;

namespace {

QString brokenFile(const trawlmere_test_home &home)
{
  return home.filePath(trawlmere_names::BROKEN_URLS_FILE);
}

// Every row: error_string, url bytes, url_hash, url_parent bytes, and the
// storage types of url and url_parent.
Rows storedRows(const trawlmere_test_home &home)
{
  // CAST AS BLOB returns the stored bytes unchanged, so they can be compared with the fully
  // encoded URL, and typeof shows that both URL columns hold blobs although they are declared
  // TEXT.
  return storage_test::select(
      brokenFile(home),
      QStringLiteral("SELECT error_string, CAST(url AS BLOB), url_hash, CAST(url_parent AS BLOB), "
                     "typeof(url), typeof(url_parent) FROM trawlmere_broken_urls ORDER BY rowid"));
}

}  // namespace

class test_trawlmere_common_broken_urls : public QObject
{
  Q_OBJECT

 private slots:
  void saveBrokenUrl_data();
  void saveBrokenUrl();
  void laterFailureReplacesRow();
  void removeBrokenUrls();
  void savesResumeAfterFileDeletion();
};

void test_trawlmere_common_broken_urls::saveBrokenUrl_data()
{
  QTest::addColumn<QString>("error");
  QTest::addColumn<QUrl>("url");
  QTest::addColumn<QUrl>("parent");
  QTest::addColumn<QString>("storedError");  // null: nothing stored, nothing opened

  // The umlaut and the space make the encoded form differ from the display text, so the byte check
  // below proves that the fully encoded form is stored.
  const QUrl url(QStringLiteral("http://example.com/m\u00fcde a"));
  const QUrl parent(QStringLiteral("http://example.com/"));
  QTest::newRow("stored") << "Host not found" << url << parent << "Host not found";
  QTest::newRow("error trimmed") << "  \tConnection refused \n"
                                 << url << parent << "Connection refused";
  // A blank error trims to an empty string, yet the row is still stored: the expected value is
  // empty, not null.
  QTest::newRow("blank error") << "   " << url << parent << "";
  // Each row with a null expected error has an empty or invalid URL or parent, so nothing may be
  // stored.
  QTest::newRow("empty url") << "e" << QUrl() << parent << QString();
  QTest::newRow("invalid url") << "e" << QUrl(QStringLiteral("http://[x")) << parent << QString();
  QTest::newRow("empty parent") << "e" << url << QUrl() << QString();
  QTest::newRow("invalid parent") << "e" << url << QUrl(QStringLiteral("http://[x")) << QString();
}

void test_trawlmere_common_broken_urls::saveBrokenUrl()
{
  QFETCH(QString, error);
  QFETCH(QUrl, url);
  QFETCH(QUrl, parent);
  QFETCH(QString, storedError);

  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  const quint64 before = storage_test::connectionNumber();
  trawlmere_common::saveBrokenUrl(error, url, parent);
  const quint64 after = storage_test::connectionNumber();

  const Rows rows = storedRows(home);
  if (storedError.isNull()) {
    QCOMPARE(rows, Rows());
    // No row and no connection: the input is rejected before any file is opened.
    QCOMPARE(after, before + 1);
    return;
  }
  QCOMPARE(rows.size(), 1);
  const QList<QVariant> &row = rows.first();
  QCOMPARE(row.at(0).toString(), storedError);
  QCOMPARE(row.at(1).toByteArray(), QByteArray("http://example.com/m%C3%BCde%20a"));
  // The hash is taken over the same encoded bytes that the url column holds.
  QCOMPARE(row.at(2).toString(), trawlmere_test_sql::urlHash("http://example.com/m%C3%BCde%20a"));
  QCOMPARE(row.at(3).toByteArray(), QByteArray("http://example.com/"));
  QCOMPARE(row.at(4).toString(), QStringLiteral("blob"));
  QCOMPARE(row.at(5).toString(), QStringLiteral("blob"));
}

void test_trawlmere_common_broken_urls::laterFailureReplacesRow()
{
  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  const QUrl url(QStringLiteral("http://example.com/gone"));
  // url_hash is the primary key, so a second save of the same URL leaves one row, carrying the
  // later error and the later parent.
  trawlmere_common::saveBrokenUrl(QStringLiteral("first"), url,
                                  QUrl(QStringLiteral("http://one.example/")));
  trawlmere_common::saveBrokenUrl(QStringLiteral("second"), url,
                                  QUrl(QStringLiteral("http://two.example/")));

  const Rows rows = storedRows(home);
  QCOMPARE(rows.size(), 1);
  QCOMPARE(rows.first().at(0).toString(), QStringLiteral("second"));
  QCOMPARE(rows.first().at(3).toByteArray(), QByteArray("http://two.example/"));
}

void test_trawlmere_common_broken_urls::removeBrokenUrls()
{
  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  const QUrl parent(QStringLiteral("http://example.com/"));
  for (const char *url : {"http://example.com/1", "http://example.com/2", "http://example.com/3"})
    trawlmere_common::saveBrokenUrl(QStringLiteral("e"), QUrl(QLatin1String(url)), parent);
  QStringList hashes;
  for (const auto &row : storedRows(home))
    hashes << row.at(2).toString();
  QCOMPARE(hashes.size(), 3);

  const quint64 before = storage_test::connectionNumber();
  // An empty list returns before opening a connection.
  trawlmere_common::removeBrokenUrls(QStringList());
  QCOMPARE(storage_test::connectionNumber(), before + 1);

  // Hashes compare exactly: the upper-case form matches nothing.
  trawlmere_common::removeBrokenUrls(
      {hashes.at(1).toUpper(), QStringLiteral("unknown"), hashes.at(0), hashes.at(2)});
  QCOMPARE(storedRows(home).size(), 1);
  QCOMPARE(storedRows(home).first().at(2).toString(), hashes.at(1));
}

void test_trawlmere_common_broken_urls::savesResumeAfterFileDeletion()
{
  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  // The file is deleted after creation, so the first save finds no table and stores nothing; the
  // next creation run recreates the file, and saving works again.
  QVERIFY(QFile::remove(brokenFile(home)));

  const QUrl parent(QStringLiteral("http://example.com/"));
  trawlmere_common::saveBrokenUrl(QStringLiteral("lost"),
                                  QUrl(QStringLiteral("http://example.com/1")), parent);
  QCOMPARE(storedRows(home), Rows());
  trawlmere_common::createDatabases();
  trawlmere_common::saveBrokenUrl(QStringLiteral("kept"),
                                  QUrl(QStringLiteral("http://example.com/2")), parent);
  const Rows rows = storedRows(home);
  QCOMPARE(rows.size(), 1);
  QCOMPARE(rows.first().at(0).toString(), QStringLiteral("kept"));
}

QTEST_GUILESS_MAIN(test_trawlmere_common_broken_urls)
#include "test_trawlmere_common_broken_urls.moc"
