#include <QCheckBox>
#include <QDateTime>
#include <QFileInfo>
#include <QSet>
#include <QTableWidget>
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

// The Discovered URLs page while the real kernel crawls a local site: the
// periodic re-listing follows the pages as they are stored, and checking an
// export box stops it while the kernel goes on.
class test_trawlmere_gui_parsed_urls : public QObject
{
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void listsPagesWhileKernelCrawls();

 private:
  QTableWidget *table() const { return m_gui->m_ui.parsed_urls; }
  QSet<QString> shownUrls() const;

  std::unique_ptr<trawlmere_test_home> m_home;
  trawlmere_test_gui_ptr m_gui;
  qint64 m_kernel = 0;
};

void test_trawlmere_gui_parsed_urls::init()
{
  m_home = std::make_unique<trawlmere_test_home>();
  QVERIFY(m_home->isValid());
  trawlmere_test_prepare_application(m_home->path());
  m_kernel = 0;
}

void test_trawlmere_gui_parsed_urls::cleanup()
{
  // A kernel the test could not stop is killed, whichever way it ended.
  if (m_kernel > 0 && trawlmere_test_is_running(m_kernel))
    ::kill(static_cast<pid_t>(m_kernel), SIGKILL);

  m_gui.reset();
  m_home.reset();
}

QSet<QString> test_trawlmere_gui_parsed_urls::shownUrls() const
{
  QSet<QString> urls;

  for (int row = 0; row < table()->rowCount(); row++)
    urls << table()->item(row, 1)->text();

  return urls;
}

void test_trawlmere_gui_parsed_urls::listsPagesWhileKernelCrawls()
{
  trawlmere_test_http_server server;

  QVERIFY(server.start());
  server.setSite({{QStringLiteral("/"), {QStringLiteral("/a"), QStringLiteral("/b")}},
                  {QStringLiteral("/a"), {QStringLiteral("/c")}},
                  {QStringLiteral("/b"), {QStringLiteral("/")}},
                  {QStringLiteral("/c"), {QStringLiteral("/a")}}});

  m_gui = trawlmere_test_make_quiet_gui();
  trawlmere_common::addSearchUrl(server.url().toString());
  m_gui->m_ui.kernel_path->setText(QStringLiteral(TRAWLMERE_KERNEL_PATH));

  // The user watches the second tab with its periodic box checked; ticks
  // come faster than the real 5 s.
  m_gui->m_ui.tab_widget->setCurrentIndex(1);
  m_gui->m_ui.periodically_list_parsed_urls->setChecked(true);
  m_gui->m_tableListTimer.setInterval(300);

  QTest::mouseClick(m_gui->m_ui.activate_kernel, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT((m_kernel = trawlmere_common::kernelProcessId()) > 0, 15000);

  const QSet<QString> site{
      server.url(QStringLiteral("/")).toString(), server.url(QStringLiteral("/a")).toString(),
      server.url(QStringLiteral("/b")).toString(), server.url(QStringLiteral("/c")).toString()};

  QTRY_COMPARE_WITH_TIMEOUT(shownUrls(), site, 40000);

  // Checking a page for export stops the re-listing: the box stays checked
  // while the kernel keeps storing pages.
  auto box = qobject_cast<QCheckBox *>(table()->cellWidget(1, 0));

  QVERIFY(box);
  box->click();
  QVERIFY(!m_gui->m_tableListTimer.isActive());

  const QDateTime stored =
      QFileInfo(m_home->filePath(trawlmere_names::PARSED_URLS_FILE)).lastModified();

  QTRY_VERIFY_WITH_TIMEOUT(
      QFileInfo(m_home->filePath(trawlmere_names::PARSED_URLS_FILE)).lastModified() > stored,
      15000);
  QTest::qWait(600);
  QCOMPARE(qobject_cast<QCheckBox *>(table()->cellWidget(1, 0)), box);
  QVERIFY(box->isChecked());

  QTest::mouseClick(m_gui->m_ui.deactivate_kernel, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!trawlmere_test_is_running(m_kernel), 15000);
}

QTEST_MAIN(test_trawlmere_gui_parsed_urls)
#include "test_trawlmere_gui_parsed_urls_crawl.moc"
