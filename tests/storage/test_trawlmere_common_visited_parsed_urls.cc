/*
 * Checks the crawler's shared URL storage in its two SQLite files: a pool of found and fetched
 * URLs, and a table of parsed pages holding content, description, insertion time, title and URL.
 * Each test makes a fresh trawlmere_test_home, usually creates the tables with createDatabases(),
 * and drives the trawlmere_common calls. It then reads the files back through the storage_test
 * helpers to check stored bytes, column types, row order, and the number of connections or commits
 * used. Some states, such as odd visited flags or chosen insertion times, are set up by writing
 * SQL straight into the files rather than through the public calls.
 */
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QtEndian>
#include <QtTest>

#include "storage_test_support.h"
#include "trawlmere_common.h"
#include "trawlmere_names.h"
#include "trawlmere_test_home.h"

using storage_test::Rows;
using UrlRows = QList<QList<QVariant>>;

namespace {

// Path of the visited-URL database inside the given test home.
QString visitedFile(const trawlmere_test_home &home)
{
  return home.filePath(trawlmere_names::VISITED_URLS_FILE);
}

// Path of the parsed-page database inside the given test home.
QString parsedFile(const trawlmere_test_home &home)
{
  return home.filePath(trawlmere_names::PARSED_URLS_FILE);
}

// Stores count pages directly, page i with title "t<i>", URL
// http://example.com/<i> and time_inserted i, so that the newest is last.
void storePages(const trawlmere_test_home &home, int count)
{
  // One INSERT per page, with values in column order content, description, time_inserted, title,
  // url; the URL is bound as a QByteArray so it is stored as a blob.
  QStringList statements;
  QList<QVariantList> values;
  for (int i = 0; i < count; i++) {
    statements << QStringLiteral("INSERT INTO trawlmere_parsed_urls VALUES(?, ?, ?, ?, ?)");
    values << QVariantList{QByteArray("c"), QStringLiteral("d"), i, QStringLiteral("t%1").arg(i),
                           QStringLiteral("http://example.com/%1").arg(i).toUtf8()};
  }
  QVERIFY(storage_test::execute(parsedFile(home), statements, values));
}

// The first unvisited URL as a scan of the table finds it, without the
// index on the visited flag.
QUrl firstUnvisitedByTableScan(const trawlmere_test_home &home)
{
  // NOT INDEXED keeps SQLite from using any index, so the row comes from a plain scan in rowid
  // order; this is the reference that unvisitedUrl() is checked against.
  const Rows rows = storage_test::select(
      visitedFile(home), QStringLiteral("SELECT url FROM trawlmere_visited_urls NOT INDEXED WHERE "
                                        "visited = 0 LIMIT 1"));
  // No row gives a null QUrl, the same value unvisitedUrl() gives for an empty pool; the stored
  // bytes are percent-encoded, so fromEncoded rebuilds an equal QUrl.
  return rows.isEmpty() ? QUrl() : QUrl::fromEncoded(rows.first().first().toByteArray());
}

// The change counter in the database file's header, which SQLite
// increments once per committed write transaction.
quint32 changeCounter(const QString &path)
{
  QFile file(path);
  // A file that cannot be opened gives 0, and so does one too short to hold the four bytes at
  // offset 24.
  if (!file.open(QIODevice::ReadOnly) || !file.seek(24))
    return 0;
  const QByteArray bytes = file.read(4);
  // The counter is stored big-endian in header bytes 24 to 27.
  return bytes.size() == 4 ? qFromBigEndian<quint32>(bytes.constData()) : 0;
}

}  // namespace

// Qt Test runs each private slot as a test; a slot named X_data supplies the rows, and X runs once
// per row.
class test_trawlmere_common_visited_parsed_urls : public QObject
{
  Q_OBJECT

 private slots:
  void sizeLimit_data();
  void sizeLimit();

  void saveVisitedUrl_data();
  void saveVisitedUrl();
  void visitedUrlsCounts_data();
  void visitedUrlsCounts();
  void unvisitedUrlServesOldestFirst();
  void unvisitedUrlSameWithIndex_data();
  void unvisitedUrlSameWithIndex();
  void saveVisitedUrls();
  void saveVisitedUrlsManyLinksInOneCommit();
  void saveVisitedUrlsAtSizeLimit_data();
  void saveVisitedUrlsAtSizeLimit();

  void saveParsedUrl_data();
  void saveParsedUrl();
  void savingAPageAgainReplacesIt();
  void parsedUrls_data();
  void parsedUrls();
  void parsedUrlsSkipsUnusableUrls();
  void removeParsedUrlsByDisplayText_data();
  void removeParsedUrlsByDisplayText();
  void removeParsedUrls();

  void missingTables();
};

// Each file gets one row on either side of the limit: at 2147483647 bytes a save is expected to be
// stored, and at 2147483648 it is expected to be dropped.
void test_trawlmere_common_visited_parsed_urls::sizeLimit_data()
{
  QTest::addColumn<QString>("file");
  QTest::addColumn<qint64>("size");
  QTest::addColumn<bool>("written");

  for (const QLatin1String file :
       {trawlmere_names::VISITED_URLS_FILE, trawlmere_names::PARSED_URLS_FILE}) {
    QTest::addRow("%s at 2147483647 bytes", file.data())
        << QString(file) << qint64(2147483647) << true;
    QTest::addRow("%s at 2147483648 bytes", file.data())
        << QString(file) << qint64(2147483648) << false;
  }
}

// The files are grown sparsely to their size; SQLite goes by the page count
// in its header, so the padding does not disturb it.
void test_trawlmere_common_visited_parsed_urls::sizeLimit()
{
  QFETCH(QString, file);
  QFETCH(qint64, size);
  QFETCH(bool, written);

  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  QFile database(home.filePath(file));
  QVERIFY(database.resize(size));
  // The size is confirmed before the save, so a resize that silently failed cannot pass as a
  // refused write.
  QCOMPARE(QFileInfo(database).size(), size);

  const QUrl url(QStringLiteral("http://example.com/"));
  const quint64 before = storage_test::connectionNumber();
  // The file name picks the save call that writes into that file.
  if (file.contains(QLatin1String("visited")))
    trawlmere_common::saveVisitedUrl(url, false);
  else
    trawlmere_common::saveParsedUrl("<p>", QStringLiteral("d"), QStringLiteral("t"), url);
  const quint64 after = storage_test::connectionNumber();

  // The table name is the part of the file name before the first dot, which the test expects to
  // match the table the save writes to.
  const QString table = file.section(QLatin1Char('.'), 0, 0);
  const Rows rows = storage_test::select(home.filePath(file),
                                         QStringLiteral("SELECT COUNT(*) FROM %1").arg(table));
  QCOMPARE(rows, Rows{{QVariant(written ? 1 : 0)}});
  // connectionNumber() counts one connection of its own, so a difference of 2 means the save
  // opened one connection and 1 means it opened none.
  QCOMPARE(after - before, written ? 2u : 1u);
  QVERIFY(database.resize(0));  // give the blocks back at once
}

void test_trawlmere_common_visited_parsed_urls::saveVisitedUrl_data()
{
  // saves holds the fetched flag of each successive save of one URL, and visited is the flag
  // expected after all of them.
  QTest::addColumn<QList<bool>>("saves");
  QTest::addColumn<int>("visited");

  QTest::newRow("found") << QList<bool>{false} << 0;
  QTest::newRow("found twice") << QList<bool>{false, false} << 0;
  QTest::newRow("fetched") << QList<bool>{true} << 1;
  QTest::newRow("found, then fetched") << QList<bool>{false, true} << 1;
  // Once the URL is saved as fetched it stays visited, and a later found save does not reset it.
  QTest::newRow("fetched, then found") << QList<bool>{true, false} << 1;
  QTest::newRow("fetched twice") << QList<bool>{true, true} << 1;
}

void test_trawlmere_common_visited_parsed_urls::saveVisitedUrl()
{
  QFETCH(QList<bool>, saves);
  QFETCH(int, visited);

  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  // The space and the non-ASCII query character check that the stored form is percent-encoded,
  // with ü written as its UTF-8 bytes.
  const QUrl url(QStringLiteral("http://example.com/a b?q=\u00fc"));
  for (const bool fetched : saves)
    trawlmere_common::saveVisitedUrl(url, fetched);

  // CAST exposes the raw stored bytes, and typeof shows that the column holds a blob, not text.
  const Rows rows = storage_test::select(
      visitedFile(home),
      QStringLiteral("SELECT CAST(url AS BLOB), typeof(url), visited FROM trawlmere_visited_urls"));
  // Repeated saves of the same URL leave only one row.
  QCOMPARE(rows.size(), 1);
  QCOMPARE(rows.first().at(0).toByteArray(), QByteArray("http://example.com/a%20b?q=%C3%BC"));
  QCOMPARE(rows.first().at(1).toString(), QStringLiteral("blob"));
  QCOMPARE(rows.first().at(2).toInt(), visited);
}

void test_trawlmere_common_visited_parsed_urls::visitedUrlsCounts_data()
{
  QTest::addColumn<QList<int>>("flags");  // visited value of each stored row
  QTest::addColumn<quint64>("unvisited");
  QTest::addColumn<quint64>("visited");

  QTest::newRow("empty") << QList<int>{} << quint64(0) << quint64(0);
  QTest::newRow("only unvisited") << QList<int>{0, 0, 0} << quint64(3) << quint64(0);
  QTest::newRow("only visited") << QList<int>{1, 1} << quint64(0) << quint64(2);
  // Only 0 and 1 are counted, and 2 and -1 fall into neither count, so the seven rows give 2
  // unvisited and 3 visited.
  QTest::newRow("mixed, other values ignored")
      << QList<int>{0, 1, 2, 1, 0, -1, 1} << quint64(2) << quint64(3);
}

void test_trawlmere_common_visited_parsed_urls::visitedUrlsCounts()
{
  QFETCH(QList<int>, flags);
  QFETCH(quint64, unvisited);
  QFETCH(quint64, visited);

  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  QStringList statements;
  QList<QVariantList> values;
  for (int i = 0; i < flags.size(); i++) {
    statements << QStringLiteral("INSERT INTO trawlmere_visited_urls VALUES(?, ?)");
    // Rows are inserted directly with the chosen flag, so flag values other than 0 and 1 can be
    // stored.
    values << QVariantList{QStringLiteral("http://example.com/%1").arg(i).toUtf8(), flags.at(i)};
  }
  QVERIFY(storage_test::execute(visitedFile(home), statements, values));

  // The pair is ordered (unvisited, visited).
  QCOMPARE(trawlmere_common::visitedUrlsCounts(), qMakePair(unvisited, visited));
}

void test_trawlmere_common_visited_parsed_urls::unvisitedUrlServesOldestFirst()
{
  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  // An empty pool gives a null QUrl.
  QCOMPARE(trawlmere_common::unvisitedUrl(), QUrl());

  const QUrl a(QStringLiteral("http://example.com/a"));
  const QUrl b(QStringLiteral("http://example.com/b b"));
  const QUrl c(QStringLiteral("http://example.com/\u00e7"));
  trawlmere_common::saveVisitedUrl(a, true);
  trawlmere_common::saveVisitedUrl(b, false);
  trawlmere_common::saveVisitedUrl(c, false);
  // a was saved as fetched, so the oldest unvisited row is b, which was saved before c.
  QCOMPARE(trawlmere_common::unvisitedUrl(), b);
  trawlmere_common::saveVisitedUrl(b, true);
  // Once b is saved as fetched it leaves the pool, and c, the next oldest, is served.
  QCOMPARE(trawlmere_common::unvisitedUrl(), c);
  trawlmere_common::saveVisitedUrl(c, true);
  QCOMPARE(trawlmere_common::unvisitedUrl(), QUrl());
}

void test_trawlmere_common_visited_parsed_urls::unvisitedUrlSameWithIndex_data()
{
  QTest::addColumn<quint32>("seed");

  QTest::newRow("seed 1") << 1u;
  QTest::newRow("seed 2") << 2u;
  QTest::newRow("seed 3") << 3u;
}

// The pool is served through the index on the visited flag: after every step
// of a mix of found, fetched and re-offered URLs (fetched ones replaced and
// so moved behind the others, some fetched before they were ever found) the
// first unvisited URL is the one a scan of the table finds first, down to an
// empty pool.
void test_trawlmere_common_visited_parsed_urls::unvisitedUrlSameWithIndex()
{
  QFETCH(quint32, seed);

  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  // The last column of EXPLAIN QUERY PLAN holds the plan text; one row naming the index shows that
  // a lookup on visited = 0 goes through it.
  const Rows plan = storage_test::select(
      visitedFile(home), QStringLiteral("EXPLAIN QUERY PLAN SELECT url, visited FROM "
                                        "trawlmere_visited_urls WHERE visited = 0"));
  QCOMPARE(plan.size(), 1);
  QVERIFY2(plan.first().last().toString().contains(
               QStringLiteral("USING INDEX trawlmere_visited_urls_visited_index")),
           qPrintable(plan.first().last().toString()));

  // A fixed seed makes each data row replay the same 150 steps; drawing from only 40 paths makes
  // repeats, re-offers and fetch-before-find cases common.
  QRandomGenerator random(seed);
  const auto url = [&random]() {
    return QUrl(QStringLiteral("http://example.com/%1").arg(random.bounded(40)));
  };
  for (int step = 0; step < 150; step++) {
    // The four actions are equally likely: find one URL, offer three at once (possibly repeated),
    // fetch a random URL, or fetch the URL the pool would serve next.
    switch (random.bounded(4)) {
      case 0:
        trawlmere_common::saveVisitedUrl(url(), false);
        break;
      case 1:
        trawlmere_common::saveVisitedUrls({url(), url(), url()});
        break;
      case 2:
        trawlmere_common::saveVisitedUrl(url(), true);
        break;
      default:
        // unvisitedUrl() is called twice, but nothing between the two calls changes the pool, so
        // both calls give the same URL.
        if (!trawlmere_common::unvisitedUrl().isEmpty())
          trawlmere_common::saveVisitedUrl(trawlmere_common::unvisitedUrl(), true);
    }
    // After every step, the indexed answer must match the scan's answer.
    QCOMPARE(trawlmere_common::unvisitedUrl(), firstUnvisitedByTableScan(home));
  }

  // Drains the pool by fetching each URL it serves; only 40 distinct URLs exist, so a 41st serve
  // would mean a fetched URL came back.
  int served = 0;
  for (QUrl next = trawlmere_common::unvisitedUrl(); !next.isEmpty();
       next = trawlmere_common::unvisitedUrl()) {
    QCOMPARE(next, firstUnvisitedByTableScan(home));
    trawlmere_common::saveVisitedUrl(next, true);
    QVERIFY(++served <= 40);
  }
  // The scan also finds no unvisited row, so the pool is truly empty and not merely unreachable
  // through the index.
  QCOMPARE(firstUnvisitedByTableScan(home), QUrl());
}

// A page's links offered together behave as if each were saved as found:
// stored rows keep their state, new ones join the pool in list order, a
// repeat or an unusable URL changes nothing, and all on one connection.
void test_trawlmere_common_visited_parsed_urls::saveVisitedUrls()
{
  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  const QUrl fetched(QStringLiteral("http://example.com/fetched"));
  const QUrl found(QStringLiteral("http://example.com/found"));
  const QUrl b(QStringLiteral("http://example.com/b b"));
  const QUrl a(QStringLiteral("https://example.com/\u00e4"));
  trawlmere_common::saveVisitedUrl(fetched, true);
  trawlmere_common::saveVisitedUrl(found, false);

  // Reading the counter takes a connection of its own.
  quint64 before = storage_test::connectionNumber();
  // An empty list opens no connection, so the difference of 1 is the counter's own.
  trawlmere_common::saveVisitedUrls({});
  QCOMPARE(storage_test::connectionNumber() - before, 1u);

  before = storage_test::connectionNumber();
  // The list holds a repeat of b, the already fetched and found URLs, and an empty QUrl; a
  // difference of 2 means all of them were handled on one connection.
  trawlmere_common::saveVisitedUrls({b, fetched, QUrl(), found, a, b});
  QCOMPARE(storage_test::connectionNumber() - before, 2u);

  const Rows rows = storage_test::select(
      visitedFile(home),
      QStringLiteral(
          "SELECT CAST(url AS BLOB), visited FROM trawlmere_visited_urls ORDER BY rowid"));
  // fetched keeps visited = 1 and found keeps its earlier rowid; b and a are appended in list
  // order, and the second b adds nothing.
  const Rows expected{{QByteArray("http://example.com/fetched"), 1},
                      {QByteArray("http://example.com/found"), 0},
                      {QByteArray("http://example.com/b%20b"), 0},
                      {QByteArray("https://example.com/%C3%A4"), 0}};
  QCOMPARE(rows.size(), expected.size());
  for (int i = 0; i < rows.size(); i++) {
    QCOMPARE(rows.at(i).at(0).toByteArray(), expected.at(i).at(0).toByteArray());
    QCOMPARE(rows.at(i).at(1).toInt(), expected.at(i).at(1).toInt());
  }
  // found is the oldest unvisited row, ahead of the newly added b.
  QCOMPARE(trawlmere_common::unvisitedUrl(), found);
}

// A page of a few thousand links joins the pool in one commit, so that
// offering it stalls the other crawlers only briefly; links already in the
// pool fail alone and the rest are stored.
void test_trawlmere_common_visited_parsed_urls::saveVisitedUrlsManyLinksInOneCommit()
{
  constexpr int LINKS = 4000;

  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  QList<QUrl> links;
  for (int i = 0; i < LINKS; i++)
    links << QUrl(QStringLiteral("http://example.com/page/%1").arg(i));
  // Links 10 and 20 are stored first, one fetched and one found, so the batch meets rows that are
  // already in the pool.
  trawlmere_common::saveVisitedUrl(links.at(10), true);
  trawlmere_common::saveVisitedUrl(links.at(20), false);

  // Reading the counter before and after shows that the 4000 inserts were made in a single commit
  // rather than one per link.
  const quint32 before = changeCounter(visitedFile(home));
  QElapsedTimer clock;
  clock.start();
  trawlmere_common::saveVisitedUrls(links);
  const qint64 ms = clock.elapsed();
  QCOMPARE(changeCounter(visitedFile(home)), before + 1);
  QVERIFY2(ms < 1000, qPrintable(QStringLiteral("%1 ms").arg(ms)));

  // 4000 links with one fetched give 3999 unvisited and 1 visited, so link 20 was not duplicated
  // and link 10 stayed visited.
  QCOMPARE(trawlmere_common::visitedUrlsCounts(), qMakePair(quint64(LINKS - 1), quint64(1)));
  // Link 20, stored before the batch, is still first in the pool.
  QCOMPARE(trawlmere_common::unvisitedUrl(), links.at(20));
  const Rows last = storage_test::select(
      visitedFile(home),
      QStringLiteral("SELECT CAST(url AS BLOB) FROM trawlmere_visited_urls ORDER BY rowid DESC "
                     "LIMIT 1"));
  // The last link in the list is also the last row, so the batch keeps list order through to the
  // end.
  QCOMPARE(last, Rows{{QVariant(QByteArray("http://example.com/page/3999"))}});
}

void test_trawlmere_common_visited_parsed_urls::saveVisitedUrlsAtSizeLimit_data()
{
  QTest::addColumn<qint64>("size");
  QTest::addColumn<int>("rows");

  // As in sizeLimit, both links are stored at 2147483647 bytes, and neither is stored one byte
  // over.
  QTest::newRow("2147483647 bytes") << qint64(2147483647) << 2;
  QTest::newRow("2147483648 bytes") << qint64(2147483648) << 0;
}

void test_trawlmere_common_visited_parsed_urls::saveVisitedUrlsAtSizeLimit()
{
  QFETCH(qint64, size);
  QFETCH(int, rows);

  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  QFile database(visitedFile(home));
  QVERIFY(database.resize(size));

  trawlmere_common::saveVisitedUrls(
      {QUrl(QStringLiteral("http://example.com/1")), QUrl(QStringLiteral("http://example.com/2"))});

  const Rows count = storage_test::select(
      visitedFile(home), QStringLiteral("SELECT COUNT(*) FROM trawlmere_visited_urls"));
  QCOMPARE(count, Rows{{QVariant(rows)}});
  QVERIFY(database.resize(0));
}

void test_trawlmere_common_visited_parsed_urls::saveParsedUrl_data()
{
  // The stored values are QVariants so each row can say whether the column should hold trimmed
  // text or, where the URL replaces a missing value, its encoded bytes as a blob.
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("description");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QVariant>("storedDescription");
  QTest::addColumn<QVariant>("storedTitle");

  const QByteArray url("http://example.com/p%C3%A4ge");
  // The content is 17 bytes, with an embedded NUL and bytes that are not valid UTF-8, so it has to
  // be stored as raw bytes.
  const QByteArray content("<html>\0\xff\xfe</html>", 17);
  // Description and title are stored with the whitespace around them trimmed.
  QTest::newRow("trimmed") << content << " words of it \n"
                           << "\tThe Title " << QVariant("words of it") << QVariant("The Title");
  // A description that is blank after trimming is replaced by the page's encoded URL.
  QTest::newRow("blank description") << content << "  \t "
                                     << "T" << QVariant(url) << QVariant("T");
  // An empty title is replaced by the URL in the same way.
  QTest::newRow("empty title") << content << "d"
                               << "" << QVariant("d") << QVariant(url);
  QTest::newRow("both null") << content << QString() << QString() << QVariant(url) << QVariant(url);
  // An empty reply body arrives as a null byte array.
  QTest::newRow("empty page") << QByteArray() << "d"
                              << "t" << QVariant("d") << QVariant("t");
}

void test_trawlmere_common_visited_parsed_urls::saveParsedUrl()
{
  QFETCH(QByteArray, content);
  QFETCH(QString, description);
  QFETCH(QString, title);
  QFETCH(QVariant, storedDescription);
  QFETCH(QVariant, storedTitle);

  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  const qint64 start = QDateTime::currentSecsSinceEpoch();
  trawlmere_common::saveParsedUrl(content, description, title,
                                  QUrl(QStringLiteral("http://example.com/p\u00e4ge")));

  const Rows rows = storage_test::select(
      parsedFile(home), QStringLiteral("SELECT content, typeof(content), description, "
                                       "typeof(description), time_inserted, title, typeof(title), "
                                       "CAST(url AS BLOB) FROM trawlmere_parsed_urls"));
  QCOMPARE(rows.size(), 1);
  const QList<QVariant> &row = rows.first();
  QCOMPARE(row.at(0).toByteArray(), content);
  QCOMPARE(row.at(1).toString(), QStringLiteral("blob"));
  QCOMPARE(row.at(2).toByteArray(), storedDescription.toByteArray());
  // The expected column type follows the kind of the expected value: a byte array means the URL
  // blob, and a string means text.
  QCOMPARE(row.at(3).toString(), storedDescription.userType() == QMetaType::QByteArray
                                     ? QStringLiteral("blob")
                                     : QStringLiteral("text"));
  // time_inserted is in seconds since the epoch and must fall within five seconds after the start.
  QVERIFY(row.at(4).toLongLong() >= start && row.at(4).toLongLong() <= start + 5);
  QCOMPARE(row.at(5).toByteArray(), storedTitle.toByteArray());
  QCOMPARE(row.at(6).toString(), storedTitle.userType() == QMetaType::QByteArray
                                     ? QStringLiteral("blob")
                                     : QStringLiteral("text"));
  QCOMPARE(row.at(7).toByteArray(), QByteArray("http://example.com/p%C3%A4ge"));
}

void test_trawlmere_common_visited_parsed_urls::savingAPageAgainReplacesIt()
{
  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  const QUrl url(QStringLiteral("http://example.com/again"));
  trawlmere_common::saveParsedUrl("first", QStringLiteral("d"), QStringLiteral("again"), url);
  storePages(home, 3);
  // Sets the first save's time to 5, later than the 0 to 2 of the stored pages.
  QVERIFY(storage_test::execute(
      parsedFile(home), {QStringLiteral("UPDATE trawlmere_parsed_urls SET time_inserted = 5 "
                                        "WHERE title = 'again'")}));

  trawlmere_common::saveParsedUrl("second", QStringLiteral("d"), QStringLiteral("again"), url);
  // Four rows, not five: saving the same URL again replaces its row instead of adding one.
  QCOMPARE(trawlmere_common::parsedUrlsCount(), 4);
  const UrlRows page = trawlmere_common::parsedUrls(10, 0);
  // Each parsedUrls row is (title, URL), and rows come newest first.
  QCOMPARE(page.first(), (QList<QVariant>{QStringLiteral("again"), url}));
  QCOMPARE(storage_test::select(parsedFile(home),
                                QStringLiteral("SELECT content FROM trawlmere_parsed_urls WHERE "
                                               "title = 'again'")),
           Rows{{QVariant(QByteArray("second"))}});
}

void test_trawlmere_common_visited_parsed_urls::parsedUrls_data()
{
  QTest::addColumn<quint64>("limit");
  QTest::addColumn<quint64>("offset");
  QTest::addColumn<QStringList>("titles");  // first and last title, empty for no rows
  QTest::addColumn<int>("count");

  const quint64 maxSigned = quint64(std::numeric_limits<qint64>::max());
  // The 2500 pages have times 0 to 2499 and are served newest first, so the first 1000 run from
  // t2499 down to t1500.
  QTest::newRow("newest 1000") << quint64(1000) << quint64(0) << QStringList{"t2499", "t1500"}
                               << 1000;
  // An offset of 2000 leaves 500 rows, t499 down to t0.
  QTest::newRow("third page") << quint64(1000) << quint64(2000) << QStringList{"t499", "t0"} << 500;
  QTest::newRow("limit 0") << quint64(0) << quint64(0) << QStringList() << 0;
  // Offsets and limits at or past 2^63 do not fit a signed 64-bit value; each of these rows
  // expects an empty result.
  QTest::newRow("offset 2^63 - 1") << quint64(1000) << maxSigned << QStringList() << 0;
  QTest::newRow("offset 2^63") << quint64(1000) << maxSigned + 1 << QStringList() << 0;
  // quint64(-1) * 1000 wraps to 2^64 - 1000, the offset a caller asking for page -1 would compute.
  QTest::newRow("page -1 of 1000") << quint64(1000) << quint64(-1) * 1000 << QStringList() << 0;
  QTest::newRow("limit 2^63") << maxSigned + 1 << quint64(0) << QStringList() << 0;
}

void test_trawlmere_common_visited_parsed_urls::parsedUrls()
{
  QFETCH(quint64, limit);
  QFETCH(quint64, offset);
  QFETCH(QStringList, titles);
  QFETCH(int, count);

  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  storePages(home, 2500);
  QCOMPARE(trawlmere_common::parsedUrlsCount(), 2500);

  const UrlRows rows = trawlmere_common::parsedUrls(limit, offset);
  QCOMPARE(rows.size(), count);
  if (count == 0)
    return;
  QCOMPARE(rows.first().at(0).toString(), titles.at(0));
  QCOMPARE(rows.last().at(0).toString(), titles.at(1));
  // Titles are t followed by the time, so the number after the t must strictly fall from one row
  // to the next.
  for (int i = 1; i < rows.size(); i++)
    QVERIFY(rows.at(i - 1).at(0).toString().mid(1).toInt() >
            rows.at(i).at(0).toString().mid(1).toInt());
  const QList<QVariant> &first = rows.first();
  QCOMPARE(first.size(), 2);
  // Each row is exactly a QString title and a QUrl, and the URL carries the same number as its
  // title.
  QCOMPARE(first.at(0).userType(), int(QMetaType::QString));
  QCOMPARE(first.at(1).userType(), int(QMetaType::QUrl));
  QCOMPARE(first.at(1).toUrl(), QUrl(QStringLiteral("http://example.com/") + titles.at(0).mid(1)));
}

void test_trawlmere_common_visited_parsed_urls::parsedUrlsSkipsUnusableUrls()
{
  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  storePages(home, 3);
  // An empty blob makes t1's URL unusable; asked for 2 rows, parsedUrls returns only t2, so the
  // skipped row still counts toward the limit.
  QVERIFY(storage_test::execute(parsedFile(home),
                                {QStringLiteral("UPDATE trawlmere_parsed_urls SET url = x'' "
                                                "WHERE title = 't1'")}));

  const UrlRows rows = trawlmere_common::parsedUrls(2, 0);
  QCOMPARE(rows.size(), 1);
  QCOMPARE(rows.first().at(0).toString(), QStringLiteral("t2"));
}

void test_trawlmere_common_visited_parsed_urls::removeParsedUrlsByDisplayText_data()
{
  storage_test::addDisplayTextRows();
  // Percent escapes and a plus sign, whose encoded form and display text differ.
  QTest::newRow("percent and plus") << QUrl::fromEncoded("http://example.com/100%25?q=a+b%2Bc");
  // A host containing a non-ASCII letter.
  QTest::newRow("international host") << QUrl(QStringLiteral("http://b\u00fccher.example/"));
}

// The GUI shows parsedUrls()' URLs as their default text and hands that text
// back to remove them.
void test_trawlmere_common_visited_parsed_urls::removeParsedUrlsByDisplayText()
{
  QFETCH(QUrl, url);
  QVERIFY(url.isValid());

  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  trawlmere_common::saveParsedUrl("c", QString(), QString(), url);
  trawlmere_common::saveParsedUrl("c", QString(), QString(),
                                  QUrl(QStringLiteral("http://example.com/keep")));
  // Moves the keep row to time 0 so the tested URL comes first in parsedUrls; the WHERE clause
  // matches the stored blob by its hex bytes.
  QVERIFY(storage_test::execute(
      parsedFile(home),
      {QStringLiteral("UPDATE trawlmere_parsed_urls SET time_inserted = 0 "
                      "WHERE url = x'%1'")
           .arg(QString::fromLatin1(QByteArray("http://example.com/keep").toHex()))}));

  const UrlRows rows = trawlmere_common::parsedUrls(10, 0);
  QCOMPARE(rows.size(), 2);
  // The default toString() text is what the GUI hands back, not the stored encoded bytes.
  const QString display = rows.first().at(1).toUrl().toString();
  trawlmere_common::removeParsedUrls({display});

  const UrlRows left = trawlmere_common::parsedUrls(10, 0);
  QCOMPARE(left.size(), 1);
  // Only the row whose display text was given is removed.
  QCOMPARE(left.first().at(1).toUrl(), QUrl(QStringLiteral("http://example.com/keep")));
}

void test_trawlmere_common_visited_parsed_urls::removeParsedUrls()
{
  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  storePages(home, 4);

  const quint64 before = storage_test::connectionNumber();
  trawlmere_common::removeParsedUrls(QStringList());
  // An empty list opens no connection, so the one counted is connectionNumber()'s own.
  QCOMPARE(storage_test::connectionNumber(), before + 1);

  // A URL with no matching row is ignored, and the other two are still removed.
  trawlmere_common::removeParsedUrls({QStringLiteral("http://example.com/3"),
                                      QStringLiteral("http://example.com/nothing"),
                                      QStringLiteral("http://example.com/1")});
  QCOMPARE(storage_test::select(
               parsedFile(home),
               QStringLiteral("SELECT title FROM trawlmere_parsed_urls ORDER BY title")),
           (Rows{{QVariant("t0")}, {QVariant("t2")}}));
}

// Before the tables exist every operation gives its default and stores
// nothing; the files it opened are left empty.
void test_trawlmere_common_visited_parsed_urls::missingTables()
{
  trawlmere_test_home home;
  const QUrl url(QStringLiteral("http://example.com/"));
  // createDatabases() has not been called, so none of these calls has a table to work with.
  trawlmere_common::saveVisitedUrl(url, false);
  trawlmere_common::saveParsedUrl("c", QStringLiteral("d"), QStringLiteral("t"), url);
  trawlmere_common::removeParsedUrls({url.toString()});
  QCOMPARE(trawlmere_common::visitedUrlsCounts(), qMakePair(quint64(0), quint64(0)));
  QCOMPARE(trawlmere_common::unvisitedUrl(), QUrl());
  QCOMPARE(trawlmere_common::parsedUrlsCount(), 0);
  QCOMPARE(trawlmere_common::parsedUrls(10, 0), UrlRows());
  // The visited file exists because it was opened, but sqlite_master has no entries, so no call
  // created a table.
  QVERIFY(QFileInfo::exists(visitedFile(home)));
  QCOMPARE(
      storage_test::select(visitedFile(home), QStringLiteral("SELECT COUNT(*) FROM sqlite_master")),
      Rows{{QVariant(0)}});

  // The first save after the tables were created is kept.
  trawlmere_common::createDatabases();
  // The same URL that was dropped before is now stored and served.
  trawlmere_common::saveVisitedUrl(url, false);
  QCOMPARE(trawlmere_common::unvisitedUrl(), url);
}

// QTEST_GUILESS_MAIN supplies a main() with a QCoreApplication, so the tests run without a
// display.
QTEST_GUILESS_MAIN(test_trawlmere_common_visited_parsed_urls)
#include "test_trawlmere_common_visited_parsed_urls.moc"
