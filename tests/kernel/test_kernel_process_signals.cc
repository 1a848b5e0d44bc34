/*
 * Runs the real kernel program in a temporary home and waits until it has registered its rove row.
 * It then sends signals with kill and checks that the kernel exits normally with the signal number
 * as its exit code. SIGTERM and SIGINT remove its row, while SIGSEGV and SIGABRT leave it. A
 * second test sends the signal while the kernel is still held in its constructor.
 */
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QVector>
#include <QtTest>

#include <signal.h>

#include "kernel_command_table.h"
#include "kernel_process.h"

using kernel_command_table::Row;

// The real kernel program ending on signals sent from outside.
class test_kernel_process_signals : public QObject
{
  Q_OBJECT

 private slots:
  void endsWithSignalNumber_data()
  {
    QTest::addColumn<QVector<int>>("sequence");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("rowStays");

    QTest::newRow("SIGTERM") << QVector<int>{SIGTERM} << int(SIGTERM) << false;
    QTest::newRow("SIGINT") << QVector<int>{SIGINT} << int(SIGINT) << false;
    // The second SIGTERM arrives while the first is being handled and must not change the exit
    // code.
    QTest::newRow("second SIGTERM right after")
        << QVector<int>{SIGTERM, SIGTERM} << int(SIGTERM) << false;
    QTest::newRow("SIGSEGV") << QVector<int>{SIGSEGV} << int(SIGSEGV) << true;
    QTest::newRow("SIGABRT") << QVector<int>{SIGABRT} << int(SIGABRT) << true;
  }

  void endsWithSignalNumber()
  {
    QFETCH(QVector<int>, sequence);
    QFETCH(int, exitCode);
    QFETCH(bool, rowStays);
    QTemporaryDir home;
    QProcess kernel;

    startKernel(kernel, home.path());
    QVERIFY(kernel.waitForStarted(5000));

    const QVector<Row> own{Row(QStringLiteral("rove"), kernel.processId())};
    // The row shows that the kernel has passed its start check before any signal is sent; up to
    // 10000 ms are allowed for a slow start.
    QTRY_COMPARE_WITH_TIMEOUT(kernel_command_table::rows(home.path()), own, 10000);

    for (const int signum : sequence)
      ::kill(static_cast<pid_t>(kernel.processId()), signum);

    QVERIFY(kernel.waitForFinished(5000));
    QCOMPARE(kernel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(kernel.exitCode(), exitCode);
    QCOMPARE(kernel_command_table::rows(home.path()), rowStays ? own : QVector<Row>());
  }

  // A session bus that never answers holds the kernel in its constructor
  // (reading the proxy password) for a while, before the event loop runs.
  // The start check has created the command database by then.
  void stopsOnSignalDuringStartUp()
  {
    QTemporaryDir home;
    QTemporaryDir runtime;
    // The session bus address points at this socket, which accepts connections but never replies.
    QLocalServer silentBus;
    QVERIFY(silentBus.listen(runtime.filePath(QStringLiteral("bus"))));
    QProcessEnvironment environment = kernelEnvironment(home.path());
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + silentBus.fullServerName());
    QProcess kernel;

    startKernel(kernel, environment);
    QVERIFY(kernel.waitForStarted(5000));
    // Only the file's existence is awaited, not a rove row, so SIGTERM arrives during start-up.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(kernel_command_table::path(home.path())), 5000);
    ::kill(static_cast<pid_t>(kernel.processId()), SIGTERM);

    QVERIFY(kernel.waitForFinished(5000));
    QCOMPARE(kernel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(kernel.exitCode(), int(SIGTERM));
    // Even a stop during start-up leaves no row behind.
    QCOMPARE(kernel_command_table::rows(home.path()), QVector<Row>());
  }
};

QTEST_GUILESS_MAIN(test_kernel_process_signals)
#include "test_kernel_process_signals.moc"
