/*
 * Checks how the storage layer creates, upgrades and reads its database files in a test home, and
 * how it keeps the kernel command table. The schema tests compare each file's sqlite_master with
 * exact CREATE statements. Other tests show that a second creation run leaves every file's bytes
 * unchanged, that a deleted file is recreated alone, and that older files gain their indexes with
 * their rows kept. The command tests set up one table state each, then check what a starting
 * kernel, the GUI and the running kernel P read, and which rows remain after P's control tick or
 * after P's registration.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include "storage_test_support.h"
#include "trawlmere_common.h"
#include "trawlmere_names.h"
#include "trawlmere_test_home.h"

using storage_test::Rows;

namespace {

// Expected database file names in name order, matching the sorted directory listing they are
// compared against.
const QStringList FILES = trawlmere_test_home::databaseFiles();

// P is the running kernel's process identifier in these tests, and Q stands for another kernel.
constexpr qint64 P = 4242;
constexpr qint64 Q = 777;

// Only files that open get an entry, so comparing two snapshots also catches a file that appeared
// or went away.
QMap<QString, QByteArray> snapshot(const trawlmere_test_home &home)
{
  QMap<QString, QByteArray> files;
  for (const QString &name : FILES) {
    QFile file(home.filePath(name));
    if (file.open(QIODevice::ReadOnly))
      files[name] = file.readAll();
  }
  return files;
}

// The kernel command rows as "command:pid" texts.
QStringList commandRows(const trawlmere_test_home &home)
{
  QStringList rows;
  const Rows selected =
      storage_test::select(home.filePath(trawlmere_names::KERNEL_COMMAND_FILE),
                           QStringLiteral("SELECT command, kernel_process_id FROM "
                                          "trawlmere_kernel_command ORDER BY kernel_process_id"));
  // For example, the row ('rove', 4242) becomes "rove:4242".
  for (const auto &row : selected)
    rows << row.at(0).toString() + QLatin1Char(':') + row.at(1).toString();
  return rows;
}

}  // namespace

class test_trawlmere_common_databases : public QObject
{
  Q_OBJECT

 private slots:
  void schema_data();
  void schema();
  void secondCallChangesNothing();
  void deletedFileIsRecreated();
  void parsedListingReadsIndexAlone();
  void existingPoolGetsIndex();
  void missingHomeCreatesNothing();

  void kernelCommandStates_data();
  void kernelCommandStates();
  void removeKernelCommand_data();
  void removeKernelCommand();
};

void test_trawlmere_common_databases::schema_data()
{
  QTest::addColumn<QString>("file");
  QTest::addColumn<QStringList>("objects");  // "type name: sql", in creation order

  QTest::newRow("broken") << QString(trawlmere_names::BROKEN_URLS_FILE)
                          << QStringList{
                                 "table trawlmere_broken_urls: CREATE TABLE "
                                 "trawlmere_broken_urls(error_string TEXT NOT NULL, url TEXT NOT "
                                 "NULL, url_hash TEXT NOT NULL PRIMARY KEY, url_parent TEXT NOT "
                                 "NULL)"};
  // The trigger empties the table before each insert, so the table holds at most one definition.
  QTest::newRow("export definition")
      << QString(trawlmere_names::EXPORT_DEFINITION_FILE)
      << QStringList{
             "table trawlmere_export_definition: CREATE TABLE "
             "trawlmere_export_definition(database_path TEXT NOT NULL, database_table TEXT NOT "
             "NULL, field_content BLOB NOT NULL, field_description TEXT NOT NULL, field_title TEXT "
             "NOT NULL, field_url TEXT NOT NULL, PRIMARY KEY(database_path, database_table, "
             "field_description, field_title, field_url))",
             "trigger trawlmere_export_definition_trigger: CREATE TRIGGER "
             "trawlmere_export_definition_trigger BEFORE INSERT ON trawlmere_export_definition "
             "BEGIN DELETE FROM trawlmere_export_definition;END"};
  // The CHECK allows only rove and terminate, and the trigger empties the table before each
  // insert, so at most one command row exists.
  QTest::newRow("kernel command")
      << QString(trawlmere_names::KERNEL_COMMAND_FILE)
      << QStringList{
             "table trawlmere_kernel_command: CREATE TABLE trawlmere_kernel_command(command TEXT "
             "NOT NULL CHECK (command IN ('rove', 'terminate')), kernel_process_id INTEGER NOT "
             "NULL PRIMARY KEY)",
             "trigger trawlmere_kernel_command_trigger: CREATE TRIGGER "
             "trawlmere_kernel_command_trigger BEFORE INSERT ON trawlmere_kernel_command BEGIN "
             "DELETE FROM trawlmere_kernel_command;END"};
  // The index covers time_inserted, title and url, which is everything the page listing selects.
  QTest::newRow("parsed") << QString(trawlmere_names::PARSED_URLS_FILE)
                          << QStringList{
                                 "table trawlmere_parsed_urls: CREATE TABLE "
                                 "trawlmere_parsed_urls(content BLOB TEXT NOT NULL, description "
                                 "TEXT NOT NULL, time_inserted INTEGER NOT NULL, title TEXT NOT "
                                 "NULL, url TEXT NOT NULL PRIMARY KEY)",
                                 "index trawlmere_parsed_urls_time_inserted_index: CREATE INDEX "
                                 "trawlmere_parsed_urls_time_inserted_index ON "
                                 "trawlmere_parsed_urls(time_inserted, title, url)"};
  QTest::newRow("search") << QString(trawlmere_names::SEARCH_URLS_FILE)
                          << QStringList{
                                 "table trawlmere_search_urls: CREATE TABLE "
                                 "trawlmere_search_urls(meta_data_only INTEGER NOT NULL DEFAULT "
                                 "1, paused INTEGER NOT NULL DEFAULT 0, request_interval REAL "
                                 "NOT NULL DEFAULT 0.50, search_depth INTEGER NOT NULL DEFAULT "
                                 "-1, url TEXT NOT NULL, url_hash TEXT NOT NULL PRIMARY KEY)"};
  // The index on visited lets rows be found by their visited state without scanning the whole
  // pool.
  QTest::newRow("visited") << QString(trawlmere_names::VISITED_URLS_FILE)
                           << QStringList{
                                  "table trawlmere_visited_urls: CREATE TABLE "
                                  "trawlmere_visited_urls(url TEXT NOT NULL PRIMARY KEY, visited "
                                  "INTEGER NOT NULL DEFAULT 0)",
                                  "index trawlmere_visited_urls_visited_index: CREATE INDEX "
                                  "trawlmere_visited_urls_visited_index ON "
                                  "trawlmere_visited_urls(visited)"};
}

// SQLite keeps each CREATE statement as sent, minus its IF NOT EXISTS.
void test_trawlmere_common_databases::schema()
{
  QFETCH(QString, file);
  QFETCH(QStringList, objects);

  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  // Creation makes exactly the expected files in the home, none missing and none extra.
  QCOMPARE(QDir(home.path()).entryList(QDir::Files, QDir::Name), FILES);

  QStringList found;
  // sql IS NOT NULL drops the automatic indexes that SQLite makes for primary keys, because those
  // have no SQL text.
  const Rows rows = storage_test::select(
      home.filePath(file),
      QStringLiteral(
          "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid"));
  for (const auto &row : rows)
    found << row.at(0).toString() + QLatin1Char(' ') + row.at(1).toString() + QStringLiteral(": ") +
                 row.at(2).toString();
  QCOMPARE(found, objects);
}

void test_trawlmere_common_databases::secondCallChangesNothing()
{
  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  // These calls put content into several files, so the snapshot compares real data and not only
  // empty schemas.
  trawlmere_common::registerRovingKernel(P);
  trawlmere_common::addSearchUrl(QStringLiteral("http://example.com/"));
  trawlmere_common::saveVisitedUrl(QUrl(QStringLiteral("http://example.com/a")), false);

  const QMap<QString, QByteArray> before = snapshot(home);
  // Every database file exists and opens before the second run.
  QCOMPARE(before.size(), FILES.size());
  trawlmere_common::createDatabases();
  QCOMPARE(snapshot(home), before);
  // The second run also leaves the kernel registration as it was.
  QCOMPARE(trawlmere_common::kernelProcessId(), P);
}

void test_trawlmere_common_databases::deletedFileIsRecreated()
{
  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  trawlmere_common::saveParsedUrl("<p>", QStringLiteral("d"), QStringLiteral("t"),
                                  QUrl(QStringLiteral("http://example.com/")));
  QCOMPARE(trawlmere_common::parsedUrlsCount(), 1);

  const QString parsed = home.filePath(trawlmere_names::PARSED_URLS_FILE);
  QVERIFY(QFile::remove(parsed));
  // The other files are captured after the removal; recreating the parsed file must not touch
  // their bytes.
  QMap<QString, QByteArray> others = snapshot(home);
  trawlmere_common::createDatabases();

  QVERIFY(QFileInfo::exists(parsed));
  QString error;
  QCOMPARE(storage_test::select(
               parsed, QStringLiteral("SELECT COUNT(*) FROM trawlmere_parsed_urls"), {}, &error),
           Rows{{QVariant(0)}});
  QVERIFY2(error.isEmpty(), qPrintable(error));
  QMap<QString, QByteArray> after = snapshot(home);
  after.remove(trawlmere_names::PARSED_URLS_FILE);
  QCOMPARE(after, others);
}

// A file made before the listing's index existed gains it at the next
// creation run, rows kept, and the page listing then reads that index alone,
// never the rows with their page bytes.
void test_trawlmere_common_databases::parsedListingReadsIndexAlone()
{
  trawlmere_test_home home;
  const QString parsed = home.filePath(trawlmere_names::PARSED_URLS_FILE);

  // A table without the listing index, as in a file made before the index existed, with two rows
  // whose content is 50000 bytes each.
  QVERIFY(storage_test::execute(
      parsed,
      {QStringLiteral("CREATE TABLE trawlmere_parsed_urls(content BLOB TEXT NOT NULL, description "
                      "TEXT NOT NULL, time_inserted INTEGER NOT NULL, title TEXT NOT NULL, url "
                      "TEXT NOT NULL PRIMARY KEY)"),
       QStringLiteral("INSERT INTO trawlmere_parsed_urls VALUES(zeroblob(50000), 'd', 1, 'old', "
                      "CAST('http://example.com/old' AS BLOB))"),
       QStringLiteral("INSERT INTO trawlmere_parsed_urls VALUES(zeroblob(50000), 'd', 2, 'new', "
                      "CAST('http://example.com/new' AS BLOB))")}));

  trawlmere_common::createDatabases();

  // The listing statement whose plan is checked; parsedUrls is then called with the same limit and
  // offset.
  const QString listing = QStringLiteral(
      "SELECT title, url FROM trawlmere_parsed_urls ORDER BY time_inserted DESC LIMIT 1000 "
      "OFFSET 0");
  QStringList plan;
  for (const auto &row :
       storage_test::select(parsed, QStringLiteral("EXPLAIN QUERY PLAN ") + listing))
    plan << row.value(3).toString();
  // One step, no sort of its own.
  QCOMPARE(plan.size(), 1);
  QVERIFY2(plan.first().contains(
               QLatin1String("COVERING INDEX trawlmere_parsed_urls_time_inserted_index")),
           qPrintable(plan.first()));

  // Newest first by time_inserted: time 2 ("new") comes before time 1 ("old").
  const auto rows = trawlmere_common::parsedUrls(1000, 0);
  QCOMPARE(rows.size(), 2);
  QCOMPARE(rows.at(0).at(0).toString(), QStringLiteral("new"));
  QCOMPARE(rows.at(1).at(0).toString(), QStringLiteral("old"));
}

// A pool stored before the index existed gets it at the next start, with
// its rows and the order in which they are served unchanged.
void test_trawlmere_common_databases::existingPoolGetsIndex()
{
  trawlmere_test_home home;
  const QString visited = home.filePath(trawlmere_names::VISITED_URLS_FILE);
  // Rows a (visited), b and c (both unvisited) are bound as blobs; the CREATE statement takes no
  // binds, hence the empty first list.
  QVERIFY(storage_test::execute(
      visited,
      {QStringLiteral("CREATE TABLE trawlmere_visited_urls(url TEXT NOT NULL PRIMARY KEY, "
                      "visited INTEGER NOT NULL DEFAULT 0)"),
       QStringLiteral("INSERT INTO trawlmere_visited_urls VALUES(?, 1), (?, 0), (?, 0)")},
      {{},
       {QByteArray("http://example.com/a"), QByteArray("http://example.com/b"),
        QByteArray("http://example.com/c")}}));

  trawlmere_common::createDatabases();

  // The creation run adds exactly the visited index to the old pool.
  QCOMPARE(storage_test::select(visited, QStringLiteral("SELECT name FROM sqlite_master WHERE "
                                                        "type = 'index' AND sql IS NOT NULL")),
           Rows{{QVariant(QStringLiteral("trawlmere_visited_urls_visited_index"))}});
  // The rows survive: two unvisited (b, c) and one visited (a) give the counts 2 and 1.
  QCOMPARE(trawlmere_common::visitedUrlsCounts(), qMakePair(quint64(2), quint64(1)));
  // b, the first unvisited row in insertion order, is still served first.
  QCOMPARE(trawlmere_common::unvisitedUrl(), QUrl(QStringLiteral("http://example.com/b")));
}

void test_trawlmere_common_databases::missingHomeCreatesNothing()
{
  // With no home directory, creation must make no directory and no file in the working directory.
  trawlmere_test_missing_home missing;
  trawlmere_common::createDatabases();
  QVERIFY(QDir(missing.cwd())
              .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
              .isEmpty());
}

void test_trawlmere_common_databases::kernelCommandStates_data()
{
  // The table as it is found (a stored row, or a file that cannot serve),
  // then what a starting kernel, the GUI and running kernel P see.
  QTest::addColumn<QString>("stored");
  QTest::addColumn<bool>("exists");       // start check
  QTest::addColumn<qint64>("processId");  // shown by the GUI
  QTest::addColumn<bool>("terminate");    // control tick of P
  QTest::addColumn<QStringList>("afterTick");
  QTest::addColumn<QStringList>("afterRegister");  // registration of P instead of the tick

  const QString p = QString::number(P);
  const QString q = QString::number(Q);
  // With no row, nothing exists, the GUI shows 0, P is told to terminate, and registering writes
  // rove:P.
  QTest::newRow("no row") << "" << false << qint64(0) << true << QStringList()
                          << QStringList{"rove:" + p};
  QTest::newRow("rove P") << "rove:" + p << true << P << false << QStringList{"rove:" + p}
                          << QStringList{"rove:" + p};
  QTest::newRow("terminate P") << "terminate:" + p << true << P << true
                               << QStringList{"terminate:" + p} << QStringList{"terminate:" + p};
  // A rove command for Q tells P to terminate, and the tick removes that row; registering P
  // replaces it with rove:P.
  QTest::newRow("rove Q") << "rove:" + q << true << Q << true << QStringList()
                          << QStringList{"rove:" + p};
  // A terminate command for Q is removed by P's tick, but P's registration leaves it in place.
  QTest::newRow("terminate Q") << "terminate:" + q << true << Q << true << QStringList()
                               << QStringList{"terminate:" + q};
  // Each state whose file cannot serve reads as no command and process 0, tells P to terminate,
  // and leaves no readable row after either action.
  QTest::newRow("table missing") << "no table" << false << qint64(0) << true << QStringList()
                                 << QStringList();
  QTest::newRow("file not a database")
      << "garbage" << false << qint64(0) << true << QStringList() << QStringList();
  QTest::newRow("home missing") << "no home" << false << qint64(0) << true << QStringList()
                                << QStringList();
}

void test_trawlmere_common_databases::kernelCommandStates()
{
  QFETCH(QString, stored);
  QFETCH(bool, exists);
  QFETCH(qint64, processId);
  QFETCH(bool, terminate);
  QFETCH(QStringList, afterTick);
  QFETCH(QStringList, afterRegister);

  // Each row runs twice, in a fresh home each time: once for P's control tick and once for P's
  // registration, since either one changes the table.
  for (const bool tick : {true, false}) {
    trawlmere_test_home home;
    QScopedPointer<trawlmere_test_missing_home> missing;
    const QString file = home.filePath(trawlmere_names::KERNEL_COMMAND_FILE);
    // A missing home leaves the command file's directory absent.
    if (stored == QLatin1String("no home")) {
      missing.reset(new trawlmere_test_missing_home);
    } else if (stored == QLatin1String("garbage")) {
      QFile garbage(file);
      QVERIFY(garbage.open(QIODevice::WriteOnly));
      // 4096 bytes of 'x' do not start with a SQLite header, so the file cannot be opened as a
      // database.
      garbage.write(QByteArray(4096, 'x'));
    } else if (stored != QLatin1String("no table")) {
      trawlmere_common::createDatabases();
      // An empty stored value means tables but no row; "no table" skips creation entirely, so the
      // file does not exist.
      if (!stored.isEmpty()) {
        // The "command:pid" text is split into the two bound values, for example "rove:4242" into
        // 'rove' and 4242.
        QVERIFY(storage_test::execute(
            file, {QStringLiteral("INSERT INTO trawlmere_kernel_command VALUES(?, ?)")},
            {{stored.section(QLatin1Char(':'), 0, 0),
              stored.section(QLatin1Char(':'), 1).toLongLong()}}));
      }
    }

    QCOMPARE(trawlmere_common::kernelCommandExists(), exists);
    QCOMPARE(trawlmere_common::kernelProcessId(), processId);
    if (tick) {
      QCOMPARE(trawlmere_common::shouldKernelTerminate(P), terminate);
      QCOMPARE(commandRows(home), afterTick);
    } else {
      trawlmere_common::registerRovingKernel(P);
      QCOMPARE(commandRows(home), afterRegister);
    }
    // Every connection the calls opened has been removed again, including when the file could not
    // serve.
    QVERIFY(QSqlDatabase::connectionNames().isEmpty());
  }
}

void test_trawlmere_common_databases::removeKernelCommand_data()
{
  QTest::addColumn<qint64>("processId");
  QTest::addColumn<QStringList>("remaining");

  // Identifier 0 clears the table, P's own identifier removes P's row, and an identifier without a
  // row leaves P's row alone.
  QTest::newRow("0 removes every row") << qint64(0) << QStringList();
  QTest::newRow("own identifier") << P << QStringList();
  QTest::newRow("identifier without a row") << Q << QStringList{QString::number(P)};
}

void test_trawlmere_common_databases::removeKernelCommand()
{
  QFETCH(qint64, processId);
  QFETCH(QStringList, remaining);

  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  trawlmere_common::registerRovingKernel(P);
  trawlmere_common::removeKernelCommand(processId);

  QStringList left;
  // Only the process identifier part of each "command:pid" row is kept for the comparison.
  for (const QString &row : commandRows(home))
    left << row.section(QLatin1Char(':'), 1);
  QCOMPARE(left, remaining);
}

QTEST_GUILESS_MAIN(test_trawlmere_common_databases)
#include "test_trawlmere_common_databases.moc"
