#include <QtTest>

#include "storage_test_support.h"
#include "trawlmere_common.h"
#include "trawlmere_common_internal.h"
#include "trawlmere_names.h"
#include "trawlmere_test_home.h"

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

}  // namespace

Q_DECLARE_METATYPE(write_kind)

// Writes that fail for lack of space, injected through the storage layer's
// switch: what fails, what is reported, and how it is noticed and cleared.
class test_trawlmere_common_space : public QObject
{
  Q_OBJECT

 private slots:
  void cleanup() { trawlmere_storage::setWritesFailForLackOfSpace(false); }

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
