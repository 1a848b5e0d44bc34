#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include <functional>
#include <memory>

#include "trawlmere_common.h"
#include "trawlmere_gui.h"
#include "trawlmere_message_box.h"
#include "trawlmere_names.h"
#include "trawlmere_test_home.h"
#include "trawlmere_test_sql.h"
#include "trawlmere_test_window.h"

namespace {

const QString TOOL_TIP = QStringLiteral(
    "If pressed, the periodic populating of the table will be "
    "disabled.");

QString parsedFile()
{
  return trawlmere_common::homePath() + QLatin1Char('/') + trawlmere_names::PARSED_URLS_FILE;
}

QString visitedFile()
{
  return trawlmere_common::homePath() + QLatin1Char('/') + trawlmere_names::VISITED_URLS_FILE;
}

// Stores pages number from to to - 1 directly: "Page n" at
// http://example.com/page-n, stored at second 1000 + n, so the highest
// number is the newest.
void storePages(int from, int to)
{
  if (from >= to)
    return;

  QVERIFY(trawlmere_test_sql::execute(
      parsedFile(),
      {QStringLiteral(
          "WITH RECURSIVE n(i) AS (SELECT ? UNION ALL SELECT i + 1 FROM n WHERE i + 1 "
          "< ?) INSERT OR REPLACE INTO trawlmere_parsed_urls SELECT x'00', 'd', 1000 + i, 'Page "
          "' || i, CAST('http://example.com/page-' || i AS BLOB) FROM n")},
      {{from, to}}));
}

// The titles of the stored pages, newest first.
QStringList storedTitles()
{
  QStringList titles;

  for (const auto &row : trawlmere_test_sql::select(
           parsedFile(),
           QStringLiteral("SELECT title FROM trawlmere_parsed_urls ORDER BY time_inserted DESC")))
    titles << row.at(0).toString();

  return titles;
}

// Sets the parsed pages file's modification time to now + offsetSeconds and
// returns it as the window keeps it.
quint32 touchParsedFile(int offsetSeconds)
{
  const QDateTime time = QDateTime::currentDateTimeUtc().addSecs(offsetSeconds);
  QFile file(parsedFile());

  if (!file.open(QIODevice::ReadWrite) ||
      !file.setFileTime(time, QFileDevice::FileModificationTime))
    qWarning() << "cannot set the modification time of" << file.fileName();

  return static_cast<quint32>(time.toSecsSinceEpoch());
}

}  // namespace

class test_trawlmere_gui_parsed_urls : public QObject
{
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void pageList_data();
  void pageList();
  void refreshReturnsToFirstPage();
  void pageSizeChangeListsNothing();
  void brokenLinksPageBoxListsNoParsedPage();
  void periodicBoxes();
  void tableListTick_data();
  void tableListTick();
  void exportBoxesAndToggles_data();
  void exportBoxesAndToggles();
  void copyFromContextMenu_data();
  void copyFromContextMenu();
  void removeSelected_data();
  void removeSelected();
  void removeAllAndPurge_data();
  void removeAllAndPurge();
  void shownUrlFindsStoredPage_data();
  void shownUrlFindsStoredPage();

 private:
  QTableWidget *table() const { return m_gui->m_ui.parsed_urls; }
  QCheckBox *exportBox(int row) const
  {
    return qobject_cast<QCheckBox *>(table()->cellWidget(row, 0));
  }
  QStringList pageEntries() const;
  QStringList shownTitles() const;
  void selectRows(const QList<int> &rows);

  std::unique_ptr<trawlmere_test_home> m_home;
  trawlmere_test_gui_ptr m_gui;
};

void test_trawlmere_gui_parsed_urls::init()
{
  m_home = std::make_unique<trawlmere_test_home>();
  QVERIFY(m_home->isValid());
  trawlmere_test_prepare_application(m_home->path());
  m_gui = trawlmere_test_make_quiet_gui();
  m_gui->m_ui.tab_widget->setCurrentIndex(1);
}

void test_trawlmere_gui_parsed_urls::cleanup()
{
  m_gui.reset();
  m_home.reset();
}

QStringList test_trawlmere_gui_parsed_urls::pageEntries() const
{
  QStringList entries;

  for (int i = 0; i < m_gui->m_ui.page->count(); i++)
    entries << m_gui->m_ui.page->itemText(i);

  return entries;
}

QStringList test_trawlmere_gui_parsed_urls::shownTitles() const
{
  QStringList titles;

  for (int row = 0; row < table()->rowCount(); row++)
    titles << table()->item(row, 2)->text();

  return titles;
}

void test_trawlmere_gui_parsed_urls::selectRows(const QList<int> &rows)
{
  table()->clearSelection();

  for (int row : rows)
    table()->selectionModel()->select(table()->model()->index(row, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void test_trawlmere_gui_parsed_urls::pageList_data()
{
  QTest::addColumn<int>("stored");
  QTest::addColumn<QString>("pageLimit");
  QTest::addColumn<int>("page");  // index chosen after the listing
  QTest::addColumn<int>("entries");
  QTest::addColumn<int>("rows");
  QTest::addColumn<QString>("firstTitle");

  QTest::newRow("no pages") << 0 << "1000" << 0 << 1 << 0 << QString();
  QTest::newRow("2000 pages, page 1") << 2000 << "1000" << 0 << 3 << 1000 << "Page 1999";
  QTest::newRow("2000 pages, page 3 empty") << 2000 << "1000" << 2 << 3 << 0 << QString();
  QTest::newRow("2001 pages, page 3") << 2001 << "1000" << 2 << 3 << 1 << "Page 0";
  QTest::newRow("2001 pages of 2500") << 2001 << "2500" << 0 << 1 << 2001 << "Page 2000";
}

void test_trawlmere_gui_parsed_urls::pageList()
{
  QFETCH(int, stored);
  QFETCH(QString, pageLimit);
  QFETCH(int, page);
  QFETCH(int, entries);
  QFETCH(int, rows);
  QFETCH(QString, firstTitle);

  storePages(0, stored);
  m_gui->m_ui.page_limit->setCurrentText(pageLimit);
  QTest::mouseClick(m_gui->m_ui.list_parsed_urls, Qt::LeftButton);

  QStringList expected;

  for (int n = 1; n <= entries; n++)
    expected << QStringLiteral("Page %1").arg(n);

  QCOMPARE(pageEntries(), expected);
  QCOMPARE(m_gui->m_ui.page->currentIndex(), 0);

  m_gui->m_ui.page->setCurrentIndex(page);
  QCOMPARE(table()->rowCount(), rows);

  if (rows == 0)
    return;

  // The row as the export run reads it: an unchecked box as the cell
  // widget of column 0, the URL's text in column 1, neither text editable.
  QCOMPARE(table()->item(0, 2)->text(), firstTitle);
  QCOMPARE(table()->item(0, 1)->text(),
           QStringLiteral("http://example.com/page-") + firstTitle.mid(5));

  for (int row : {0, rows - 1}) {
    QCheckBox *box = exportBox(row);

    QVERIFY(box);
    QVERIFY(!box->isChecked());
    QVERIFY(box->text().isEmpty());
    QCOMPARE(box->toolTip(), TOOL_TIP);

    for (int column : {1, 2})
      QCOMPARE(table()->item(row, column)->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  }
}

void test_trawlmere_gui_parsed_urls::refreshReturnsToFirstPage()
{
  storePages(0, 2500);
  QTest::mouseClick(m_gui->m_ui.list_parsed_urls, Qt::LeftButton);
  m_gui->m_ui.page->setCurrentIndex(2);
  QCOMPARE(shownTitles().value(0), QStringLiteral("Page 499"));
  QCOMPARE(table()->rowCount(), 500);
  QTRY_VERIFY(table()->verticalScrollBar()->maximum() > 0);
  table()->verticalScrollBar()->setValue(table()->verticalScrollBar()->maximum());
  QVERIFY(table()->verticalScrollBar()->value() > 0);

  // Newer pages arrive; Refresh counts again and shows the first page from
  // its top.
  storePages(2500, 2510);
  QTest::mouseClick(m_gui->m_ui.list_parsed_urls, Qt::LeftButton);
  QCOMPARE(pageEntries().size(), 3);
  QCOMPARE(m_gui->m_ui.page->currentIndex(), 0);
  QCOMPARE(table()->rowCount(), 1000);
  QCOMPARE(shownTitles().value(0), QStringLiteral("Page 2509"));
  QCOMPARE(table()->verticalScrollBar()->value(), 0);

  // An empty page box lists nothing; its first entry lists the first page.
  m_gui->m_ui.page->clear();
  QCOMPARE(table()->rowCount(), 0);
  m_gui->m_ui.page->addItem(QStringLiteral("Page 1"));
  QCOMPARE(table()->rowCount(), 1000);
}

void test_trawlmere_gui_parsed_urls::pageSizeChangeListsNothing()
{
  storePages(0, 1200);
  QTest::mouseClick(m_gui->m_ui.list_parsed_urls, Qt::LeftButton);
  QCOMPARE(pageEntries().size(), 2);

  // The new size is stored and waits for the next listing.
  m_gui->m_ui.page_limit->setCurrentText(QStringLiteral("2500"));
  QCOMPARE(QSettings().value(trawlmere_names::PAGE_LIMIT_KEY).toString(), QStringLiteral("2500"));
  QCOMPARE(table()->rowCount(), 1000);
  QCOMPARE(pageEntries().size(), 2);

  // Choosing a page lists it at the new size: page 2 of 2500 is empty.
  m_gui->m_ui.page->setCurrentIndex(1);
  QCOMPARE(table()->rowCount(), 0);
  m_gui->m_ui.page->setCurrentIndex(0);
  QCOMPARE(table()->rowCount(), 1200);

  QTest::mouseClick(m_gui->m_ui.list_parsed_urls, Qt::LeftButton);
  QCOMPARE(pageEntries(), QStringList{QStringLiteral("Page 1")});
}

// The broken links window's page box shares the slot but lists its own
// table, never this one.
void test_trawlmere_gui_parsed_urls::brokenLinksPageBoxListsNoParsedPage()
{
  storePages(0, 3);
  QTest::mouseClick(m_gui->m_ui.list_parsed_urls, Qt::LeftButton);
  table()->item(0, 2)->setText(QStringLiteral("shown before"));
  storePages(3, 5);

  QComboBox *brokenPage = m_gui->m_brokenLinksUi.page;

  brokenPage->addItem(QStringLiteral("Page 2"));
  brokenPage->setCurrentIndex(1);
  QCOMPARE(table()->rowCount(), 3);
  QCOMPARE(table()->item(0, 2)->text(), QStringLiteral("shown before"));
}

// Which box starts the table-list timer, what each stores, and a real tick.
void test_trawlmere_gui_parsed_urls::periodicBoxes()
{
  QSettings settings;
  QCheckBox *parsedBox = m_gui->m_ui.periodically_list_parsed_urls;
  QCheckBox *searchBox = m_gui->m_ui.periodically_list_search_urls;

  searchBox->setChecked(true);
  QVERIFY(!m_gui->m_tableListTimer.isActive());
  QCOMPARE(settings.value(trawlmere_names::PERIODIC_SEARCH_URLS_KEY).toBool(), true);

  m_gui->m_parsedUrlsLastModified = 12345;
  parsedBox->setChecked(true);
  QVERIFY(m_gui->m_tableListTimer.isActive());
  QCOMPARE(m_gui->m_tableListTimer.interval(), 5000);
  QCOMPARE(m_gui->m_parsedUrlsLastModified, 0u);
  QCOMPARE(settings.value(trawlmere_names::PERIODIC_PARSED_URLS_KEY).toBool(), true);

  // The timer's own tick lists this tab's table.
  storePages(0, 4);
  m_gui->m_tableListTimer.setInterval(50);
  QTRY_COMPARE_WITH_TIMEOUT(table()->rowCount(), 4, 5000);

  parsedBox->setChecked(false);
  QVERIFY(!m_gui->m_tableListTimer.isActive());
  QCOMPARE(settings.value(trawlmere_names::PERIODIC_PARSED_URLS_KEY).toBool(), false);

  // A window started with the box stored checked runs the timer at once.
  parsedBox->setChecked(true);
  m_gui.reset();
  m_gui = trawlmere_test_make_quiet_gui();
  QVERIFY(m_gui->m_tableListTimer.isActive());
  QCOMPARE(m_gui->m_tableListTimer.interval(), 5000);
  QCOMPARE(m_gui->m_parsedUrlsLastModified, 0u);
}

void test_trawlmere_gui_parsed_urls::tableListTick_data()
{
  QTest::addColumn<bool>("parsedBox");
  QTest::addColumn<bool>("searchBox");
  QTest::addColumn<int>("tab");
  QTest::addColumn<QString>("file");  // at the second tick: "newer", "same" or "missing"
  QTest::addColumn<bool>("parsedListed");
  QTest::addColumn<bool>("searchListed");
  QTest::addColumn<QString>("kept");  // the time kept after the second tick

  QTest::newRow("this tab, file newer")
      << true << false << 1 << "newer" << true << false << "newer";
  QTest::newRow("this tab, file unchanged")
      << true << false << 1 << "same" << false << false << "first";
  QTest::newRow("this tab, file missing")
      << true << false << 1 << "missing" << true << false << "0";
  QTest::newRow("this tab, search box too")
      << true << true << 1 << "newer" << true << false << "newer";
  QTest::newRow("configuration tab, both boxes")
      << true << true << 0 << "newer" << false << true << "newer";
  QTest::newRow("configuration tab, parsed box alone")
      << true << false << 0 << "newer" << false << false << "newer";
  QTest::newRow("configuration tab, file unchanged")
      << true << true << 0 << "same" << false << false << "first";
}

// Two ticks: the first finds the file newer than none seen; before the
// second the file is changed, left alone or removed, and both tables are
// marked so that a listing shows.
void test_trawlmere_gui_parsed_urls::tableListTick()
{
  QFETCH(bool, parsedBox);
  QFETCH(bool, searchBox);
  QFETCH(int, tab);
  QFETCH(QString, file);
  QFETCH(bool, parsedListed);
  QFETCH(bool, searchListed);
  QFETCH(QString, kept);

  storePages(0, 3);
  trawlmere_common::addSearchUrl(QStringLiteral("http://example.com/"));
  m_gui->m_ui.periodically_list_parsed_urls->setChecked(parsedBox);
  m_gui->m_ui.periodically_list_search_urls->setChecked(searchBox);
  m_gui->m_ui.tab_widget->setCurrentIndex(tab);
  m_gui->m_tableListTimer.stop();  // the ticks come from the test

  const quint32 first = touchParsedFile(-100);

  m_gui->slotTableListTimeout();
  QCOMPARE(m_gui->m_parsedUrlsLastModified, first);
  m_gui->slotListParsedUrls();
  m_gui->slotListSearchUrls();
  QCOMPARE(table()->rowCount(), 3);
  QCOMPARE(m_gui->m_ui.search_urls->rowCount(), 1);
  table()->item(0, 2)->setText(QStringLiteral("marked"));
  m_gui->m_ui.search_urls->item(0, 4)->setText(QStringLiteral("marked"));

  quint32 newer = 0;

  if (file == QLatin1String("newer"))
    newer = touchParsedFile(-50);
  else if (file == QLatin1String("missing"))
    QVERIFY(QFile::remove(parsedFile()));

  m_gui->slotTableListTimeout();

  const bool parsedWasListed =
      !table()->item(0, 2) || table()->item(0, 2)->text() != QLatin1String("marked");
  const bool searchWasListed =
      m_gui->m_ui.search_urls->item(0, 4)->text() != QLatin1String("marked");

  QCOMPARE(parsedWasListed, parsedListed);
  QCOMPARE(searchWasListed, searchListed);
  QCOMPARE(m_gui->m_parsedUrlsLastModified, kept == QLatin1String("newer")   ? newer
                                            : kept == QLatin1String("first") ? first
                                                                             : 0u);
}

void test_trawlmere_gui_parsed_urls::exportBoxesAndToggles_data()
{
  QTest::addColumn<QString>("action");  // "click box", "Toggle All" or "Toggle None"
  QTest::addColumn<bool>("checkedBefore");
  QTest::addColumn<QList<bool>>("checkedAfter");
  QTest::addColumn<bool>("periodicAfter");

  QTest::newRow("box checked by a click")
      << "click box" << false << QList<bool>{false, true, false} << false;
  QTest::newRow("box unchecked by a click")
      << "click box" << true << QList<bool>{true, false, true} << true;
  QTest::newRow("Toggle All") << "Toggle All" << false << QList<bool>{true, true, true} << false;
  QTest::newRow("Toggle None") << "Toggle None" << true << QList<bool>{false, false, false}
                               << false;
}

void test_trawlmere_gui_parsed_urls::exportBoxesAndToggles()
{
  QFETCH(QString, action);
  QFETCH(bool, checkedBefore);
  QFETCH(QList<bool>, checkedAfter);
  QFETCH(bool, periodicAfter);

  storePages(0, 3);
  QTest::mouseClick(m_gui->m_ui.list_parsed_urls, Qt::LeftButton);
  m_gui->m_ui.periodically_list_parsed_urls->setChecked(true);

  for (int row = 0; row < 3; row++)
    exportBox(row)->setChecked(checkedBefore);

  if (action == QLatin1String("click box"))
    exportBox(1)->click();
  else if (action == QLatin1String("Toggle All"))
    QTest::mouseClick(m_gui->m_ui.toggle_all, Qt::LeftButton);
  else
    QTest::mouseClick(m_gui->m_ui.toggle_none, Qt::LeftButton);

  QList<bool> checked;

  for (int row = 0; row < 3; row++)
    checked << exportBox(row)->isChecked();

  QCOMPARE(checked, checkedAfter);
  QCOMPARE(m_gui->m_ui.periodically_list_parsed_urls->isChecked(), periodicAfter);
  QCOMPARE(m_gui->m_tableListTimer.isActive(), periodicAfter);
  QCOMPARE(QSettings().value(trawlmere_names::PERIODIC_PARSED_URLS_KEY).toBool(), periodicAfter);
}

void test_trawlmere_gui_parsed_urls::copyFromContextMenu_data()
{
  QTest::addColumn<int>("currentRow");
  QTest::addColumn<QString>("copied");

  QTest::newRow("current row, another row selected") << 2 << "http://example.com/page-2";
  QTest::newRow("no current row") << -1 << "on the clipboard before";
}

// The menu opens where the table was clicked and copies the current row's
// URL, whatever is selected.
void test_trawlmere_gui_parsed_urls::copyFromContextMenu()
{
  QFETCH(int, currentRow);
  QFETCH(QString, copied);

  storePages(0, 5);
  QTest::mouseClick(m_gui->m_ui.list_parsed_urls, Qt::LeftButton);

  if (currentRow >= 0)
    table()->setCurrentCell(currentRow, 1);
  else
    table()->setCurrentIndex(QModelIndex());

  table()->selectionModel()->select(
      table()->model()->index(0, 0),
      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  QApplication::clipboard()->setText(QStringLiteral("on the clipboard before"));

  // Laid out as the user sees it when clicking.
  QCoreApplication::processEvents();

  const QPoint point(40, 30);
  const QPoint expected = table()->viewport()->mapToGlobal(point);
  QPoint shownAt;
  QStringList actions;
  auto seen = trawlmere_test_answer<QMenu>([&](QMenu *menu) {
    shownAt = menu->pos();

    for (QAction *action : menu->actions())
      actions << action->text();

    menu->actions().value(0)->trigger();
    menu->close();
  });

  emit table()->customContextMenuRequested(point);
  QVERIFY(*seen);
  QCOMPARE(actions, QStringList{QStringLiteral("&Copy Selected URL")});
  QCOMPARE(shownAt, expected);
  QCOMPARE(QApplication::clipboard()->text(), copied);
}

void test_trawlmere_gui_parsed_urls::removeSelected_data()
{
  // Pages 0 to 4 are listed newest first: row 0 shows "Page 4".
  QTest::addColumn<QList<int>>("selected");
  QTest::addColumn<int>("answer");
  QTest::addColumn<bool>("newPagesMeanwhile");  // a listing while the question is open
  QTest::addColumn<bool>("asked");
  QTest::addColumn<QStringList>("remaining");

  const QStringList all{"Page 4", "Page 3", "Page 2", "Page 1", "Page 0"};

  QTest::newRow("nothing selected")
      << QList<int>{} << int(QMessageBox::Yes) << false << false << all;
  QTest::newRow("answered No") << QList<int>{1, 3} << int(QMessageBox::No) << false << true << all;
  QTest::newRow("answered Yes") << QList<int>{1, 3} << int(QMessageBox::Yes) << false << true
                                << QStringList{"Page 4", "Page 2", "Page 0"};
  QTest::newRow("rows moved while asking")
      << QList<int>{1, 3} << int(QMessageBox::Yes) << true << true
      << QStringList{"Page 6", "Page 5", "Page 4", "Page 2", "Page 0"};
}

void test_trawlmere_gui_parsed_urls::removeSelected()
{
  QFETCH(QList<int>, selected);
  QFETCH(int, answer);
  QFETCH(bool, newPagesMeanwhile);
  QFETCH(bool, asked);
  QFETCH(QStringList, remaining);

  storePages(0, 5);
  QTest::mouseClick(m_gui->m_ui.list_parsed_urls, Qt::LeftButton);
  selectRows(selected);
  table()->item(4, 2)->setText(QStringLiteral("marked"));

  // The question runs inside the click. A periodic listing that lands
  // while it is open moves two newer pages into the top rows.
  trawlmere_test_answer_next_box(QMessageBox::StandardButton(answer), [&]() {
    if (newPagesMeanwhile) {
      storePages(5, 7);
      m_gui->slotListParsedUrls();
    }
  });

  QTest::mouseClick(m_gui->m_ui.remove_selected_parsed_urls, Qt::LeftButton);

  const auto boxes = trawlmere_message_box::askedBoxes();

  QCOMPARE(boxes.size(), asked ? 1 : 0);

  if (asked) {
    QCOMPARE(boxes.at(0).text,
             QStringLiteral("Are you sure that you wish to remove the selected URLs?"));
    QCOMPARE(boxes.at(0).parent, static_cast<QWidget *>(m_gui.get()));
  }
  QCOMPARE(storedTitles(), remaining);

  // Listed again only after a removal.
  if (remaining.size() < 5 + (newPagesMeanwhile ? 2 : 0))
    QCOMPARE(shownTitles(), remaining);
  else
    QCOMPARE(table()->item(4, 2)->text(), QStringLiteral("marked"));
}

void test_trawlmere_gui_parsed_urls::removeAllAndPurge_data()
{
  QTest::addColumn<QString>("button");
  QTest::addColumn<int>("answer");
  QTest::addColumn<int>("storedPages");
  QTest::addColumn<bool>("visitedKept");
  QTest::addColumn<int>("shownRows");
  QTest::addColumn<QString>("question");

  const QString removeAll =
      QStringLiteral("Are you sure that you wish to remove all of the parsed URLs?");
  const QString purge =
      QStringLiteral("Are you sure that you wish to remove trawlmere_visited_urls.db?");

  QTest::newRow("Remove All, No") << "Remove All" << int(QMessageBox::No) << 5 << true << 3
                                  << removeAll;
  QTest::newRow("Remove All, Yes")
      << "Remove All" << int(QMessageBox::Yes) << 0 << true << 0 << removeAll;
  QTest::newRow("Purge, No") << "Purge" << int(QMessageBox::No) << 5 << true << 3 << purge;
  QTest::newRow("Purge, Yes") << "Purge" << int(QMessageBox::Yes) << 5 << false << 3 << purge;
}

// Both remove a whole file. Remove All lists the table again; Purge keeps
// the table and the page list as they were.
void test_trawlmere_gui_parsed_urls::removeAllAndPurge()
{
  QFETCH(QString, button);
  QFETCH(int, answer);
  QFETCH(int, storedPages);
  QFETCH(bool, visitedKept);
  QFETCH(int, shownRows);
  QFETCH(QString, question);

  storePages(0, 3);
  trawlmere_common::saveVisitedUrl(QUrl(QStringLiteral("http://example.com/found")), false);
  QTest::mouseClick(m_gui->m_ui.list_parsed_urls, Qt::LeftButton);

  // Stored after the listing: only a new listing shows them.
  storePages(3, 5);

  trawlmere_test_answer_next_box(QMessageBox::StandardButton(answer));
  QTest::mouseClick(button == QLatin1String("Purge") ? m_gui->m_ui.purge_unvisited_visited_urls
                                                     : m_gui->m_ui.remove_all_parsed_urls,
                    Qt::LeftButton);
  QCOMPARE(trawlmere_message_box::askedBoxes().size(), 1);
  QCOMPARE(trawlmere_message_box::askedBoxes().at(0).text, question);
  QCOMPARE(trawlmere_common::parsedUrlsCount(), qint64(storedPages));
  QCOMPARE(QFileInfo::exists(visitedFile()), visitedKept);
  QCOMPARE(table()->rowCount(), shownRows);
  QCOMPARE(pageEntries(), QStringList{QStringLiteral("Page 1")});
}

void test_trawlmere_gui_parsed_urls::shownUrlFindsStoredPage_data()
{
  QTest::addColumn<QByteArray>("encoded");

  QTest::newRow("space") << QByteArray("http://example.com/a%20b?q=c%20d");
  QTest::newRow("encoded slash") << QByteArray("http://example.com/a%2Fb/c");
  QTest::newRow("encoded percent") << QByteArray("http://example.com/100%25/x?p=%25");
  QTest::newRow("plus and encoded plus") << QByteArray("http://example.com/a+b?q=a+b%2Bc");
  QTest::newRow("non-ASCII path and query")
      << QByteArray("http://example.com/gr%C3%BC%C3%9Fe/%E6%97%A5?q=%C3%A9");
  QTest::newRow("international host") << QByteArray("http://xn--bcher-kva.de/buch");
  QTest::newRow("encoded number sign in the path") << QByteArray("http://example.com/a%23b#c");
  QTest::newRow("password") << QByteArray("http://user:secret@example.com/");
}

// Every page is found again by the text its row shows: exported with
// deletion through the export operation the export run calls, and
// removed through "Remove Selected".
void test_trawlmere_gui_parsed_urls::shownUrlFindsStoredPage()
{
  QFETCH(QByteArray, encoded);

  const QUrl url = QUrl::fromEncoded(encoded, QUrl::TolerantMode);

  QCOMPARE(url.toEncoded(QUrl::FullyEncoded), encoded);

  const QString target = m_home->filePath(QStringLiteral("target.db"));

  QVERIFY(trawlmere_test_sql::execute(
      target, {QStringLiteral("CREATE TABLE pages(c BLOB, d TEXT, t TEXT, u BLOB)")}));
  QVERIFY(trawlmere_common::saveExportDefinition({{"database_path", target},
                                                  {"database_table", "pages"},
                                                  {"field_content", "c"},
                                                  {"field_description", "d"},
                                                  {"field_title", "t"},
                                                  {"field_url", "u"}}));

  for (int copy = 0; copy < 2; copy++) {
    storePages(0, 2);
    trawlmere_common::saveParsedUrl("<p>", QStringLiteral("d"), QStringLiteral("t"), url);
    QTest::mouseClick(m_gui->m_ui.list_parsed_urls, Qt::LeftButton);
    QCOMPARE(table()->item(0, 2)->text(), QStringLiteral("t"));

    const QString shown = table()->item(0, 1)->text();

    if (copy == 0) {
      trawlmere_common::exportUrl(shown, true);
      QCOMPARE(trawlmere_test_sql::select(target, QStringLiteral("SELECT u FROM pages")),
               trawlmere_test_sql::Rows{{QVariant(encoded)}});
    } else {
      selectRows({0});
      trawlmere_test_answer_next_box(QMessageBox::Yes);
      QTest::mouseClick(m_gui->m_ui.remove_selected_parsed_urls, Qt::LeftButton);
      QCOMPARE(trawlmere_message_box::askedBoxes().size(), 1);
    }

    QCOMPARE(storedTitles(), (QStringList{"Page 1", "Page 0"}));
  }
}

QTEST_MAIN(test_trawlmere_gui_parsed_urls)
#include "test_trawlmere_gui_parsed_urls.moc"
