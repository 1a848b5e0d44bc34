/*
 * Tests exporting one stored parsed page into a table of the user's own SQLite database, as named
 * by a saved export definition. The helpers build that database with the target table and a guard
 * table u, save a definition that maps content, description, title and url to target columns,
 * store one page, then call exportUrl and compare the target rows, the schema and u before and
 * after. With a true second argument a successful export removes the page from the parsed list;
 * with false the page stays. In every failure case the page stays, the user's tables are
 * unchanged, and at most one debug line is logged. Each test runs in its own trawlmere_test_home
 * after createDatabases.
 */
#include <QDir>
#include <QFile>
#include <QtTest>

#include "storage_test_support.h"
#include "trawlmere_common.h"
#include "trawlmere_names.h"
#include "trawlmere_test_debug_lines.h"
#include "trawlmere_test_home.h"

using storage_test::Rows;
using Definition = QHash<QString, QString>;

namespace {

// The six keys of a complete definition; definition() relies on this order, filling index 0 and 1
// with path and table and 2 to 5 with the fields in content, description, title, url order.
const QStringList KEYS = {QStringLiteral("database_path"), QStringLiteral("database_table"),
                          QStringLiteral("field_content"), QStringLiteral("field_description"),
                          QStringLiteral("field_title"),   QStringLiteral("field_url")};

// Builds a complete definition; fields needs at least four entries and any beyond the fourth are
// ignored, so {"c", "d", "t", "u"} gives field_content=c, field_description=d, field_title=t and
// field_url=u.
Definition definition(const QString &path, const QString &table, const QStringList &fields)
{
  Definition map{{KEYS.at(0), path}, {KEYS.at(1), table}};
  for (int i = 0; i < 4; i++)
    map[KEYS.at(2 + i)] = fields.at(i);
  return map;
}

// Quotes an SQL identifier by doubling each embedded quote, so pages "x" becomes "pages ""x""";
// name is taken by value, so replace changes only the copy.
QString quoted(QString name)
{
  return QLatin1Char('"') + name.replace(QLatin1Char('"'), QLatin1String("\"\"")) +
         QLatin1Char('"');
}

// The user's database: the export target table with the given columns
// (each "name" or "name constraint..."), and a table u with one row that no
// export may touch.
QString makeTarget(const QString &path, const QString &table, const QStringList &columns)
{
  QStringList quotedColumns;
  // Each column spec is split at its first tab into name and constraint, so "url\tTEXT NOT NULL"
  // becomes "url" TEXT NOT NULL; a spec with no tab leaves the constraint part empty.
  for (const QString &column : columns)
    quotedColumns << quoted(column.section(QLatin1Char('\t'), 0, 0)) + QLatin1Char(' ') +
                         column.section(QLatin1Char('\t'), 1);
  // u and its row exist before the target table, so a snapshot from userState also catches a
  // dropped or rewritten u.
  storage_test::execute(path, {QStringLiteral("CREATE TABLE u(v TEXT)"),
                               QStringLiteral("INSERT INTO u VALUES('untouched')"),
                               QStringLiteral("CREATE TABLE %1(%2)")
                                   .arg(quoted(table), quotedColumns.join(QStringLiteral(", ")))});
  return path;
}

// sqlite_master and every row of u: what an injected statement would change.
Rows userState(const QString &path)
{
  // The two results are concatenated, so one comparison covers both the schema and the data of u.
  return storage_test::select(path, QStringLiteral("SELECT type, name, sql FROM sqlite_master "
                                                   "ORDER BY rowid")) +
         storage_test::select(path, QStringLiteral("SELECT * FROM u"));
}

// Every row of the target table, each value with its storage type.
Rows targetRows(const QString &path, const QString &table, const QStringList &fields)
{
  QStringList columns;
  // Each field gives a value column followed by its typeof column, so four fields give eight
  // columns: values at even indexes and storage types at 1, 3, 5 and 7.
  for (const QString &field : fields)
    columns << quoted(field) << QStringLiteral("typeof(%1)").arg(quoted(field));
  return storage_test::select(path, QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid")
                                        .arg(columns.join(QStringLiteral(", ")), quoted(table)));
}

// The explicit length of 15 keeps the embedded NUL byte and the bytes after it, which the export
// has to carry through unchanged.
const QByteArray CONTENT("<html>\0\xc3\xa4</html>", 15);
// The non-ASCII path makes the displayed text of this URL differ from its percent-encoded form.
const QUrl PAGE(QStringLiteral("http://example.com/p\u00e4ge"));

void storePage(const QUrl &url = PAGE)
{
  // Description and title carry leading and trailing blanks; exportUrl expects them trimmed in the
  // target.
  trawlmere_common::saveParsedUrl(CONTENT, QStringLiteral(" Beschreibung \u00e4 "),
                                  QStringLiteral("\tTitel \u00fc"), url);
}

// In definition() order, so PAGE_FIELDS maps each page field to a column of the same name.
const QStringList PAGE_FIELDS{"content", "description", "title", "url"};

// The user's database mine.db in dir with the target table "pages" of the
// given columns, and the export definition naming it with PAGE_FIELDS saved.
// Empty when the definition was not saved.
QString definePagesTarget(const QTemporaryDir &dir, const QStringList &columns = PAGE_FIELDS)
{
  const QString target =
      makeTarget(dir.filePath(QStringLiteral("mine.db")), QStringLiteral("pages"), columns);

  // The definition always names PAGE_FIELDS, so the names of the given columns, before any tab,
  // must be these four.
  return trawlmere_common::saveExportDefinition(
             definition(target, QStringLiteral("pages"), PAGE_FIELDS))
             ? target
             : QString();
}

// Looks for url among the first 100 parsed pages, where column 1 holds the URL; the tests here
// store at most one page.
bool pageStored(const QUrl &url = PAGE)
{
  const auto rows = trawlmere_common::parsedUrls(100, 0);
  for (const auto &row : rows)
    if (row.at(1).toUrl() == url)
      return true;
  return false;
}

}  // namespace

class test_trawlmere_common_export : public QObject
{
  Q_OBJECT

 private slots:
  void definitionRoundTrip();
  void incompleteDefinition_data();
  void incompleteDefinition();
  void definitionFileUnavailable();

  void exportWithoutDefinition();
  void exportUrl_data();
  void exportUrl();
  void failedInsertKeepsPage_data();
  void failedInsertKeepsPage();
  void missingPage();
  void repeatedExport_data();
  void repeatedExport();
  void exportByDisplayText_data();
  void exportByDisplayText();
  void emptyPage();
};

// A fresh home has no definition, so exportDefinition returns an empty hash.
void test_trawlmere_common_export::definitionRoundTrip()
{
  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  QCOMPARE(trawlmere_common::exportDefinition(), Definition());

  Definition first = definition(QStringLiteral("/data/mine.db"), QStringLiteral("pages \"x\""),
                                {"c", "d", "t", "u"});
  // A key outside KEYS does not block saving, but it is not read back.
  first[QStringLiteral("-")] = QStringLiteral("unmapped");
  QVERIFY(trawlmere_common::saveExportDefinition(first));
  first.remove(QStringLiteral("-"));
  QCOMPARE(trawlmere_common::exportDefinition(), first);

  // Saving a second definition replaces the first one.
  const Definition second =
      definition(QStringLiteral("other.db"), QStringLiteral("t"), {"c2", "d2", "t2", "u2"});
  QVERIFY(trawlmere_common::saveExportDefinition(second));
  QCOMPARE(trawlmere_common::exportDefinition(), second);
  // A count of 1 shows the file holds a single row after two saves, and the field values are
  // stored as text.
  QCOMPARE(storage_test::select(home.filePath(trawlmere_names::EXPORT_DEFINITION_FILE),
                                QStringLiteral("SELECT COUNT(*), typeof(field_content) FROM "
                                               "trawlmere_export_definition")),
           (Rows{{QVariant(1), QVariant("text")}}));
}

// Each key of KEYS is dropped in turn and must be rejected; a key ending in "=" asks instead for
// that key with an empty value, which is accepted.
void test_trawlmere_common_export::incompleteDefinition_data()
{
  QTest::addColumn<QString>("key");
  QTest::addColumn<bool>("saved");

  for (const QString &key : KEYS)
    QTest::addRow("without %s", qPrintable(key)) << key << false;
  QTest::newRow("empty field_title") << "field_title=" << true;
}

void test_trawlmere_common_export::incompleteDefinition()
{
  QFETCH(QString, key);
  QFETCH(bool, saved);

  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  const Definition stored =
      definition(QStringLiteral("a.db"), QStringLiteral("t"), {"c", "d", "t", "u"});
  // A definition is stored first, so a rejected save can be shown to leave it in place rather than
  // clearing it.
  QVERIFY(trawlmere_common::saveExportDefinition(stored));

  Definition changed =
      definition(QStringLiteral("b.db"), QStringLiteral("t"), {"c", "d", "t", "u"});
  // The trailing "=" marks a key to keep with an empty value rather than remove.
  if (key.endsWith(QLatin1Char('=')))
    changed[key.chopped(1)] = QLatin1String("");
  else
    changed.remove(key);
  QCOMPARE(trawlmere_common::saveExportDefinition(changed), saved);
  // A rejected save leaves the earlier definition; an accepted one is read back with its empty
  // title.
  QCOMPARE(trawlmere_common::exportDefinition(), saved ? changed : stored);
}

void test_trawlmere_common_export::definitionFileUnavailable()
{
  // With no home directory, saving fails and reading gives an empty definition.
  trawlmere_test_missing_home missing;
  QVERIFY(!trawlmere_common::saveExportDefinition(
      definition(QStringLiteral("a.db"), QStringLiteral("t"), {"c", "d", "t", "u"})));
  QCOMPARE(trawlmere_common::exportDefinition(), Definition());
}

void test_trawlmere_common_export::exportWithoutDefinition()
{
  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  storePage();

  trawlmere_test_debug_lines debug;
  const quint64 before = storage_test::connectionNumber();
  // Without a definition, exportUrl returns without logging anything and without removing the
  // page.
  trawlmere_common::exportUrl(PAGE.toString(), true);
  QCOMPARE(storage_test::connectionNumber(), before + 2);  // the definition file only
  QCOMPARE(debug.lines(), QStringList());
  QVERIFY(pageStored());
}

void test_trawlmere_common_export::exportUrl_data()
{
  QTest::addColumn<QString>("table");
  QTest::addColumn<QStringList>("fields");

  // Table and column names with blanks, quotes, SQL key words, or text that reads as SQL must
  // reach SQLite only as quoted names; a name holding %2 would change if it went through another
  // QString::arg substitution.
  QTest::newRow("plain names") << "pages" << QStringList{"content", "description", "title", "url"};
  QTest::newRow("blanks, quotes, key words")
      << "my \"exported\" pages"
      << QStringList{"select", "from %2 where", "\"title\"", "u r l \"\""};
  QTest::newRow("names written as SQL") << "t\"; DROP TABLE u; --"
                                        << QStringList{"c\") VALUES(1, 2, 3, 4); DROP TABLE u; --",
                                                       "d'; DELETE FROM u; --", "t\"\"", "[url]"};
}

void test_trawlmere_common_export::exportUrl()
{
  QFETCH(QString, table);
  QFETCH(QStringList, fields);

  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  storePage();
  QTemporaryDir userDir;
  // The extra column with a default means the export has to name its columns. Title and url are
  // declared TEXT, yet they still hold blobs, because SQLite's column affinity never converts blob
  // values.
  const QString target = makeTarget(userDir.filePath(QStringLiteral("mine.db")), table,
                                    {fields.at(0), fields.at(1), fields.at(2) + "\tTEXT",
                                     fields.at(3) + "\tTEXT NOT NULL", "extra\tDEFAULT 'x'"});
  // Taken after the target exists, so a correct export changes only the target's rows, which
  // userState does not read.
  const Rows before = userState(target);
  QVERIFY(trawlmere_common::saveExportDefinition(definition(target, table, fields)));

  trawlmere_test_debug_lines debug;
  trawlmere_common::exportUrl(PAGE.toString(), true);
  QCOMPARE(debug.lines(), QStringList());

  const Rows rows = targetRows(target, table, fields);
  QCOMPARE(rows.size(), 1);
  const QList<QVariant> &row = rows.first();
  // Compared byte for byte, including the NUL and the bytes after it.
  QCOMPARE(row.at(0).toByteArray(), CONTENT);
  QCOMPARE(row.at(2).toByteArray(), QStringLiteral("Beschreibung \u00e4").toUtf8());
  QCOMPARE(row.at(4).toByteArray(), QStringLiteral("Titel \u00fc").toUtf8());
  // The URL arrives in its percent-encoded form, not its display text.
  QCOMPARE(row.at(6).toByteArray(), QByteArray("http://example.com/p%C3%A4ge"));
  for (int i = 1; i < 8; i += 2)
    QCOMPARE(row.at(i).toString(), QStringLiteral("blob"));
  // The schema and u are unchanged, so no table or column name ran as SQL.
  QCOMPARE(userState(target), before);
  QVERIFY(!pageStored());
}

void test_trawlmere_common_export::failedInsertKeepsPage_data()
{
  // A "new file" target is a path in an existing directory with no database yet; "no directory"
  // puts the path in a directory that does not exist.
  QTest::addColumn<QString>("target");  // "file" (made by the test), "new file" or "no directory"
  QTest::addColumn<QString>("table");   // table named by the definition
  QTest::addColumn<QStringList>("fields");
  QTest::addColumn<bool>("logs");

  const QStringList fields{"content", "description", "title", "url"};
  QTest::newRow("table missing") << "file"
                                 << "nope" << fields << true;
  QTest::newRow("column missing") << "file"
                                  << "pages"
                                  << QStringList{"content", "description", "heading", "url"}
                                  << true;
  // An empty column name is rejected by SQLite when the insert is prepared.
  QTest::newRow("empty column name")
      << "file"
      << "pages" << QStringList{"content", "description", "", "url"} << true;
  QTest::newRow("column written as SQL")
      << "file"
      << "pages"
      << QStringList{"content", "description", "title",
                     "url\") VALUES(?, ?, ?, ?); DROP TABLE u; --"}
      << true;
  QTest::newRow("table written as SQL") << "file"
                                        << "u; DROP TABLE u" << fields << true;
  // The strict table's CHECK allows titles shorter than three characters, and the stored title is
  // longer, so the insert fails.
  QTest::newRow("constraint fails") << "file"
                                    << "strict" << fields << true;
  QTest::newRow("file missing, directory exists") << "new file"
                                                  << "pages" << fields << true;
  // When the database file cannot be opened at all, nothing is logged, unlike the failed-statement
  // rows.
  QTest::newRow("directory missing") << "no directory"
                                     << "pages" << fields << false;
}

void test_trawlmere_common_export::failedInsertKeepsPage()
{
  QFETCH(QString, target);
  QFETCH(QString, table);
  QFETCH(QStringList, fields);
  QFETCH(bool, logs);

  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  storePage();
  QTemporaryDir userDir;
  QString path = userDir.filePath(QStringLiteral("mine.db"));
  Rows before;
  // Only the "file" case makes the database; it holds pages and strict, and the snapshot covers
  // both.
  if (target == QLatin1String("file")) {
    makeTarget(path, QStringLiteral("pages"), {"content", "description", "title", "url"});
    storage_test::execute(path, {QStringLiteral("CREATE TABLE strict(content, description, "
                                                "title CHECK(length(title) < 3), url)")});
    before = userState(path);
  } else if (target == QLatin1String("no directory")) {
    path = userDir.filePath(QStringLiteral("gone/mine.db"));
  }
  QVERIFY(trawlmere_common::saveExportDefinition(definition(path, table, fields)));

  trawlmere_test_debug_lines debug;
  trawlmere_common::exportUrl(PAGE.toString(), true);

  const QStringList lines = debug.lines();
  // A failed statement logs exactly one line, which starts with the printed QSqlError.
  QCOMPARE(lines.size(), logs ? 1 : 0);
  if (logs)
    QVERIFY2(lines.first().startsWith(QLatin1String("QSqlError(\"")), qPrintable(lines.first()));
  // The page is kept even though the export was asked to remove it.
  QVERIFY(pageStored());
  if (target == QLatin1String("file"))
    QCOMPARE(userState(path), before);
  else if (target == QLatin1String("new file"))
    QCOMPARE(QFileInfo(path).size(), 0);
  else
    QVERIFY(!QFileInfo::exists(userDir.filePath(QStringLiteral("gone"))));
}

void test_trawlmere_common_export::missingPage()
{
  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  storePage();
  QTemporaryDir userDir;
  const QString target = definePagesTarget(userDir);
  QVERIFY(!target.isEmpty());

  trawlmere_test_debug_lines debug;
  // This URL matches no stored page.
  trawlmere_common::exportUrl(QStringLiteral("http://example.com/not here"), true);
  // One line with the requested text, the URL, and an empty QSqlError, since no SQL statement
  // failed.
  QCOMPARE(debug.lines(), QStringList{QStringLiteral("\"http://example.com/not here\" "
                                                     "QUrl(\"http://example.com/not here\") "
                                                     "QSqlError(\"\", \"\", \"\")")});
  // Nothing reaches the target, and the page that is stored stays in place.
  QCOMPARE(targetRows(target, QStringLiteral("pages"), PAGE_FIELDS), Rows());
  QVERIFY(pageStored());
}

void test_trawlmere_common_export::repeatedExport_data()
{
  QTest::addColumn<QString>("urlColumn");
  QTest::addColumn<int>("rows");

  // With url as the primary key, the second insert hits the key and only one row remains; without
  // a unique column both exports add a row.
  QTest::newRow("URL is the primary key") << "url\tPRIMARY KEY" << 1;
  QTest::newRow("no unique column") << "url" << 2;
}

void test_trawlmere_common_export::repeatedExport()
{
  QFETCH(QString, urlColumn);
  QFETCH(int, rows);

  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  storePage();
  QTemporaryDir userDir;
  const QString target = definePagesTarget(userDir, {"content", "description", "title", urlColumn});
  QVERIFY(!target.isEmpty());

  // False keeps the page after the first export, so the second call still finds it.
  trawlmere_common::exportUrl(PAGE.toString(), false);
  trawlmere_common::exportUrl(PAGE.toString(), false);
  QCOMPARE(targetRows(target, QStringLiteral("pages"), PAGE_FIELDS).size(), rows);
  QVERIFY(pageStored());
}

void test_trawlmere_common_export::exportByDisplayText_data()
{
  // Supplies rows with a QUrl column named url.
  storage_test::addDisplayTextRows();
}

// The export run passes the URL text that the Discovered URLs table shows.
void test_trawlmere_common_export::exportByDisplayText()
{
  QFETCH(QUrl, url);

  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  storePage(url);
  QTemporaryDir userDir;
  const QString target = definePagesTarget(userDir);
  QVERIFY(!target.isEmpty());

  // Column 1 of the listed row holds the URL as the list shows it; its display text must still
  // select the stored page.
  const auto listed = trawlmere_common::parsedUrls(10, 0);
  QCOMPARE(listed.size(), 1);
  trawlmere_test_debug_lines debug;
  trawlmere_common::exportUrl(listed.first().at(1).toUrl().toString(), true);
  QCOMPARE(debug.lines(), QStringList());

  const Rows rows = targetRows(target, QStringLiteral("pages"), PAGE_FIELDS);
  QCOMPARE(rows.size(), 1);
  // The target gets the fully encoded URL, whichever text was passed in.
  QCOMPARE(rows.first().at(6).toByteArray(), url.toEncoded(QUrl::FullyEncoded));
  QCOMPARE(rows.first().at(0).toByteArray(), CONTENT);
  // The export removed the page, so no parsed page remains.
  QCOMPARE(trawlmere_common::parsedUrlsCount(), 0);
}

// A page with an empty body arrives in the target as an empty blob.
void test_trawlmere_common_export::emptyPage()
{
  trawlmere_test_home home;
  trawlmere_common::createDatabases();
  // The page body is an empty QByteArray.
  trawlmere_common::saveParsedUrl(QByteArray(), QStringLiteral("d"), QStringLiteral("t"), PAGE);
  QTemporaryDir userDir;
  // BLOB NOT NULL makes the insert fail if the empty body is bound as NULL instead of an empty
  // blob.
  const QString target =
      definePagesTarget(userDir, {"content\tBLOB NOT NULL", "description", "title", "url"});
  QVERIFY(!target.isEmpty());

  trawlmere_common::exportUrl(PAGE.toString(), true);
  const Rows rows = targetRows(target, QStringLiteral("pages"), PAGE_FIELDS);
  QCOMPARE(rows.size(), 1);
  // Stored as a blob, not as NULL.
  QCOMPARE(rows.first().at(1).toString(), QStringLiteral("blob"));
  QCOMPARE(rows.first().at(0).toByteArray(), QByteArray());
  QVERIFY(!pageStored());
}

// Runs the tests without creating a GUI application.
QTEST_GUILESS_MAIN(test_trawlmere_common_export)
#include "test_trawlmere_common_export.moc"
