/*
 * Tests how trawlmere_common adds, updates, removes and lists rows of the search URL database. The
 * helpers in the anonymous namespace read that file directly with storage_test::select, so stored
 * bytes and SQLite storage classes are checked as they are on disk rather than as trawlmere_common
 * reports them. Each test builds a fresh trawlmere_test_home and, unless it is testing missing
 * tables, calls createDatabases before any other call. Hashes read back by hashOf are then used to
 * address rows in the setting and removal calls.
 */
#include <QFile>
#include <QtTest>

#include "storage_test_support.h"
#include "trawlmere_common.h"
#include "trawlmere_names.h"
#include "trawlmere_test_home.h"

using storage_test::Rows;

namespace {

// Path of the search URL database inside the given home.
QString searchFile(const trawlmere_test_home &home)
{
  return home.filePath(trawlmere_names::SEARCH_URLS_FILE);
}

// Every row as stored: meta_data_only, paused, request_interval,
// search_depth, url (raw bytes), url_hash.
Rows storedRows(const trawlmere_test_home &home)
{
  // The CAST returns the URL's bytes whatever storage class they have, and typeof(url) adds a
  // seventh column, index 6, so tests can check that the URL was stored as a blob. Ordering by
  // rowid keeps rows in insertion order.
  return storage_test::select(
      searchFile(home), QStringLiteral("SELECT meta_data_only, paused, request_interval, "
                                       "search_depth, CAST(url AS BLOB), url_hash, "
                                       "typeof(url) FROM trawlmere_search_urls ORDER BY rowid"));
}

// Binds the URL as UTF-8 bytes, so it matches a stored URL only when the text is given in its
// stored, percent-encoded form.
QString hashOf(const trawlmere_test_home &home, const QString &url)
{
  const Rows rows = storage_test::select(
      searchFile(home), QStringLiteral("SELECT url_hash FROM trawlmere_search_urls WHERE url = ?"),
      {url.toUtf8()});
  // An empty string means that no row has exactly these bytes.
  return rows.isEmpty() ? QString() : rows.first().first().toString();
}

}  // namespace

class test_trawlmere_common_search_urls : public QObject
{
  Q_OBJECT

 private slots:
  void addSearchUrl_data();
  void addSearchUrl();
  void addingAgainResetsSettings();
  void saveSetting_data();
  void saveSetting();
  void isMetaDataOnly_data();
  void isMetaDataOnly();
  void removeSearchUrls();
  void searchUrls();
};

void test_trawlmere_common_search_urls::addSearchUrl_data()
{
  QTest::addColumn<QString>("text");
  QTest::addColumn<QByteArray>("url");  // stored bytes; empty: nothing stored, nothing opened
  QTest::addColumn<QString>("hash");    // FIPS 202 SHA3-512 computed elsewhere; empty: unchecked

  // The space in the path is stored as %20, while the query and fragment stay as given.
  QTest::newRow("known hash") << "http://example.com/a b?q=1#f"
                              << QByteArray("http://example.com/a%20b?q=1#f")
                              << "15c8de3757d7755771e5a028dee70ef4a990184a5cb55d0436497c445b61a2fd1"
                                 "305a816befb02b5cde2bc8275"
                                 "12c182c95a98fbc2832b0f65e5cded30f8550f";
  // Surrounding blanks are trimmed and a bare host is given the http scheme before it is stored.
  QTest::newRow("bare host, blanks around")
      << "  \texample.com \n"
      << QByteArray("http://example.com")
      << "d02a16d0331c528deeff1961787f6eabc0c60142eb27252625f4e820adccfb791e700c2188d62a1331e05231a"
         "b999fc8a51c818a5d208b68f69781eca7d7e461";
  // Non-ASCII characters are stored as percent-encoded UTF-8, for example ü as %C3%BC and é as
  // %C3%A9.
  QTest::newRow("non-ASCII") << "https://example.com/\u00fcber?k=\u00e9"
                             << QByteArray("https://example.com/%C3%BCber?k=%C3%A9") << "";
  QTest::newRow("empty") << "" << QByteArray() << "";
  QTest::newRow("blanks only") << " \t " << QByteArray() << "";
  QTest::newRow("not a URL") << "[" << QByteArray() << "";

  // The base is 19 bytes and is padded with 'a' to exactly SEARCH_URL_MAX_BYTES, which is still
  // accepted. The next row adds one byte and expects nothing to be stored, so the limit is
  // inclusive.
  const QByteArray base("http://example.com/");
  const QByteArray longest =
      base + QByteArray(trawlmere_common::SEARCH_URL_MAX_BYTES - base.size(), 'a');
  QTest::newRow("longest URL") << QString::fromLatin1(longest) << longest << "";
  QTest::newRow("one byte too long") << QString::fromLatin1(longest + 'a') << QByteArray() << "";
}

void test_trawlmere_common_search_urls::addSearchUrl()
{
  QFETCH(QString, text);
  QFETCH(QByteArray, url);
  QFETCH(QString, hash);

  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  const quint64 before = storage_test::connectionNumber();
  trawlmere_common::addSearchUrl(text);
  const quint64 after = storage_test::connectionNumber();

  const Rows rows = storedRows(home);
  // An empty expected URL marks text that is rejected, so the table must stay empty.
  if (url.isEmpty()) {
    QCOMPARE(rows, Rows());
    QCOMPARE(after, before + 1);
    return;
  }
  QCOMPARE(rows.size(), 1);
  const QList<QVariant> &row = rows.first();
  QCOMPARE(row.at(4).toByteArray(), url);
  QCOMPARE(row.at(6).toString(), QStringLiteral("blob"));
  // Whatever the input, the hash must be exactly 128 lowercase hexadecimal characters.
  const QString stored = row.at(5).toString();
  QCOMPARE(stored.size(), 128);
  QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{128}$")).match(stored).hasMatch());
  if (!hash.isEmpty())
    QCOMPARE(stored, hash);
}

// Adding the same URL again keeps one row and its hash but puts every setting back to its default.
void test_trawlmere_common_search_urls::addingAgainResetsSettings()
{
  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  trawlmere_common::addSearchUrl(QStringLiteral("http://example.com/x"));
  const QString hash = hashOf(home, QStringLiteral("http://example.com/x"));
  QVERIFY(storage_test::execute(
      searchFile(home),
      {QStringLiteral("UPDATE trawlmere_search_urls SET meta_data_only = 0, paused = 1")}));
  trawlmere_common::saveRequestInterval(QStringLiteral("9"), hash);
  trawlmere_common::saveSearchDepth(QStringLiteral("3"), hash);
  // The first four columns are meta_data_only, paused, request_interval and search_depth. The
  // interval comes back as a double (9.0) and the depth as an integer.
  QCOMPARE(storedRows(home).first().mid(0, 4), (QList<QVariant>{0, 1, 9.0, 3}));

  // The extra blanks show that the text is trimmed before it is matched against the existing row.
  trawlmere_common::addSearchUrl(QStringLiteral(" http://example.com/x  "));
  const Rows rows = storedRows(home);
  QCOMPARE(rows.size(), 1);
  // The defaults written on re-adding are 1, 0, 0.5 and -1.
  QCOMPARE(rows.first().mid(0, 4), (QList<QVariant>{1, 0, 0.5, -1}));
  QCOMPARE(rows.first().at(5).toString(), hash);
}

// Text that does not parse, including "2,5" and "3.5" for a whole-number depth, is stored as zero,
// not as the default. An unknown hash leaves the defaults, 0.5 and -1, untouched.
void test_trawlmere_common_search_urls::saveSetting_data()
{
  QTest::addColumn<QString>("column");
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("ownHash");
  QTest::addColumn<QVariant>("stored");

  QTest::newRow("interval 2.5") << "request_interval"
                                << "2.5" << true << QVariant(2.5);
  QTest::newRow("interval not a number") << "request_interval"
                                         << "fast" << true << QVariant(0.0);
  QTest::newRow("interval with a comma") << "request_interval"
                                         << "2,5" << true << QVariant(0.0);
  QTest::newRow("interval, unknown hash") << "request_interval"
                                          << "2.5" << false << QVariant(0.5);
  QTest::newRow("depth -1") << "search_depth"
                            << "-1" << true << QVariant(-1);
  QTest::newRow("depth 12") << "search_depth"
                            << "12" << true << QVariant(12);
  QTest::newRow("depth not whole") << "search_depth"
                                   << "3.5" << true << QVariant(0);
  QTest::newRow("depth, unknown hash") << "search_depth"
                                       << "12" << false << QVariant(-1);
}

void test_trawlmere_common_search_urls::saveSetting()
{
  QFETCH(QString, column);
  QFETCH(QString, text);
  QFETCH(bool, ownHash);
  QFETCH(QVariant, stored);

  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  trawlmere_common::addSearchUrl(QStringLiteral("http://example.com/"));
  // The unknown case uses a hash of the right length that no stored row is expected to have.
  const QVariant hash = ownHash ? QVariant(hashOf(home, QStringLiteral("http://example.com/")))
                                : QVariant(QString(128, QLatin1Char('0')));
  if (column == QLatin1String("request_interval"))
    trawlmere_common::saveRequestInterval(text, hash);
  else
    trawlmere_common::saveSearchDepth(text, hash);

  // typeof confirms that the value was stored as a real or an integer, not as the text it came
  // from.
  const Rows rows = storage_test::select(
      searchFile(home),
      QStringLiteral("SELECT %1, typeof(%1) FROM trawlmere_search_urls").arg(column));
  QCOMPARE(rows.size(), 1);
  QCOMPARE(rows.first().at(0), stored);
  QCOMPARE(rows.first().at(1).toString(), column == QLatin1String("request_interval")
                                              ? QStringLiteral("real")
                                              : QStringLiteral("integer"));
}

// Both a URL that is not stored and a missing table give true.
void test_trawlmere_common_search_urls::isMetaDataOnly_data()
{
  QTest::addColumn<QString>("stored");  // added URL, empty for none
  QTest::addColumn<int>("metaDataOnly");
  QTest::addColumn<bool>("tables");
  QTest::addColumn<bool>("expected");

  // Non-ASCII characters, an encoded slash and blanks in the path, query and fragment test whether
  // the lookup survives the round trip through storage.
  const QString odd = QStringLiteral("http://example.com/p\u00e4th a%2Fb?q=\u00fc &r=1#fr ag");
  QTest::newRow("not stored") << "" << 0 << true << true;
  QTest::newRow("meta data only") << odd << 1 << true << true;
  QTest::newRow("all text") << odd << 0 << true << false;
  QTest::newRow("table missing") << "" << 0 << false << true;
}

// The URL is looked up as the kernel has it: read back by searchUrls().
void test_trawlmere_common_search_urls::isMetaDataOnly()
{
  QFETCH(QString, stored);
  QFETCH(int, metaDataOnly);
  QFETCH(bool, tables);
  QFETCH(bool, expected);

  trawlmere_test_home home;
  if (tables)
    trawlmere_common::createDatabases();
  // A second URL is stored first, so the lookup has to pick the right row.
  trawlmere_common::addSearchUrl(QStringLiteral("http://example.com/other"));
  QUrl url(QStringLiteral("http://example.com/not-stored"));
  if (!stored.isEmpty()) {
    trawlmere_common::addSearchUrl(stored);
    // Only the odd URL's row is updated. The other URL is bound as bytes so that it compares
    // against the stored blob.
    QVERIFY(storage_test::execute(
        searchFile(home),
        {QStringLiteral("UPDATE trawlmere_search_urls SET meta_data_only = ? WHERE url != ?")},
        {{metaDataOnly, QByteArray("http://example.com/other")}}));
    const QList<QList<QVariant>> rows = trawlmere_common::searchUrls();
    QCOMPARE(rows.size(), 2);
    // Row 1 is the odd URL in insertion order, and column 3 is the QUrl that searchUrls builds
    // from it.
    url = rows.at(1).at(3).toUrl();
  }
  QCOMPARE(trawlmere_common::isMetaDataOnly(url), expected);
}

// An empty list deletes nothing, though the connection counter still rises by one. A list that
// mixes valid hashes with junk still deletes the valid ones, so here a and c go and only b stays.
void test_trawlmere_common_search_urls::removeSearchUrls()
{
  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  QStringList hashes;
  for (const char *url : {"http://a.example/", "http://b.example/", "http://c.example/"}) {
    trawlmere_common::addSearchUrl(QLatin1String(url));
    hashes << hashOf(home, QLatin1String(url));
  }

  const quint64 before = storage_test::connectionNumber();
  trawlmere_common::removeSearchUrls(QStringList());
  QCOMPARE(storage_test::connectionNumber(), before + 1);
  QCOMPARE(storedRows(home).size(), 3);

  trawlmere_common::removeSearchUrls(
      {hashes.at(0), QStringLiteral("not-a-hash"), hashes.at(2).toUpper(), hashes.at(2)});
  const Rows rows = storedRows(home);
  QCOMPARE(rows.size(), 1);
  QCOMPARE(rows.first().at(5).toString(), hashes.at(1));
}

void test_trawlmere_common_search_urls::searchUrls()
{
  // With neither a database nor any rows, the list is empty.
  trawlmere_test_home home;
  QCOMPARE(trawlmere_common::searchUrls(), QList<QList<QVariant>>());
  trawlmere_common::createDatabases();
  QCOMPARE(trawlmere_common::searchUrls(), QList<QList<QVariant>>());

  trawlmere_common::addSearchUrl(QStringLiteral("http://example.com/a b"));
  // The hash is looked up with the encoded form, because that is what was stored.
  const QString hash = hashOf(home, QStringLiteral("http://example.com/a%20b"));
  trawlmere_common::saveRequestInterval(QStringLiteral("1.25"), hash);
  trawlmere_common::saveSearchDepth(QStringLiteral("4"), hash);
  // The raw insert stores two bytes that are not valid UTF-8, with every other column left to its
  // default.
  QVERIFY(storage_test::execute(
      searchFile(home),
      {QStringLiteral("UPDATE trawlmere_search_urls SET paused = 1"),
       QStringLiteral("INSERT INTO trawlmere_search_urls(url, url_hash) VALUES(x'00ff', 'h')")}));

  const QList<QList<QVariant>> rows = trawlmere_common::searchUrls();
  QCOMPARE(rows.size(), 2);
  // Each entry has four values: an int, then the interval as a double, the depth as an int and the
  // URL as a QUrl.
  const QList<QVariant> &first = rows.at(0);
  QCOMPARE(first.size(), 4);
  QCOMPARE(first.at(0).userType(), int(QMetaType::Int));
  QCOMPARE(first.at(1).userType(), int(QMetaType::Double));
  QCOMPARE(first.at(2).userType(), int(QMetaType::Int));
  QCOMPARE(first.at(3).userType(), int(QMetaType::QUrl));
  QCOMPARE(first.at(0).toInt(), 1);
  QCOMPARE(first.at(1).toDouble(), 1.25);
  QCOMPARE(first.at(2).toInt(), 4);
  QCOMPARE(first.at(3).toUrl(), QUrl(QStringLiteral("http://example.com/a%20b")));
  // A row whose bytes make no usable URL is still listed.
  QCOMPARE(rows.at(1).size(), 4);
  QCOMPARE(rows.at(1).at(3).userType(), int(QMetaType::QUrl));
}

QTEST_GUILESS_MAIN(test_trawlmere_common_search_urls)
#include "test_trawlmere_common_search_urls.moc"
