/*
 * Drives the real kernel program through start-up and stop. With any row already in the command
 * table, it exits with code 1 and touches nothing else. Otherwise it registers a rove row under
 * its own pid, creates six database files that each hold their table, and exits with code 0 at the
 * tick after its row is deleted. Further tests cover a missing home directory and two kernels that
 * both registered. Each test uses temporary directories and reads the files directly through
 * kernel_command_table and trawlmere_test_sql.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "kernel_command_table.h"
#include "kernel_process.h"
#include "trawlmere_names.h"
#include "trawlmere_test_sql.h"

using kernel_command_table::Row;

// Start-up, registration and stopping of the real kernel program.
class test_kernel_process_start : public QObject
{
  Q_OBJECT

 private:
  static QStringList entries(const QString &path)
  {
    // Hidden entries are listed too, sorted by name, so any file the kernel left behind shows up
    // in the comparison.
    return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
  }

  static bool hasTable(const QString &file, const QString &table)
  {
    // Asks the file's sqlite_master for a table of that name; a non-empty result means the table
    // exists.
    return !trawlmere_test_sql::select(
                file,
                QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?"),
                {table})
                .isEmpty();
  }

 private slots:
  void refusesWhileRowPresent_data()
  {
    QTest::addColumn<QString>("command");
    QTest::newRow("rove row of another process") << QStringLiteral("rove");
    QTest::newRow("terminate row") << QStringLiteral("terminate");
  }

  void refusesWhileRowPresent()
  {
    QFETCH(QString, command);
    QTemporaryDir home;
    // The stored row is compared again at the end to show that the kernel left it untouched.
    const QVector<Row> stored{Row(command, 4194301)};

    QVERIFY(kernel_command_table::create(home.path(), stored));

    QProcess kernel;
    startKernel(kernel, home.path());
    QVERIFY(kernel.waitForFinished(10000));
    QCOMPARE(kernel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(kernel.exitCode(), 1);
    // The refusing kernel creates no other file in the home.
    QCOMPARE(entries(home.path()), QStringList{trawlmere_names::KERNEL_COMMAND_FILE});
    QCOMPARE(kernel_command_table::rows(home.path()), stored);
  }

  // Also shows that the kernel runs without any display or with one that is
  // gone, and without a credential store that answers.
  void registersAndStopsWhenRowsDeleted_data()
  {
    QTest::addColumn<QString>("bus");
    QTest::addColumn<QString>("display");

    QTest::newRow("session bus of the test") << QStringLiteral("inherited") << QString();
    QTest::newRow("no session bus") << QStringLiteral("none") << QString();
    QTest::newRow("session bus that never answers") << QStringLiteral("silent") << QString();
    QTest::newRow("X display that is gone")
        << QStringLiteral("inherited") << QStringLiteral(":9717");
  }

  void registersAndStopsWhenRowsDeleted()
  {
    QFETCH(QString, bus);
    QFETCH(QString, display);
    QTemporaryDir home;
    QTemporaryDir runtime;
    QLocalServer silentBus;
    QProcessEnvironment environment = kernelEnvironment(home.path());
    QProcess kernel;

    if (bus == QLatin1String("none")) {
      environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
      // Without a bus address, the runtime directory is an empty temporary one.
      environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    } else if (bus == QLatin1String("silent")) {
      QVERIFY(silentBus.listen(runtime.filePath(QStringLiteral("bus"))));
      environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                         QStringLiteral("unix:path=") + silentBus.fullServerName());
    }
    // A display name is set only in the row that asks for one.
    if (!display.isEmpty())
      environment.insert(QStringLiteral("DISPLAY"), display);
    startKernel(kernel, environment);
    QVERIFY(kernel.waitForStarted(5000));

    const Row own(QStringLiteral("rove"), kernel.processId());
    QTRY_COMPARE_WITH_TIMEOUT(kernel_command_table::rows(home.path()), QVector<Row>{own}, 10000);

    // Each database file is named after its table, with the suffix .db.
    const QStringList files{
        QStringLiteral("trawlmere_broken_urls"),    QStringLiteral("trawlmere_export_definition"),
        QStringLiteral("trawlmere_kernel_command"), QStringLiteral("trawlmere_parsed_urls"),
        QStringLiteral("trawlmere_search_urls"),    QStringLiteral("trawlmere_visited_urls")};
    for (const QString &table : files)
      QVERIFY2(hasTable(home.filePath(table + QStringLiteral(".db")), table), qPrintable(table));
    QCOMPARE(kernel.state(), QProcess::Running);

    QElapsedTimer elapsed;
    // Deleting every row, including the kernel's own, must end the kernel at the next control
    // tick.
    QVERIFY(kernel_command_table::clear(home.path()));
    elapsed.start();
    // The timer starts right after the delete, so the measured time is the wait for the kernel's
    // tick and exit.
    QVERIFY(kernel.waitForFinished(6000));
    QCOMPARE(kernel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(kernel.exitCode(), 0);
    // One control tick, plus slack for a loaded machine.
    QVERIFY2(elapsed.elapsed() < 2500 + 1500, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(kernel_command_table::rows(home.path()), QVector<Row>());
  }

  // With TRAWLMERE_HOME unset the home directory is ".trawlmere" in the
  // working directory, which does not exist here.
  void missingHomeStopsAtFirstTick()
  {
    QTemporaryDir cwd;
    QProcess kernel;
    QElapsedTimer elapsed;

    elapsed.start();
    // An empty home removes TRAWLMERE_HOME, and the working directory is an empty temporary one.
    startKernel(kernel, kernelEnvironment(QString()), cwd.path());
    QVERIFY(kernel.waitForFinished(8000));
    QCOMPARE(kernel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(kernel.exitCode(), 0);
    // At least 2000 ms shows the kernel waited for its first tick, and the empty listing shows it
    // created no home directory.
    QVERIFY2(elapsed.elapsed() >= 2000, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(entries(cwd.path()), QStringList());
  }

  // Two kernels that both passed the start check: the later registration
  // replaced the earlier row. The earlier kernel empties the table at its
  // tick, the later one then finds its row gone; both end.
  void twoRegisteredKernelsBothEnd()
  {
    QTemporaryDir home;
    QProcess first;
    QProcess second;

    startKernel(first, home.path());
    QVERIFY(first.waitForStarted(5000));
    // Waits until the first kernel has registered.
    QTRY_COMPARE_WITH_TIMEOUT(kernel_command_table::rows(home.path()).size(), 1, 10000);

    // Empty the table as the second registration's trigger would, then let
    // the second kernel pass its check and register.
    QVERIFY(kernel_command_table::clear(home.path()));
    startKernel(second, home.path());
    QVERIFY(second.waitForStarted(5000));
    const QVector<Row> secondOnly{Row(QStringLiteral("rove"), second.processId())};
    // Only the second kernel's row remains.
    QTRY_COMPARE_WITH_TIMEOUT(kernel_command_table::rows(home.path()), secondOnly, 5000);

    // Each wait allows 8000 ms, since the second kernel ends only after the first has emptied the
    // table.
    QVERIFY(first.waitForFinished(8000));
    QVERIFY(second.waitForFinished(8000));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    // Both kernels exit with code 0, and the table ends empty.
    QCOMPARE(kernel_command_table::rows(home.path()), QVector<Row>());
  }
};

QTEST_GUILESS_MAIN(test_kernel_process_start)
#include "test_kernel_process_start.moc"
