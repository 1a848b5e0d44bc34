#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QSettings>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

#include <csignal>
#include <memory>

#include <sys/types.h>
#include <unistd.h>

#include "trawlmere_common.h"
#include "trawlmere_gui.h"
#include "trawlmere_names.h"
#include "trawlmere_test_home.h"
#include "trawlmere_test_http_server.h"
#include "trawlmere_test_process.h"
#include "trawlmere_test_window.h"

namespace {

bool isKernel(qint64 pid)
{
  return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() ==
         QFileInfo(QStringLiteral(TRAWLMERE_KERNEL_PATH)).canonicalFilePath();
}

// Kernels the test caused to start; every one still running is killed when
// the test ends, whichever way it ends.
class kernel_guard
{
 public:
  QList<qint64> pids;
  QString startLog;

  ~kernel_guard()
  {
    QList<qint64> all = pids;

    all << loggedPids();

    for (qint64 pid : all)
      if (trawlmere_test_is_running(pid) && isKernel(pid))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
  }

  QList<qint64> loggedPids() const
  {
    QList<qint64> list;
    QFile file(startLog);

    if (!startLog.isEmpty() && file.open(QIODevice::ReadOnly))
      for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
          list << line.trimmed().toLongLong();

    return list;
  }
};

}  // namespace

// The window in this process, the real kernel as its detached child.
class test_trawlmere_gui_with_kernel : public QObject
{
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void monitorStartsKernel();
  void crawlFromTheWindow();

 private:
  qint64 shownPid() const { return m_gui->m_ui.kernel_pid->text().toLongLong(); }
  void makeWindow(int tickMs);

  std::unique_ptr<trawlmere_test_home> m_home;
  trawlmere_test_gui_ptr m_gui;
};

void test_trawlmere_gui_with_kernel::init()
{
  m_home = std::make_unique<trawlmere_test_home>();
  QVERIFY(m_home->isValid());
  trawlmere_test_prepare_application(m_home->path());
}

void test_trawlmere_gui_with_kernel::cleanup()
{
  m_gui.reset();
  m_home.reset();
}

void test_trawlmere_gui_with_kernel::makeWindow(int tickMs)
{
  m_gui = trawlmere_test_make_gui();

  // Faster statistics and highlight ticks; the kernel keeps its own.
  m_gui->m_kernelDatabaseTimer.setInterval(tickMs);
  m_gui->m_highlightTimer.setInterval(tickMs);
}

void test_trawlmere_gui_with_kernel::monitorStartsKernel()
{
  kernel_guard guard;

  // The kernel path names a script that logs each start and then becomes
  // the kernel, so every start is counted and has the kernel's pid.
  guard.startLog = m_home->filePath(QStringLiteral("starts.log"));

  const QString script = m_home->filePath(QStringLiteral("kernel start.sh"));
  {
    QFile file(script);

    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\necho $$ >> '" + guard.startLog.toUtf8() + "'\nexec '" +
               QByteArray(TRAWLMERE_KERNEL_PATH) + "'\n");
    file.close();
    QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
  }

  {
    QSettings settings;

    settings.setValue(trawlmere_names::KERNEL_PATH_KEY, script);
    settings.setValue(trawlmere_names::MONITOR_KERNEL_KEY, true);
  }

  makeWindow(500);
  QVERIFY(m_gui->m_ui.monitor_kernel->isChecked());

  // The first record starts the kernel; a later one shows its pid.
  QTRY_VERIFY_WITH_TIMEOUT(!guard.loggedPids().isEmpty(), 15000);

  const qint64 first = guard.loggedPids().first();

  QTRY_COMPARE_WITH_TIMEOUT(shownPid(), first, 15000);
  QTRY_VERIFY_WITH_TIMEOUT(m_gui->m_statusBarUi.kernel->toolTip().contains(
                               QStringLiteral("The trawlmere kernel is online.")),
                           5000);

  // Every record starts one more kernel, which ends at once; the first
  // keeps running and stays shown.
  QTRY_VERIFY_WITH_TIMEOUT(guard.loggedPids().size() >= 4, 15000);

  const QList<qint64> started = guard.loggedPids();

  for (int i = 1; i < started.size(); i++)
    QTRY_VERIFY_WITH_TIMEOUT(!trawlmere_test_is_running(started.at(i)), 10000);

  QVERIFY(trawlmere_test_is_running(first));
  QCOMPARE(trawlmere_common::kernelProcessId(), first);
  QCOMPARE(shownPid(), first);

  // Deactivate: the monitor box goes off and the kernel ends.
  m_gui->slotDeactivateKernel();
  QVERIFY(!m_gui->m_ui.monitor_kernel->isChecked());
  QTRY_VERIFY_WITH_TIMEOUT(!trawlmere_test_is_running(first), 15000);
  QTRY_COMPARE_WITH_TIMEOUT(shownPid(), qint64(0), 5000);
}

void test_trawlmere_gui_with_kernel::crawlFromTheWindow()
{
  kernel_guard guard;
  trawlmere_test_http_server server;

  QVERIFY(server.start());
  server.setSite({{QStringLiteral("/"), {QStringLiteral("/a"), QStringLiteral("/b")}},
                  {QStringLiteral("/a"), {QStringLiteral("/"), QStringLiteral("/b")}},
                  {QStringLiteral("/b"), {QStringLiteral("/a")}}});

  makeWindow(500);

  // The user enters the kernel path and adds the site's address.
  m_gui->m_ui.kernel_path->setText(QStringLiteral(TRAWLMERE_KERNEL_PATH));
  QTest::keyClick(m_gui->m_ui.kernel_path, Qt::Key_Return);

  auto seen = trawlmere_test_answer<QInputDialog>([&server](QInputDialog *dialog) {
    dialog->setTextValue(server.url().toString());
    dialog->accept();
  });

  QTest::mouseClick(m_gui->m_ui.add_search_url, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(*seen, 5000);
  QTRY_COMPARE_WITH_TIMEOUT(m_gui->m_ui.search_urls->rowCount(), 1, 5000);
  QCOMPARE(m_gui->m_ui.search_urls->item(0, 4)->text(), server.url().toString());

  // Activate: the kernel registers and the window shows it.
  QTest::mouseClick(m_gui->m_ui.activate_kernel, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(shownPid() > 0, 15000);

  const qint64 kernel = shownPid();

  guard.pids << kernel;
  QVERIFY(isKernel(kernel));

  // Every page of the site is parsed, and the crawler keeps asking.
  QTRY_COMPARE_WITH_TIMEOUT(trawlmere_common::parsedUrlsCount(), qint64(3), 30000);

  const int requestsBefore = server.requests().size();

  QTRY_VERIFY_WITH_TIMEOUT(server.requests().size() > requestsBefore, 10000);

  // Pause the row: from the kernel's next roving tick on, nothing more is
  // requested.
  auto paused = qobject_cast<QCheckBox *>(m_gui->m_ui.search_urls->cellWidget(0, 1));

  QVERIFY(paused);
  paused->click();
  QTest::qWait(5000);

  const int requestsPaused = server.requests().size();

  QTest::qWait(3000);
  QCOMPARE(server.requests().size(), requestsPaused);
  QVERIFY(trawlmere_test_is_running(kernel));

  // Deactivate stops the kernel.
  QTest::mouseClick(m_gui->m_ui.deactivate_kernel, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!trawlmere_test_is_running(kernel), 15000);
  QTRY_COMPARE_WITH_TIMEOUT(shownPid(), qint64(0), 5000);
  QCOMPARE(trawlmere_common::kernelProcessId(), qint64(0));
}

QTEST_MAIN(test_trawlmere_gui_with_kernel)
#include "test_trawlmere_gui_with_kernel.moc"
