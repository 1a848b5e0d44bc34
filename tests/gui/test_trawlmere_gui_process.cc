/*
 * Runs the GUI against real processes. One test drives the window to start the real kernel binary,
 * checks that the kernel keeps running after the window closes, and stops it from a second window.
 * The other test launches the GUI program itself and checks the home directory, databases and
 * settings file that it sets up. Each test gets a fresh home from init, and cleanup removes it. As
 * soon as the kernel's process identifier is known, kernel_guard records it, so a kernel left
 * running by a failing check is killed when the test function returns.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <csignal>
#include <memory>

#include <sys/types.h>

#include "trawlmere_common.h"
#include "trawlmere_gui.h"
#include "trawlmere_names.h"
#include "trawlmere_test_home.h"
#include "trawlmere_test_process.h"
#include "trawlmere_test_window.h"

namespace {

// Reads the Linux /proc command line of pid. A pid with no such entry, such as one that has
// exited, reads as not a kernel, so a reused process identifier is not taken for the kernel.
bool isKernel(qint64 pid)
{
  QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));

  return cmdline.open(QIODevice::ReadOnly) &&
         cmdline.readAll().contains(trawlmere_names::KERNEL_PROGRAM.latin1());
}

// True only when every database file the test home lists exists under home; an empty list yields
// true.
bool databasesExist(const QString &home)
{
  for (const QString &name : trawlmere_test_home::databaseFiles())
    if (!QFileInfo::exists(home + QLatin1Char('/') + name))
      return false;
  return true;
}

// Ends a kernel that a failed test left behind.
struct kernel_guard
{
  // Zero until the test learns the kernel's identifier. The destructor checks both that the
  // process runs and that it is still the kernel before sending SIGKILL.
  qint64 pid = 0;

  ~kernel_guard()
  {
    if (trawlmere_test_is_running(pid) && isKernel(pid))
      ::kill(pid_t(pid), SIGKILL);
  }
};

}  // namespace

class test_trawlmere_gui_process : public QObject
{
  Q_OBJECT

 private:
  std::unique_ptr<trawlmere_test_home> m_home;

  static QPushButton *activate(const trawlmere_test_gui_ptr &gui)
  {
    return trawlmere_test_main_child<QPushButton>(gui.get(), QStringLiteral("activate_kernel"));
  }
  static QPushButton *deactivate(const trawlmere_test_gui_ptr &gui)
  {
    return trawlmere_test_main_child<QPushButton>(gui.get(), QStringLiteral("deactivate_kernel"));
  }
  static QLineEdit *kernelPath(const trawlmere_test_gui_ptr &gui)
  {
    return trawlmere_test_main_child<QLineEdit>(gui.get(), QStringLiteral("kernel_path"));
  }
  static QLineEdit *kernelPid(const trawlmere_test_gui_ptr &gui)
  {
    return trawlmere_test_main_child<QLineEdit>(gui.get(), QStringLiteral("kernel_pid"));
  }
  // The kernel tool button of the status bar.
  static QToolButton *toolButton(const trawlmere_test_gui_ptr &gui)
  {
    return trawlmere_test_child<QToolButton>(gui.get(), QStringLiteral("kernel"));
  }

 private slots:
  // Resources, names and settings store are set by init for each test.
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void init()
  {
    m_home.reset(new trawlmere_test_home());
    QVERIFY(m_home->isValid());
    trawlmere_test_prepare_application(m_home->path());
  }

  void cleanup() { m_home.reset(); }

  // The window starts the real kernel from the stored path; the kernel
  // outlives the window; a second window stops it.
  void activateOutliveAndDeactivate()
  {
    const QString kernel = QStringLiteral(TRAWLMERE_KERNEL_PATH);
    // Declared before both windows, so it is destroyed last and kills the kernel after any early
    // return from a failed check.
    kernel_guard guard;

    // The path must be stored before the window is made, because the window is expected to show it
    // in kernel_path.
    QSettings().setValue(trawlmere_names::KERNEL_PATH_KEY, kernel);

    {
      auto first = trawlmere_test_make_gui();

      QCOMPARE(kernelPath(first)->text(), kernel);
      QTest::mouseClick(activate(first), Qt::LeftButton);
      // The kernel's identifier is registered once it has started; up to 15 seconds are allowed
      // for it to appear.
      QTRY_VERIFY_WITH_TIMEOUT(trawlmere_common::kernelProcessId() > 0, 15000);
      guard.pid = trawlmere_common::kernelProcessId();
      QVERIFY(isKernel(guard.pid));
      QTRY_COMPARE_WITH_TIMEOUT(kernelPid(first)->text(), QString::number(guard.pid), 10000);
      QTRY_VERIFY_WITH_TIMEOUT(toolButton(first)->toolTip().contains(QString::number(guard.pid)),
                               10000);
      // Closing the window must not end the kernel. The application does not quit, because
      // initTestCase turned off quitting on the last window.
      QVERIFY(first->close());
    }

    // Longer than one control tick of the kernel.
    QTest::qWait(3500);
    QVERIFY(trawlmere_test_is_running(guard.pid));
    // The identifier stays registered after the window has gone.
    QCOMPARE(trawlmere_common::kernelProcessId(), guard.pid);

    auto second = trawlmere_test_make_gui();

    QTest::mouseClick(deactivate(second), Qt::LeftButton);
    // Deactivation clears the registered identifier at once, while the process itself may take
    // longer to exit.
    QCOMPARE(trawlmere_common::kernelProcessId(), qint64(0));
    QTRY_VERIFY_WITH_TIMEOUT(!trawlmere_test_is_running(guard.pid), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(kernelPid(second)->text(), QStringLiteral("0"), 10000);
  }

  void realProgramStarts_data()
  {
    QTest::addColumn<bool>("homeVariable");

    QTest::newRow("no home directory yet") << false;
    QTest::newRow("home directory with settings") << true;
  }

  // The real program: it creates its home directory and databases and uses
  // the settings file inside the home directory.
  void realProgramStarts()
  {
    QFETCH(bool, homeVariable);

    QTemporaryDir workingDirectory;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString home;

    QVERIFY(workingDirectory.isValid());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Before the program starts, an obsolete key and an icon set are written to the settings
    // store, so the test can see the program drop the first and keep the second.
    if (homeVariable) {
      home = m_home->path();
      QSettings ini;

      ini.setValue(trawlmere_names::OBSOLETE_LOAD_INTERVAL_KEY, 5);
      ini.setValue(trawlmere_names::ICON_SET_KEY, QStringLiteral("vibrancy"));
    } else {
      // Without TRAWLMERE_HOME, the test expects the program to create .trawlmere in its working
      // directory.
      home = workingDirectory.filePath(QStringLiteral(".trawlmere"));
      environment.remove(QStringLiteral("TRAWLMERE_HOME"));
    }

    QProcess gui;

    gui.setProcessEnvironment(environment);
    gui.setWorkingDirectory(workingDirectory.path());
    gui.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    gui.start(QStringLiteral(TRAWLMERE_GUI_PATH), QStringList());
    QVERIFY(gui.waitForStarted(10000));

    QTRY_VERIFY_WITH_TIMEOUT(databasesExist(home), 15000);
    if (homeVariable) {
      QTRY_VERIFY_WITH_TIMEOUT(!QSettings(m_home->settingsPath(), QSettings::IniFormat)
                                    .contains(trawlmere_names::OBSOLETE_LOAD_INTERVAL_KEY),
                               10000);
      QCOMPARE(QSettings(m_home->settingsPath(), QSettings::IniFormat)
                   .value(trawlmere_names::ICON_SET_KEY)
                   .toString(),
               QStringLiteral("vibrancy"));
    }
    // A short wait shows the program did not exit straight after setting up.
    QTest::qWait(500);
    QCOMPARE(gui.state(), QProcess::Running);

    // terminate asks the program to close; kill follows only if it has not ended within 10
    // seconds.
    gui.terminate();
    if (!gui.waitForFinished(10000)) {
      gui.kill();
      gui.waitForFinished(5000);
    }
  }
};

QTEST_MAIN(test_trawlmere_gui_process)
#include "test_trawlmere_gui_process.moc"
