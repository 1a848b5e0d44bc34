/*
 * Tests how trawlmere_common hands out SQLite connections and how it chooses its home directory.
 * database() returns a registered but unopened QSQLITE connection named database_N, and these
 * names stay distinct even when two threads ask at once; each public operation must remove every
 * connection it made before it returns, whether the tables exist, are missing, or the home cannot
 * be opened. The home tests set TRAWLMERE_HOME, TMPDIR and the working directory under an
 * Environment guard. An unset or empty value gives .trawlmere under the working directory, which
 * is not created; a value naming an existing path gives that path; anything else falls back to the
 * temp directory and logs one line on each lookup. The value's bytes are cut at the first NUL and
 * at 256 bytes.
 */
#include <QDir>
#include <QFile>
#include <QSet>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>

#include "storage_test_support.h"
#include "trawlmere_common.h"
#include "trawlmere_common_internal.h"
#include "trawlmere_names.h"
#include "trawlmere_test_debug_lines.h"
#include "trawlmere_test_home.h"

namespace {

// The exact line logged at each fallback to the temp directory, including its doubled blanks.
QString assigningLine()
{
  return QStringLiteral("Assigning  \"%1\"  as trawlmere's home!").arg(QDir::tempPath());
}

// Restores TRAWLMERE_HOME, TMPDIR and the working directory after a test.
class Environment
{
 public:
  // Records whether each variable is set as well as its value, because an unset variable and an
  // empty one lead to different homes.
  Environment() : m_cwd(QDir::currentPath())
  {
    for (const char *name : {"TRAWLMERE_HOME", "TMPDIR"})
      m_saved << qMakePair(qEnvironmentVariableIsSet(name), qgetenv(name));
  }
  // Restores the working directory, then puts back each variable that was set and unsets each one
  // that was not.
  ~Environment()
  {
    QDir::setCurrent(m_cwd);
    const char *names[] = {"TRAWLMERE_HOME", "TMPDIR"};
    for (int i = 0; i < 2; i++) {
      if (m_saved.at(i).first)
        qputenv(names[i], m_saved.at(i).second);
      else
        qunsetenv(names[i]);
    }
  }

 private:
  QString m_cwd;
  // In the same order as the names array in the destructor: TRAWLMERE_HOME first, then TMPDIR.
  QList<QPair<bool, QByteArray>> m_saved;
};

// A directory under base whose path is exactly length bytes long, made of
// components of at most 100 bytes, the last one as long as possible.
QString directoryOfLength(const QString &base, int length)
{
  // Appends components of "d" until the path reaches length bytes. For a 20-byte base and length
  // 256: room 235 gives 100 (121 bytes), room 134 gives 100 (222 bytes), room 33 gives 33 (256
  // bytes).
  QString path = base;
  while (path.toUtf8().size() < length) {
    const int room = length - path.toUtf8().size() - 1;
    path += QLatin1Char('/') + QString(qBound(1, room, 100), QLatin1Char('d'));
  }
  // mkpath makes every component, so the whole path exists.
  QDir().mkpath(path);
  return path;
}

// Pairs a public call with fixed arguments with the name used in the data row tags.
struct Operation
{
  const char *name;
  std::function<void()> run;
};

// Indexes into this list are the test data, so noConnectionOutlivesAnOperation rebuilds the list
// and picks the same entry; url is captured by value in each lambda.
QList<Operation> operations()
{
  const QUrl url(QStringLiteral("http://example.com/page"));
  return {
      {"createDatabases", [] { trawlmere_common::createDatabases(); }},
      {"kernelCommandExists", [] { trawlmere_common::kernelCommandExists(); }},
      {"registerRovingKernel", [] { trawlmere_common::registerRovingKernel(42); }},
      {"shouldKernelTerminate", [] { trawlmere_common::shouldKernelTerminate(42); }},
      {"kernelProcessId", [] { trawlmere_common::kernelProcessId(); }},
      {"removeKernelCommand", [] { trawlmere_common::removeKernelCommand(0); }},
      {"isMetaDataOnly", [url] { trawlmere_common::isMetaDataOnly(url); }},
      {"addSearchUrl", [] { trawlmere_common::addSearchUrl(QStringLiteral("example.com")); }},
      {"saveRequestInterval",
       [] { trawlmere_common::saveRequestInterval(QStringLiteral("2"), QStringLiteral("h")); }},
      {"saveSearchDepth",
       [] { trawlmere_common::saveSearchDepth(QStringLiteral("2"), QStringLiteral("h")); }},
      {"removeSearchUrls", [] { trawlmere_common::removeSearchUrls({QStringLiteral("h")}); }},
      {"searchUrls", [] { trawlmere_common::searchUrls(); }},
      {"visitedUrlsCounts", [] { trawlmere_common::visitedUrlsCounts(); }},
      {"unvisitedUrl", [] { trawlmere_common::unvisitedUrl(); }},
      {"parsedUrlsCount", [] { trawlmere_common::parsedUrlsCount(); }},
      {"saveVisitedUrl", [url] { trawlmere_common::saveVisitedUrl(url, false); }},
      {"saveParsedUrl",
       [url] { trawlmere_common::saveParsedUrl("<p>", QString(), QString(), url); }},
      {"removeParsedUrls", [url] { trawlmere_common::removeParsedUrls({url.toString()}); }},
      {"parsedUrls", [] { trawlmere_common::parsedUrls(10, 0); }},
      {"saveBrokenUrl", [url] { trawlmere_common::saveBrokenUrl(QStringLiteral("e"), url, url); }},
      {"removeBrokenUrls", [] { trawlmere_common::removeBrokenUrls({QStringLiteral("h")}); }},
      {"saveExportDefinition",
       [] {
         // A one-key definition, which is incomplete.
         trawlmere_common::saveExportDefinition({{QStringLiteral("database_path"), "x"}});
       }},
      {"exportDefinition", [] { trawlmere_common::exportDefinition(); }},
      {"exportUrl", [url] { trawlmere_common::exportUrl(url.toString(), true); }},
  };
}

}  // namespace

class test_trawlmere_common_home : public QObject
{
  Q_OBJECT

 private slots:
  // Must stay the first test: it sees the process's first connection.
  void firstConnectionIsDatabase1();
  void connectionNamesAreDistinctAcrossThreads();
  void connectionIsRegisteredButNotOpen();
  void noConnectionOutlivesAnOperation_data();
  void noConnectionOutlivesAnOperation();

  void homePath_data();
  void homePath();
  void homeValueBytes_data();
  void homeValueBytes();
  void unusableHomeLogsOnEveryCall();
};

void test_trawlmere_common_home::firstConnectionIsDatabase1()
{
  // The counter starts at 1 and increases by one on each call.
  QPair<QSqlDatabase, QString> first = trawlmere_common::database();
  QPair<QSqlDatabase, QString> second = trawlmere_common::database();
  QCOMPARE(first.second, QStringLiteral("database_1"));
  QCOMPARE(second.second, QStringLiteral("database_2"));
  // Every handle is dropped before removeDatabase, because Qt warns about removing a connection
  // that is still in use.
  first.first = second.first = QSqlDatabase();
  QSqlDatabase::removeDatabase(first.second);
  QSqlDatabase::removeDatabase(second.second);
}

void test_trawlmere_common_home::connectionNamesAreDistinctAcrossThreads()
{
  // Each thread makes 1000 connections and removes each one right after it records the name.
  constexpr int CALLS = 1000;
  QStringList names[2];
  QThread *threads[2];
  for (int t = 0; t < 2; t++) {
    // Each thread appends only to its own list, so the two lists need no lock.
    threads[t] = QThread::create([&names, t] {
      for (int i = 0; i < CALLS; i++) {
        QPair<QSqlDatabase, QString> pair = trawlmere_common::database();
        names[t] << pair.second;
        pair.first = QSqlDatabase();
        QSqlDatabase::removeDatabase(pair.second);
      }
    });
  }
  threads[0]->start();
  threads[1]->start();
  for (QThread *thread : threads) {
    QVERIFY(thread->wait(60000));
    delete thread;
  }

  const QStringList all = names[0] + names[1];
  QCOMPARE(all.size(), 2 * CALLS);
  // No name repeats across either thread, so the counter behind the names is shared by both
  // threads.
  QCOMPARE(QSet<QString>(all.begin(), all.end()).size(), 2 * CALLS);
  const QRegularExpression pattern(QStringLiteral("^database_[1-9][0-9]*$"));
  for (const QString &name : all)
    QVERIFY2(pattern.match(name).hasMatch(), qPrintable(name));
  // Every connection was removed, so none is left registered.
  QVERIFY(QSqlDatabase::connectionNames().isEmpty());
}

// The connection is registered under the returned name with the SQLite driver but has no database
// name and is not open, so the caller chooses the file and opens it.
void test_trawlmere_common_home::connectionIsRegisteredButNotOpen()
{
  QPair<QSqlDatabase, QString> pair = trawlmere_common::database();
  QVERIFY(QSqlDatabase::contains(pair.second));
  QCOMPARE(pair.first.connectionName(), pair.second);
  QCOMPARE(pair.first.driverName(), QStringLiteral("QSQLITE"));
  QVERIFY(pair.first.isValid());
  QVERIFY(!pair.first.isOpen());
  QVERIFY(pair.first.databaseName().isEmpty());
  pair.first = QSqlDatabase();
  QSqlDatabase::removeDatabase(pair.second);
}

void test_trawlmere_common_home::noConnectionOutlivesAnOperation_data()
{
  QTest::addColumn<int>("operation");
  QTest::addColumn<QString>("home");

  const QList<Operation> ops = operations();
  for (int i = 0; i < ops.size(); i++) {
    // With tables, without tables (every statement fails), without a home
    // directory (every open fails).
    for (const char *home : {"tables", "empty", "missing"})
      QTest::addRow("%s/%s", ops.at(i).name, home) << i << QString::fromLatin1(home);
  }
}

void test_trawlmere_common_home::noConnectionOutlivesAnOperation()
{
  QFETCH(int, operation);
  QFETCH(QString, home);

  // The test home starts with no tables; "tables" creates them, and "missing" puts a home that
  // does not exist in its place.
  trawlmere_test_home testHome;
  QScopedPointer<trawlmere_test_missing_home> missing;
  if (home == QLatin1String("tables"))
    trawlmere_common::createDatabases();
  else if (home == QLatin1String("missing"))
    missing.reset(new trawlmere_test_missing_home);

  operations().at(operation).run();
  // No connection name is still registered after the call, whatever the outcome.
  QCOMPARE(QSqlDatabase::connectionNames(), QStringList());
}

void test_trawlmere_common_home::homePath_data()
{
  QTest::addColumn<QString>("setup");
  QTest::addColumn<QString>("expected");  // "cwd", "temp", "dir", "long" or "file"
  QTest::addColumn<bool>("logs");

  QTest::newRow("unset") << "unset"
                         << "cwd" << false;
  QTest::newRow("empty") << "empty"
                         << "cwd" << false;
  QTest::newRow("absolute directory") << "dir"
                                      << "dir" << false;
  QTest::newRow("relative directory") << "relative"
                                      << "dir" << false;
  QTest::newRow("non-ASCII directory") << "unicode"
                                       << "unicode" << false;
  QTest::newRow("regular file") << "file"
                                << "file" << false;
  QTest::newRow("missing directory") << "missing"
                                     << "temp" << true;
  // The value is longDir plus "/not-there"; cut to 256 bytes, it leaves exactly longDir, which
  // exists.
  QTest::newRow("cut to 256 bytes names a directory") << "long"
                                                      << "long" << false;
  // The first 256 bytes of an existing 300-byte path end inside a component, so after the cut the
  // value names nothing.
  QTest::newRow("cut to 256 bytes names nothing") << "long-cut"
                                                  << "temp" << true;
}

void test_trawlmere_common_home::homePath()
{
  QFETCH(QString, setup);
  QFETCH(QString, expected);
  QFETCH(bool, logs);

  Environment restore;
  QTemporaryDir base;
  QVERIFY(base.isValid());
  const QString dir = base.filePath(QStringLiteral("home"));
  QVERIFY(QDir().mkpath(dir));
  const QString unicodeDir = base.filePath(QStringLiteral("h\u00e4us \u6771"));
  QVERIFY(QDir().mkpath(unicodeDir));
  const QString file = base.filePath(QStringLiteral("plain-file"));
  QFile plain(file);
  QVERIFY(plain.open(QIODevice::WriteOnly));
  plain.close();
  const QString longDir = directoryOfLength(base.path(), 256);
  QCOMPARE(longDir.toUtf8().size(), 256);
  // 300 bytes that exist as a whole; their first 256 bytes end inside a
  // component and so name nothing.
  const QString longerDir = directoryOfLength(base.filePath(QStringLiteral("x")), 300);
  QCOMPARE(longerDir.toUtf8().size(), 300);
  // Neither byte 255 nor byte 256 is a separator, so the cut falls inside a component.
  QVERIFY(longerDir.toUtf8().at(255) != '/' && longerDir.toUtf8().at(256) != '/');

  // The working directory becomes base, so the relative value "home" and the default .trawlmere
  // both resolve under base.
  QDir::setCurrent(base.path());
  if (setup == QLatin1String("unset"))
    qunsetenv("TRAWLMERE_HOME");
  else if (setup == QLatin1String("empty"))
    qputenv("TRAWLMERE_HOME", QByteArray());
  else if (setup == QLatin1String("dir"))
    qputenv("TRAWLMERE_HOME", dir.toUtf8());
  else if (setup == QLatin1String("relative"))
    qputenv("TRAWLMERE_HOME", "home");
  else if (setup == QLatin1String("unicode"))
    qputenv("TRAWLMERE_HOME", unicodeDir.toUtf8());
  else if (setup == QLatin1String("file"))
    qputenv("TRAWLMERE_HOME", file.toUtf8());
  else if (setup == QLatin1String("missing"))
    qputenv("TRAWLMERE_HOME", base.filePath(QStringLiteral("nowhere")).toUtf8());
  else if (setup == QLatin1String("long"))
    qputenv("TRAWLMERE_HOME", longDir.toUtf8() + "/not-there");
  else if (setup == QLatin1String("long-cut"))
    qputenv("TRAWLMERE_HOME", longerDir.toUtf8());

  QString want;
  if (expected == QLatin1String("cwd"))
    want = base.path() + QDir::separator() + QStringLiteral(".trawlmere");
  else if (expected == QLatin1String("temp"))
    want = QDir::tempPath();
  else if (expected == QLatin1String("dir"))
    want = dir;
  else if (expected == QLatin1String("unicode"))
    want = unicodeDir;
  else if (expected == QLatin1String("file"))
    want = file;
  else if (expected == QLatin1String("long"))
    want = longDir;

  trawlmere_test_debug_lines debug;
  QCOMPARE(trawlmere_common::homePath(), want);
  QCOMPARE(debug.lines(), logs ? QStringList{assigningLine()} : QStringList());
  // Computing the default does not create the .trawlmere directory.
  QVERIFY(!QFileInfo::exists(base.filePath(QStringLiteral(".trawlmere"))));
}

void test_trawlmere_common_home::homeValueBytes_data()
{
  QTest::addColumn<QByteArray>("suffix");  // appended to an existing directory's path
  QTest::addColumn<bool>("usable");

  QTest::newRow("plain") << QByteArray() << true;
  // Everything after the first NUL is dropped, so the existing directory remains.
  QTest::newRow("NUL then garbage") << QByteArray("\0/missing", 9) << true;
  QTest::newRow("NUL at the end") << QByteArray("\0", 1) << true;
  // The garbage comes before the NUL, so it stays and the path names nothing.
  QTest::newRow("garbage then NUL") << QByteArray("/missing\0", 9) << false;
  // The value is cut at 256 bytes before the NUL is reached, leaving a path that names nothing.
  QTest::newRow("NUL past 256 bytes") << QByteArray(300, 'x') + QByteArray("\0", 1) << false;
}

void test_trawlmere_common_home::homeValueBytes()
{
  QFETCH(QByteArray, suffix);
  QFETCH(bool, usable);

  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  trawlmere_test_debug_lines debug;
  // homePathFromValue takes the raw value bytes, including any NUL.
  const QString home = trawlmere_storage::homePathFromValue(dir.path().toUtf8() + suffix);
  QCOMPARE(home, usable ? dir.path() : QDir::tempPath());
  QCOMPARE(debug.lines().size(), usable ? 0 : 1);

  // A value that is nothing but a NUL byte is set, so it is not the
  // working-directory default; it names no path.
  QCOMPARE(trawlmere_storage::homePathFromValue(QByteArray("\0", 1)), QDir::tempPath());
}

void test_trawlmere_common_home::unusableHomeLogsOnEveryCall()
{
  Environment restore;
  QTemporaryDir base;
  QTemporaryDir temp;  // the fallback home, so the operations below write nowhere else
  qputenv("TMPDIR", temp.path().toUtf8());
  // The home does not exist, so each lookup falls back to TMPDIR and logs.
  qputenv("TRAWLMERE_HOME", base.filePath(QStringLiteral("missing")).toUtf8());

  trawlmere_test_debug_lines debug;
  trawlmere_common::homePath();
  trawlmere_common::createDatabases();
  // One line for homePath, one for each of the six files.
  QStringList expected;
  for (int i = 0; i < 7; i++)
    expected << assigningLine();
  QCOMPARE(debug.lines(), expected);
  // The databases were created in the fallback directory.
  QVERIFY(QFileInfo::exists(temp.filePath(trawlmere_names::KERNEL_COMMAND_FILE)));
}

// Runs the tests without creating a GUI application.
QTEST_GUILESS_MAIN(test_trawlmere_common_home)
#include "test_trawlmere_common_home.moc"
