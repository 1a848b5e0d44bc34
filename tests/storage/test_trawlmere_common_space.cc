#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtTest>

#include <cerrno>
#include <climits>

#include "storage_test_support.h"
#include "trawlmere_common.h"
#include "trawlmere_common_internal.h"
#include "trawlmere_names.h"
#include "trawlmere_test_home.h"
#include "trawlmere_test_space.h"

using storage_test::Rows;

namespace {

enum class write_kind { kernel_command, broken_url, visited_url, parsed_url };

const QUrl PAGE(QStringLiteral("http://example.com/page"));
const QUrl PARENT(QStringLiteral("http://example.com/"));

// What each write stores, counted directly in its file.
struct write_case
{
  QLatin1String file;
  const char *count;
};

write_case caseOf(write_kind kind)
{
  switch (kind) {
    case write_kind::kernel_command:
      return {trawlmere_names::KERNEL_COMMAND_FILE,
              "SELECT COUNT(*) FROM trawlmere_kernel_command"};
    case write_kind::broken_url:
      return {trawlmere_names::BROKEN_URLS_FILE, "SELECT COUNT(*) FROM trawlmere_broken_urls"};
    case write_kind::visited_url:
      return {trawlmere_names::VISITED_URLS_FILE, "SELECT COUNT(*) FROM trawlmere_visited_urls"};
    case write_kind::parsed_url:
      break;
  }
  return {trawlmere_names::PARSED_URLS_FILE, "SELECT COUNT(*) FROM trawlmere_parsed_urls"};
}

// Runs one write of the kind; for the kernel command, the removal of the
// registered row (what the GUI's Deactivate does).
void write(write_kind kind)
{
  switch (kind) {
    case write_kind::kernel_command:
      trawlmere_common::removeKernelCommand(0);
      break;
    case write_kind::broken_url:
      trawlmere_common::saveBrokenUrl(QStringLiteral("Not Found"), PAGE, PARENT);
      break;
    case write_kind::visited_url:
      trawlmere_common::saveVisitedUrl(PAGE, true);
      break;
    case write_kind::parsed_url:
      trawlmere_common::saveParsedUrl("<title>t</title>", QStringLiteral("d"), QStringLiteral("t"),
                                      PAGE);
      break;
  }
}

qint64 count(const trawlmere_test_home &home, write_kind kind)
{
  const write_case c = caseOf(kind);
  const Rows rows = storage_test::select(home.filePath(c.file), QLatin1String(c.count));

  return rows.isEmpty() ? -1 : rows.first().first().toLongLong();
}

// The writes of what a fetched URL produced, which say whether they were lost
// for lack of space.
enum class outcome_kind { page, links, broken_url, mark };

bool store(outcome_kind kind)
{
  switch (kind) {
    case outcome_kind::page:
      return trawlmere_common::saveParsedUrl(QByteArray(40 * 1024, 'p'), QStringLiteral("d"),
                                             QStringLiteral("t"), PAGE);
    case outcome_kind::links:
      return trawlmere_common::saveVisitedUrls({PAGE, PARENT});
    case outcome_kind::mark:
      return trawlmere_common::saveVisitedUrl(PAGE, true);
    case outcome_kind::broken_url:
      break;
  }
  return trawlmere_common::saveBrokenUrl(QStringLiteral("Not Found"), PAGE, PARENT);
}

qint64 count(const trawlmere_test_home &home, outcome_kind kind)
{
  return count(home, kind == outcome_kind::page         ? write_kind::parsed_url
                     : kind == outcome_kind::broken_url ? write_kind::broken_url
                                                        : write_kind::visited_url);
}

// What the parsed URL database holds besides its rows: its size, its tables
// and whether a journal is left beside it.
struct file_state
{
  qint64 size;
  Rows tables;
  bool journal;

  bool operator==(const file_state &o) const
  {
    return size == o.size && tables == o.tables && journal == o.journal;
  }
};

file_state parsedFileState(const trawlmere_test_home &home)
{
  const QString path = home.filePath(trawlmere_names::PARSED_URLS_FILE);

  return {QFileInfo(path).size(),
          storage_test::select(path, QStringLiteral("SELECT name FROM sqlite_master")),
          QFileInfo::exists(path + QStringLiteral("-journal"))};
}

char *toString(const file_state &state)
{
  return QTest::toString(QStringLiteral("%1 bytes, %2 schema rows, journal %3")
                             .arg(state.size)
                             .arg(state.tables.size())
                             .arg(state.journal));
}

// Replaces system calls of SQLite's unix file layer while it lives: "write"
// makes every write fail (all three write calls), "open" every creation of a
// file that does not exist yet; both with the given error number. Restores
// the calls afterwards.
class failing_system_calls
{
 public:
  failing_system_calls(const QString &call, int error)
  {
    s_error = error;
    if (call == QLatin1String("write")) {
      replace("write", reinterpret_cast<sqlite3_syscall_ptr>(&failWrite));
      replace("pwrite", reinterpret_cast<sqlite3_syscall_ptr>(&failPwrite));
      replace("pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(&failPwrite));
    } else {
      replace("open", reinterpret_cast<sqlite3_syscall_ptr>(&failCreation));
    }
  }

  ~failing_system_calls()
  {
    for (const auto &call : m_saved)
      platform()->xSetSystemCall(platform(), call.first, call.second);
  }

  failing_system_calls(const failing_system_calls &) = delete;
  failing_system_calls &operator=(const failing_system_calls &) = delete;

 private:
  static int s_error;
  static sqlite3_syscall_ptr s_open;
  QList<QPair<const char *, sqlite3_syscall_ptr>> m_saved;

  static sqlite3_vfs *platform() { return sqlite3_vfs_find("unix"); }

  void replace(const char *name, sqlite3_syscall_ptr call)
  {
    const sqlite3_syscall_ptr saved = platform()->xGetSystemCall(platform(), name);

    if (!saved)
      return;
    if (qstrcmp(name, "open") == 0)
      s_open = saved;
    m_saved.append({name, saved});
    QCOMPARE(platform()->xSetSystemCall(platform(), name, call), SQLITE_OK);
  }

  static ssize_t failWrite(int, const void *, size_t)
  {
    errno = s_error;
    return -1;
  }

  static ssize_t failPwrite(int, const void *, size_t, off_t)
  {
    errno = s_error;
    return -1;
  }

  static int failCreation(const char *name, int flags, int mode)
  {
    struct stat status = {};

    if ((flags & O_CREAT) && ::stat(name, &status) != 0) {
      errno = s_error;
      return -1;
    }
    return reinterpret_cast<int (*)(const char *, int, int)>(s_open)(name, flags, mode);
  }
};

int failing_system_calls::s_error = 0;
sqlite3_syscall_ptr failing_system_calls::s_open = nullptr;

// What may stand under the probe's file name in the home directory.
enum class obstacle_kind { hard_link_to_database, directory, dangling_link, link_elsewhere, file };

// What is at path, without following a symbolic link: its type, inode and
// number of links, where a link points, a directory's entries and a file's
// bytes.
QByteArray snapshot(const QString &path)
{
  const QByteArray name = QFile::encodeName(path);
  struct stat status = {};

  if (::lstat(name.constData(), &status) != 0)
    return QByteArrayLiteral("nothing");

  QByteArray state = QByteArray::number(status.st_mode, 8) + ' ' +
                     QByteArray::number(quint64(status.st_ino)) + ' ' +
                     QByteArray::number(quint64(status.st_nlink)) + '\n';

  if (S_ISLNK(status.st_mode)) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(name.constData(), target, sizeof target);

    state += QByteArray(target, int(qMax<ssize_t>(0, length)));
  } else if (S_ISDIR(status.st_mode)) {
    state += QDir(path)
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                 .join(QLatin1Char(' '))
                 .toUtf8();
  } else {
    QFile file(path);

    if (file.open(QIODevice::ReadOnly))
      state += file.readAll();
  }
  return state;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
  QFile file(path);

  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList entriesOf(const QString &directory)
{
  return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                   QDir::NoDotAndDotDot);
}

}  // namespace

Q_DECLARE_METATYPE(write_kind)
Q_DECLARE_METATYPE(outcome_kind)
Q_DECLARE_METATYPE(obstacle_kind)

// Writes that fail for lack of space, injected through the storage layer's
// switch: what fails, what is reported, and how it is noticed and cleared.
class test_trawlmere_common_space : public QObject
{
  Q_OBJECT

 private slots:
  void cleanup() { trawlmere_test_restore_space(); }

  void writeFailsAndIsNoticed_data()
  {
    QTest::addColumn<write_kind>("kind");
    // Rows the file holds after the write when space is there.
    QTest::addColumn<qint64>("written");

    QTest::newRow("kernel command removal") << write_kind::kernel_command << qint64(0);
    QTest::newRow("broken URL") << write_kind::broken_url << qint64(1);
    QTest::newRow("visited URL") << write_kind::visited_url << qint64(1);
    QTest::newRow("parsed URL") << write_kind::parsed_url << qint64(1);
  }

  void writeFailsAndIsNoticed()
  {
    QFETCH(write_kind, kind);
    QFETCH(qint64, written);

    trawlmere_test_home home;
    trawlmere_common::createDatabases();
    trawlmere_common::registerRovingKernel(4711);
    const qint64 before = count(home, kind);

    QVERIFY(!trawlmere_common::isStorageFull());
    trawlmere_storage::setWritesFailForLackOfSpace(true);
    write(kind);
    QVERIFY(trawlmere_common::isStorageFull());
    // Reads still work; nothing was written, and the probe fails too.
    QCOMPARE(count(home, kind), before);
    QCOMPARE(trawlmere_common::kernelProcessId(), qint64(4711));
    QVERIFY(trawlmere_common::recheckStorageFull());

    // Space returns: the probe notices, leaves nothing behind, and the same
    // write now succeeds.
    trawlmere_storage::setWritesFailForLackOfSpace(false);
    QVERIFY(trawlmere_common::isStorageFull());
    QVERIFY(!trawlmere_common::recheckStorageFull());
    QVERIFY(!trawlmere_common::isStorageFull());
    write(kind);
    QCOMPARE(count(home, kind), written);

    for (const QString &file : trawlmere_test_home::databaseFiles()) {
      const Rows check =
          storage_test::select(home.filePath(file), QStringLiteral("PRAGMA integrity_check"));
      QCOMPARE(check, Rows({{QStringLiteral("ok")}}));
    }
    QCOMPARE(storage_test::select(home.filePath(trawlmere_names::VISITED_URLS_FILE),
                                  QStringLiteral("PRAGMA user_version")),
             Rows({{0}}));
  }

  // A crawler leaves a URL unvisited exactly when what it produced was lost
  // for lack of space; a write left out for another reason is not fetched
  // again, so it does not count.
  void lostWritesAreReported_data()
  {
    QTest::addColumn<outcome_kind>("kind");
    QTest::addColumn<qint64>("freeBytes");    // NO_SPACE_LIMIT: as much as needed
    QTest::addColumn<bool>("pastSizeLimit");  // the file has outgrown the size limit
    QTest::addColumn<bool>("reported");       // what the write returns
    QTest::addColumn<qint64>("rows");         // rows stored

    const qint64 none = 0;
    const qint64 plenty = trawlmere_storage::NO_SPACE_LIMIT;

    QTest::newRow("page, no room") << outcome_kind::page << none << false << false << qint64(0);
    QTest::newRow("links, no room") << outcome_kind::links << none << false << false << qint64(0);
    QTest::newRow("broken URL, no room")
        << outcome_kind::broken_url << none << false << false << qint64(0);
    QTest::newRow("mark, no room") << outcome_kind::mark << none << false << false << qint64(0);
    QTest::newRow("page, room for little more than itself")
        << outcome_kind::page << qint64(96 * 1024) << false << true << qint64(1);
    QTest::newRow("links, room") << outcome_kind::links << plenty << false << true << qint64(2);
    QTest::newRow("broken URL, room")
        << outcome_kind::broken_url << plenty << false << true << qint64(1);
    QTest::newRow("page past the size limit")
        << outcome_kind::page << plenty << true << true << qint64(0);
    QTest::newRow("links past the size limit")
        << outcome_kind::links << plenty << true << true << qint64(0);
    QTest::newRow("mark past the size limit")
        << outcome_kind::mark << plenty << true << true << qint64(0);
  }

  void lostWritesAreReported()
  {
    QFETCH(outcome_kind, kind);
    QFETCH(qint64, freeBytes);
    QFETCH(bool, pastSizeLimit);
    QFETCH(bool, reported);
    QFETCH(qint64, rows);

    trawlmere_test_home home;
    trawlmere_common::createDatabases();
    if (pastSizeLimit) {
      // A sparse file one byte past the limit; its rows cannot be counted.
      QFile file(home.filePath(kind == outcome_kind::page ? trawlmere_names::PARSED_URLS_FILE
                                                          : trawlmere_names::VISITED_URLS_FILE));
      QVERIFY(file.resize(trawlmere_names::DATABASE_SIZE_LIMIT + 1));
    }

    trawlmere_storage::setFreeSpaceForWrites(freeBytes);
    QCOMPARE(store(kind), reported);
    QCOMPARE(trawlmere_common::isStorageFull(), !reported);
    trawlmere_storage::setFreeSpaceForWrites(trawlmere_storage::NO_SPACE_LIMIT);
    if (!pastSizeLimit)
      QCOMPARE(count(home, kind), rows);
  }

  // Once a page could not be stored, writes that still fit do not end the
  // full state; only a probe that finds the room the page is estimated to
  // take does, at least that of a large ordinary page and at most the
  // probe's cap. The probe leaves nothing behind, whether it finds the room
  // or not, and the room it took is free again afterwards.
  void fullStateEndsWhenAPageFits_data()
  {
    QTest::addColumn<int>("pageBytes");
    QTest::addColumn<qint64>("freeBytes");  // after the page was lost
    QTest::addColumn<bool>("stillFull");
    QTest::addColumn<bool>("pageFits");  // the page is stored after the probe

    const qint64 cap = trawlmere_common::STORAGE_PROBE_MAX_BYTES;

    // The page would fit, but a disk with less free than the smallest probe
    // fills up again at once.
    QTest::newRow("40 KiB page, less free than the smallest probe")
        << 40 * 1024 << qint64(200 * 1024) << true << true;
    QTest::newRow("40 KiB page, room for the smallest probe")
        << 40 * 1024 << qint64(320 * 1024) << false << true;
    QTest::newRow("1 MiB page, less free than the page")
        << 1024 * 1024 << qint64(640 * 1024) << true << false;
    QTest::newRow("1 MiB page, room for the page")
        << 1024 * 1024 << qint64(1280 * 1024) << false << true;
    // The probe's time is bounded: past the cap the writes themselves tell.
    QTest::newRow("page larger than the probe's cap, room for the cap")
        << int(cap + 1) << cap + 16 * 1024 << false << false;
  }

  void fullStateEndsWhenAPageFits()
  {
    QFETCH(int, pageBytes);
    QFETCH(qint64, freeBytes);
    QFETCH(bool, stillFull);
    QFETCH(bool, pageFits);

    trawlmere_test_home home;
    trawlmere_common::createDatabases();
    const QByteArray page(pageBytes, 'p');
    const file_state before = parsedFileState(home);
    const QStringList files = QDir(home.path()).entryList(QDir::Files);

    trawlmere_storage::setFreeSpaceForWrites(32 * 1024);
    QVERIFY(!trawlmere_common::saveParsedUrl(page, QString(), QString(), PAGE));
    QVERIFY(trawlmere_common::isStorageFull());
    QCOMPARE(parsedFileState(home), before);
    // A mark still fits; the state goes on.
    QVERIFY(trawlmere_common::saveVisitedUrl(PAGE, true));
    QCOMPARE(count(home, write_kind::visited_url), qint64(1));
    QVERIFY(trawlmere_common::isStorageFull());

    // What the kernel asks for a page that it keeps.
    const qint64 probe =
        trawlmere_common::roomToStore(pageBytes + PAGE.toEncoded().size()).lasting +
        trawlmere_common::STORAGE_PROBE_MARGIN_BYTES;

    trawlmere_storage::setFreeSpaceForWrites(freeBytes);
    QCOMPARE(trawlmere_common::recheckStorageFull(probe), stillFull);
    QCOMPARE(trawlmere_common::isStorageFull(), stillFull);
    QCOMPARE(parsedFileState(home), before);
    QCOMPARE(QDir(home.path()).entryList(QDir::Files), files);

    QCOMPARE(trawlmere_common::saveParsedUrl(page, QString(), QString(), PAGE), pageFits);
    QCOMPARE(count(home, write_kind::parsed_url), qint64(pageFits ? 1 : 0));
  }

  // The probe writes into a file of its own: free pages inside the database
  // files do not count as room on the disk, and a lock that another
  // connection holds on them neither holds the probe up nor changes its
  // answer (a reader's lock used to keep the probe's bytes in memory, so that
  // it found room that was not there, after waiting out the busy timeout).
  void probeMeasuresTheDiskAlone_data()
  {
    QTest::addColumn<bool>("freePages");  // 1 MiB of them in the parsed URL file
    QTest::addColumn<QString>("begin");   // another connection's transaction on it
    QTest::addColumn<qint64>("freeBytes");
    QTest::addColumn<bool>("stillFull");

    const qint64 little = 64 * 1024;
    const qint64 room = trawlmere_common::STORAGE_PROBE_MIN_BYTES + 64 * 1024;

    QTest::newRow("free pages, too little room on the disk") << true << QString() << little << true;
    QTest::newRow("a reader, too little room") << false << "BEGIN" << little << true;
    QTest::newRow("a reader, room") << false << "BEGIN" << room << false;
    QTest::newRow("a writer, too little room") << false << "BEGIN EXCLUSIVE" << little << true;
    QTest::newRow("a writer, room") << false << "BEGIN EXCLUSIVE" << room << false;
  }

  void probeMeasuresTheDiskAlone()
  {
    QFETCH(bool, freePages);
    QFETCH(QString, begin);
    QFETCH(qint64, freeBytes);
    QFETCH(bool, stillFull);

    trawlmere_test_home home;
    trawlmere_common::createDatabases();
    QVERIFY(trawlmere_common::saveParsedUrl("<title>t</title>", QString(), QString(), PAGE));
    if (freePages) {
      QVERIFY(trawlmere_common::saveParsedUrl(QByteArray(1024 * 1024, 'r'), QString(), QString(),
                                              PARENT));
      trawlmere_common::removeParsedUrls({PARENT.toString()});
      QCOMPARE(count(home, write_kind::parsed_url), qint64(1));
    }
    trawlmere_storage::setWritesFailForLackOfSpace(true);
    QVERIFY(!trawlmere_common::saveBrokenUrl(QStringLiteral("Not Found"), PAGE, PARENT));
    trawlmere_storage::setFreeSpaceForWrites(freeBytes);

    const bool opened = trawlmere_test_sql::onDatabase(
        home.filePath(trawlmere_names::PARSED_URLS_FILE), [&](QSqlDatabase &db) {
          QSqlQuery query(db);
          if (!begin.isEmpty()) {
            QVERIFY(query.exec(begin));
            QVERIFY(query.exec(QStringLiteral("SELECT url FROM trawlmere_parsed_urls")));
            QVERIFY(query.next());
          }

          QElapsedTimer elapsed;
          elapsed.start();
          QCOMPARE(trawlmere_common::recheckStorageFull(), stillFull);
          // Far below the driver's busy timeout of 5 s.
          QVERIFY2(elapsed.elapsed() < 1000, qPrintable(QString::number(elapsed.elapsed())));
          query.finish();
          if (!begin.isEmpty())
            query.exec(QStringLiteral("ROLLBACK"));
        });
    QVERIFY(opened);
  }

  // Something else under the probe's file name is not lack of space: the
  // probe measures the room beside it, in a file it creates itself, and
  // leaves it exactly as it was (neither writes into what a link leads to nor
  // removes the name).
  void probeLeavesWhatHasItsNameAlone_data()
  {
    QTest::addColumn<obstacle_kind>("obstacle");
    QTest::addColumn<qint64>("freeBytes");
    QTest::addColumn<bool>("stillFull");

    const qint64 room = trawlmere_storage::NO_SPACE_LIMIT;

    QTest::newRow("hard link to a database")
        << obstacle_kind::hard_link_to_database << room << false;
    QTest::newRow("hard link to a database, too little room")
        << obstacle_kind::hard_link_to_database << qint64(64 * 1024) << true;
    QTest::newRow("directory") << obstacle_kind::directory << room << false;
    QTest::newRow("dangling symbolic link") << obstacle_kind::dangling_link << room << false;
    QTest::newRow("symbolic link to a file elsewhere")
        << obstacle_kind::link_elsewhere << room << false;
    QTest::newRow("file left behind") << obstacle_kind::file << room << false;
  }

  void probeLeavesWhatHasItsNameAlone()
  {
    QFETCH(obstacle_kind, obstacle);
    QFETCH(qint64, freeBytes);
    QFETCH(bool, stillFull);

    trawlmere_test_home home;
    const QTemporaryDir elsewhere;
    trawlmere_common::createDatabases();
    QVERIFY(trawlmere_common::saveParsedUrl("<title>t</title>", QString(), QString(), PAGE));

    const QString database = home.filePath(trawlmere_names::PARSED_URLS_FILE);
    const QString name = home.filePath(trawlmere_names::SPACE_PROBE_FILE);
    const QString outside = QDir(elsewhere.path()).filePath(QStringLiteral("file"));
    // The file that the thing in the way leads to, if any.
    QString reached;

    switch (obstacle) {
      case obstacle_kind::hard_link_to_database:
        QCOMPARE(
            ::link(QFile::encodeName(database).constData(), QFile::encodeName(name).constData()),
            0);
        reached = database;
        break;
      case obstacle_kind::directory:
        QVERIFY(QDir(home.path()).mkpath(QDir(name).filePath(QStringLiteral("inside"))));
        break;
      case obstacle_kind::dangling_link:
        QVERIFY(QFile::link(outside, name));
        break;
      case obstacle_kind::link_elsewhere:
        QVERIFY(writeFile(outside, "kept as it is"));
        QVERIFY(QFile::link(outside, name));
        reached = outside;
        break;
      case obstacle_kind::file:
        QVERIFY(writeFile(name, "left behind"));
        break;
    }

    trawlmere_storage::setWritesFailForLackOfSpace(true);
    QVERIFY(!trawlmere_common::saveBrokenUrl(QStringLiteral("Not Found"), PAGE, PARENT));
    QVERIFY(trawlmere_common::isStorageFull());
    trawlmere_storage::setFreeSpaceForWrites(freeBytes);

    const QByteArray before = snapshot(name);
    const QByteArray reachedBefore = snapshot(reached);
    const QStringList entries = entriesOf(home.path());

    QCOMPARE(trawlmere_common::recheckStorageFull(), stillFull);
    QCOMPARE(trawlmere_common::isStorageFull(), stillFull);
    QCOMPARE(snapshot(name), before);
    QCOMPARE(snapshot(reached), reachedBefore);
    QCOMPARE(entriesOf(home.path()), entries);

    trawlmere_storage::setFreeSpaceForWrites(trawlmere_storage::NO_SPACE_LIMIT);
    QCOMPARE(storage_test::select(database, QStringLiteral("PRAGMA integrity_check")),
             Rows({{QStringLiteral("ok")}}));
    QCOMPARE(count(home, write_kind::parsed_url), qint64(1));
  }

  // SQLite reports only a write that fails with ENOSPC as "database or disk
  // is full". The platform's own system calls are replaced beneath it, so
  // that the real SQLite code meets an exhausted quota on every write, or a
  // file system where no file can be created (its journal included).
  void otherFailuresForLackOfSpace_data()
  {
    QTest::addColumn<QString>("call");  // open or write
    QTest::addColumn<int>("error");

    QTest::newRow("write over the quota") << "write" << EDQUOT;
    QTest::newRow("journal not created, over the quota") << "open" << EDQUOT;
    QTest::newRow("journal not created, no space") << "open" << ENOSPC;
  }

  void otherFailuresForLackOfSpace()
  {
    QFETCH(QString, call);
    QFETCH(int, error);

    trawlmere_test_home home;
    trawlmere_common::createDatabases();

    {
      const failing_system_calls failing(call, error);

      QVERIFY(!trawlmere_common::saveParsedUrl("<title>t</title>", QString(), QString(), PAGE));
      QVERIFY(trawlmere_common::isStorageFull());
      QVERIFY(!trawlmere_common::saveBrokenUrl(QStringLiteral("Not Found"), PAGE, PARENT));
      // The probe meets the same failure.
      QVERIFY(trawlmere_common::recheckStorageFull());
    }

    QCOMPARE(count(home, write_kind::parsed_url), qint64(0));
    QCOMPARE(count(home, write_kind::broken_url), qint64(0));
    QVERIFY(!trawlmere_common::recheckStorageFull());
    QVERIFY(trawlmere_common::saveParsedUrl("<title>t</title>", QString(), QString(), PAGE));
    QCOMPARE(count(home, write_kind::parsed_url), qint64(1));
  }

  // Deactivate needs to know that the row is still there, and why.
  void kernelCommandRemovalReportsFailure()
  {
    trawlmere_test_home home;
    trawlmere_common::createDatabases();
    trawlmere_common::registerRovingKernel(4711);

    QString error;

    trawlmere_storage::setWritesFailForLackOfSpace(true);
    QVERIFY(!trawlmere_common::removeKernelCommand(0, &error));
    QVERIFY2(error.contains(QStringLiteral("database or disk is full")), qPrintable(error));
    QVERIFY(!trawlmere_common::removeKernelCommand(4711, &error));

    trawlmere_storage::setWritesFailForLackOfSpace(false);
    QVERIFY(trawlmere_common::removeKernelCommand(4711, &error));
    QVERIFY(error.isEmpty());
    QCOMPARE(trawlmere_common::kernelProcessId(), qint64(0));
  }
};

QTEST_GUILESS_MAIN(test_trawlmere_common_space)
#include "test_trawlmere_common_space.moc"
