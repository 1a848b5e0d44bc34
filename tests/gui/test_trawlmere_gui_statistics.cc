/*
 * Checks the statistics window of the GUI. It covers how records passed to slotStatisticsReady
 * fill a two-column table of six LCD displays and the kernel identifier field, and how two
 * capacity bars reflect database file sizes. It also covers how slotKernelDatabaseTimeout gathers
 * a record on a pool thread, and how a tick that arrives while a run is still going starts
 * nothing. The tests reach into the window's members directly. Each test starts with a fresh home
 * and a quiet window, so the only runs are those the test starts itself.
 */
#include <QFile>
#include <QLCDNumber>
#include <QProgressBar>
#include <QSharedPointer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>
#include <QtTest>

#include <memory>

#include "trawlmere_common.h"
#include "trawlmere_gui.h"
#include "trawlmere_names.h"
#include "trawlmere_test_home.h"
#include "trawlmere_test_window.h"

namespace {

// A record as the gatherer builds it: process identifier text, then the six
// displayed values.
QList<QVariant> record(const QString &pid, const QList<qint64> &values)
{
  // Position 0 holds the identifier as text; positions 1 to 6 feed the six rows in order.
  QList<QVariant> statistics{pid};

  for (qint64 value : values)
    statistics << value;

  return statistics;
}

}  // namespace

class test_trawlmere_gui_statistics : public QObject
{
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void windowBeforeFirstRecord();
  void recordsFillTable();
  void lcdKeepsFigureThatDoesNotFit_data();
  void lcdKeepsFigureThatDoesNotFit();
  void capacityBars_data();
  void capacityBars();
  void runReadsDatabases();
  void tickDuringRunIsDropped();

 private:
  QTableWidget *table() const { return m_gui->m_statisticsUi.statistics; }
  QLCDNumber *lcd(int row) const { return qobject_cast<QLCDNumber *>(table()->cellWidget(row, 1)); }

  // Counts the records the window's signal carries. The run emits on a pool
  // thread; the count is kept on this thread through a queued connection, so
  // the test reads it without racing the emitter.
  QSharedPointer<int> countStatisticsRecords()
  {
    // Shared, so the lambda keeps the counter alive for as long as the connection lasts, even
    // after the test returns.
    auto received = QSharedPointer<int>::create(0);

    connect(
        m_gui.get(), &trawlmere_gui::statisticsReady, this, [received]() { ++*received; },
        Qt::QueuedConnection);
    return received;
  }

  std::unique_ptr<trawlmere_test_home> m_home;
  trawlmere_test_gui_ptr m_gui;
};

void test_trawlmere_gui_statistics::init()
{
  m_home = std::make_unique<trawlmere_test_home>();
  QVERIFY(m_home->isValid());
  trawlmere_test_prepare_application(m_home->path());

  // The tests start the runs themselves.
  m_gui = trawlmere_test_make_quiet_gui();
}

void test_trawlmere_gui_statistics::cleanup()
{
  m_gui.reset();
  m_home.reset();
}

void test_trawlmere_gui_statistics::windowBeforeFirstRecord()
{
  // A known position, so the expected centring below can be computed.
  m_gui->move(100, 50);
  m_gui->m_ui.action_Statistics_Window->trigger();

  QMainWindow *window = m_gui->m_statisticsWindow;

  QVERIFY(window->isVisible());
  QCOMPARE(table()->columnCount(), 2);
  QCOMPARE(table()->horizontalHeaderItem(0)->text(), QStringLiteral("Statistic"));
  QCOMPARE(table()->horizontalHeaderItem(1)->text(), QStringLiteral("Value"));
  QCOMPARE(table()->rowCount(), 0);
  // The statistics window is centred over the main window. For example, with the main window at x
  // 100 and 800 wide and this window 400 wide, x is 100 + (800 - 400) / 2 = 300.
  QCOMPARE(window->pos(), QPoint(m_gui->pos().x() + (m_gui->width() - window->width()) / 2,
                                 m_gui->pos().y() + (m_gui->height() - window->height()) / 2));
}

void test_trawlmere_gui_statistics::recordsFillTable()
{
  // The identifier goes to the kernel_pid field, and the six values go to the LCDs in row order.
  m_gui->slotStatisticsReady(record(QStringLiteral("4711"), {0, 0, 12, 33, 1, 3}));

  QCOMPARE(m_gui->m_ui.kernel_pid->text(), QStringLiteral("4711"));
  QCOMPARE(table()->rowCount(), 6);

  const QStringList names{QStringLiteral("Interface Uptime (Minutes)"),
                          QStringLiteral("Pages Discovered Per Minute (PPM)"),
                          QStringLiteral("Parsed URLs"),
                          QStringLiteral("Percent Remaining"),
                          QStringLiteral("Remaining URLs"),
                          QStringLiteral("Total URLs Discovered")};
  const QList<int> first{0, 0, 12, 33, 1, 3};
  QList<QLCDNumber *> lcds;

  for (int row = 0; row < 6; row++) {
    QCOMPARE(table()->item(row, 0)->text(), names.at(row));
    QCOMPARE(table()->item(row, 0)->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    QVERIFY(lcd(row));
    // Nine digits per display, which bounds the figures lcdKeepsFigureThatDoesNotFit can show.
    QCOMPARE(lcd(row)->digitCount(), 9);
    QCOMPARE(lcd(row)->segmentStyle(), QLCDNumber::Flat);
    QCOMPARE(lcd(row)->intValue(), first.at(row));
    lcds << lcd(row);
  }

  // Later records update the same six displays.
  m_gui->slotStatisticsReady(record(QStringLiteral("0"), {5, 500, 13, 20, 2, 10}));

  QCOMPARE(m_gui->m_ui.kernel_pid->text(), QStringLiteral("0"));
  QCOMPARE(table()->rowCount(), 6);

  const QList<int> second{5, 500, 13, 20, 2, 10};

  for (int row = 0; row < 6; row++) {
    // The same display widgets are reused, not rebuilt.
    QCOMPARE(lcd(row), lcds.at(row));
    QCOMPARE(lcd(row)->intValue(), second.at(row));
  }

  // Missing and unreadable positions read as 0.
  m_gui->slotStatisticsReady({QStringLiteral("abc"), 7});

  // "abc" does not read as a number and shows as 0. The value 7 reaches row 0, and the five absent
  // positions set the other rows to 0.
  QCOMPARE(m_gui->m_ui.kernel_pid->text(), QStringLiteral("0"));
  QCOMPARE(lcd(0)->intValue(), 7);

  for (int row = 1; row < 6; row++)
    QCOMPARE(lcd(row)->intValue(), 0);
}

void test_trawlmere_gui_statistics::lcdKeepsFigureThatDoesNotFit_data()
{
  QTest::addColumn<qint64>("before");
  QTest::addColumn<qint64>("after");
  QTest::addColumn<bool>("kept");

  // kept is true when a value needs more than nine places. 1000000000 has ten digits, and
  // -123456789 needs ten places with its minus sign, while -12345678 fits in nine.
  QTest::newRow("nine digits fit") << qint64(123) << qint64(999999999) << false;
  QTest::newRow("a thousand million") << qint64(123) << qint64(1000000000) << true;
  QTest::newRow("largest 32-bit value") << qint64(123) << qint64(2147483647) << true;
  QTest::newRow("minus sign and eight digits") << qint64(123) << qint64(-12345678) << false;
  QTest::newRow("minus sign and nine digits") << qint64(123) << qint64(-123456789) << true;
}

void test_trawlmere_gui_statistics::lcdKeepsFigureThatDoesNotFit()
{
  QFETCH(qint64, before);
  QFETCH(qint64, after);
  QFETCH(bool, kept);

  // The value goes to the "Parsed URLs" row.
  m_gui->slotStatisticsReady(record(QStringLiteral("0"), {0, 0, before, 0, 0, 0}));

  // Images of the display are compared, because a figure that does not fit leaves the earlier
  // figure showing.
  const QImage shownBefore = lcd(2)->grab().toImage();

  m_gui->slotStatisticsReady(record(QStringLiteral("0"), {0, 0, after, 0, 0, 0}));

  const QImage shownAfter = lcd(2)->grab().toImage();

  QCOMPARE(shownAfter == shownBefore, kept);
}

void test_trawlmere_gui_statistics::capacityBars_data()
{
  QTest::addColumn<qint64>("parsedSize");
  QTest::addColumn<qint64>("visitedSize");
  QTest::addColumn<int>("parsedValue");
  QTest::addColumn<int>("visitedValue");
  QTest::addColumn<QString>("parsedTip");

  // -1: the file does not exist.
  QTest::newRow("parsed file missing")
      << qint64(-1) << qint64(0) << 0 << 0 << QStringLiteral("0 of 2,147,483,648 bytes consumed.");
  QTest::newRow("half of the limit")
      << qint64(1073741824) << qint64(-1) << 50 << 0
      << QStringLiteral("1,073,741,824 of 2,147,483,648 bytes consumed.");
  // Bars show whole per cent of the 2,147,483,648-byte limit, truncated. 21474836 bytes is just
  // under 1 per cent and shows 0, 21474837 shows 1, and one byte short of the limit shows 99.
  QTest::newRow("just below one per cent")
      << qint64(21474836) << qint64(21474837) << 0 << 1
      << QStringLiteral("21,474,836 of 2,147,483,648 bytes consumed.");
  QTest::newRow("at the limit") << qint64(2147483648LL) << qint64(2147483647LL) << 100 << 99
                                << QStringLiteral("2,147,483,648 of 2,147,483,648 bytes consumed.");
  // Beyond the bar's range: the bar keeps the level it had (set to 7 by
  // the first record below), the tooltip shows the true size.
  QTest::newRow("beyond the range")
      << qint64(2200000000LL) << qint64(0) << 7 << 0
      << QStringLiteral("2,200,000,000 of 2,147,483,648 bytes consumed.");
}

void test_trawlmere_gui_statistics::capacityBars()
{
  QFETCH(qint64, parsedSize);
  QFETCH(qint64, visitedSize);
  QFETCH(int, parsedValue);
  QFETCH(int, visitedValue);
  QFETCH(QString, parsedTip);

  const qint64 sizes[] = {parsedSize, visitedSize};
  const QString names[] = {trawlmere_names::PARSED_URLS_FILE, trawlmere_names::VISITED_URLS_FILE};

  // A first record at 7 per cent of the limit.
  for (const auto &name : names) {
    QFile file(m_home->filePath(name));

    QVERIFY(file.open(QIODevice::WriteOnly));
    // 150323856 bytes is just over 7 per cent of the limit, so the first record sets both bars to
    // 7.
    QVERIFY(file.resize(150323856));
  }

  // An empty record, since only the file sizes matter here.
  m_gui->slotStatisticsReady(record(QStringLiteral("0"), {}));
  QCOMPARE(m_gui->m_statisticsUi.parsed_urls_capacity->value(), 7);

  // Sparse files of the sizes under test.
  for (int i = 0; i < 2; i++) {
    QFile file(m_home->filePath(names[i]));

    if (sizes[i] < 0) {
      QVERIFY(file.remove());
    } else {
      QVERIFY(file.open(QIODevice::WriteOnly));
      QVERIFY(file.resize(sizes[i]));
    }
  }

  m_gui->slotStatisticsReady(record(QStringLiteral("0"), {}));

  QCOMPARE(m_gui->m_statisticsUi.parsed_urls_capacity->value(), parsedValue);
  QCOMPARE(m_gui->m_statisticsUi.visited_urls_capacity->value(), visitedValue);
  QCOMPARE(m_gui->m_statisticsUi.parsed_urls_capacity->toolTip(), parsedTip);
  QCOMPARE(m_gui->m_statisticsUi.visited_urls_capacity->toolTip(),
           QStringLiteral("%1 of 2,147,483,648 bytes consumed.")
               .arg(QLocale().toString(qMax(visitedSize, qint64(0)))));
}

void test_trawlmere_gui_statistics::runReadsDatabases()
{
  // Registers 4711 as the kernel identifier, then stores three visited URLs and one parsed page
  // for the run to read.
  trawlmere_common::registerRovingKernel(4711);
  trawlmere_common::saveVisitedUrl(QUrl(QStringLiteral("http://a.example/")), false);
  trawlmere_common::saveVisitedUrl(QUrl(QStringLiteral("http://b.example/")), true);
  trawlmere_common::saveVisitedUrl(QUrl(QStringLiteral("http://c.example/")), true);
  trawlmere_common::saveParsedUrl("<html></html>", QStringLiteral("d"), QStringLiteral("t"),
                                  QUrl(QStringLiteral("http://b.example/")));

  // A database file removed while the GUI runs is created again by the run.
  QVERIFY(QFile::remove(m_home->filePath(trawlmere_names::BROKEN_URLS_FILE)));

  const QSharedPointer<int> received = countStatisticsRecords();

  m_gui->slotKernelDatabaseTimeout();

  // Delivered to the window through the event loop.
  QTRY_COMPARE_WITH_TIMEOUT(m_gui->m_ui.kernel_pid->text(), QStringLiteral("4711"), 10000);
  QTRY_COMPARE_WITH_TIMEOUT(*received, 1, 5000);
  QVERIFY(QFile::exists(m_home->filePath(trawlmere_names::BROKEN_URLS_FILE)));

  // Parsed, percent remaining, remaining, total.
  QCOMPARE(lcd(2)->intValue(), 1);
  // One remaining URL out of three in total is consistent with 33 per cent, the integer part of
  // 33.3.
  QCOMPARE(lcd(3)->intValue(), 33);
  QCOMPARE(lcd(4)->intValue(), 1);
  QCOMPARE(lcd(5)->intValue(), 3);

  // No kernel registered: the field shows 0.
  trawlmere_common::removeKernelCommand(0);
  // The earlier run must finish first, because a tick that arrives while a run is going starts
  // nothing.
  m_gui->m_statisticsFuture.waitForFinished();
  m_gui->slotKernelDatabaseTimeout();
  QTRY_COMPARE_WITH_TIMEOUT(m_gui->m_ui.kernel_pid->text(), QStringLiteral("0"), 10000);
}

void test_trawlmere_gui_statistics::tickDuringRunIsDropped()
{
  // Holding the visited database locked keeps a run waiting in it.
  {
    // A separately named connection, so the lock is held apart from any connection the window
    // opens.
    auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lock"));

    db.setDatabaseName(m_home->filePath(trawlmere_names::VISITED_URLS_FILE));
    QVERIFY(db.open());

    QSqlQuery lock(db);

    // BEGIN EXCLUSIVE holds the SQLite lock on the visited database until COMMIT, so the run waits
    // inside it.
    QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));

    const QSharedPointer<int> received = countStatisticsRecords();

    m_gui->slotKernelDatabaseTimeout();

    // A copy of the future identifies this run, so later comparisons show whether a tick replaced
    // it.
    const QFuture<void> run = m_gui->m_statisticsFuture;

    QTRY_VERIFY_WITH_TIMEOUT(run.isRunning(), 3000);

    // Ticks while it runs start nothing.
    m_gui->slotKernelDatabaseTimeout();
    m_gui->slotKernelDatabaseTimeout();
    QVERIFY(m_gui->m_statisticsFuture == run);

    QVERIFY(lock.exec(QStringLiteral("COMMIT")));
    lock.finish();
    db.close();

    QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(*received, 1, 5000);

    // The next tick after the run starts a new one.
    m_gui->slotKernelDatabaseTimeout();
    QVERIFY(!(m_gui->m_statisticsFuture == run));
    m_gui->m_statisticsFuture.waitForFinished();
    QTRY_COMPARE_WITH_TIMEOUT(*received, 2, 5000);
  }
  // Called after the block, so db and lock have already been destroyed; Qt warns when a connection
  // is removed while still in use.
  QSqlDatabase::removeDatabase(QStringLiteral("lock"));
}

QTEST_MAIN(test_trawlmere_gui_statistics)
#include "test_trawlmere_gui_statistics.moc"
