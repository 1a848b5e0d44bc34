#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QtTest>

#include <csignal>
#include <memory>

#include <sys/types.h>
#include <unistd.h>

#include "trawlmere_common.h"
#include "trawlmere_gui.h"
#include "trawlmere_message_box.h"
#include "trawlmere_names.h"
#include "trawlmere_test_home.h"
#include "trawlmere_test_http_server.h"
#include "trawlmere_test_process.h"
#include "trawlmere_test_sql.h"
#include "trawlmere_test_window.h"

namespace {

const QString REMOVE_ALL_QUESTION =
    QStringLiteral("Are you sure that you wish to remove all of the broken links?");
const QString REMOVE_SELECTED_QUESTION =
    QStringLiteral("Are you sure that you wish to remove the selected URLs?");

QString brokenFile()
{
  return trawlmere_common::homePath() + QLatin1Char('/') + trawlmere_names::BROKEN_URLS_FILE;
}

// Row i of a generated table: parents sort by i, error texts the other way
// round.
QByteArray parentOf(int i)
{
  return QStringLiteral("http://parent.example/%1").arg(i, 5, 10, QLatin1Char('0')).toLatin1();
}

QByteArray urlOf(int i)
{
  return QStringLiteral("http://broken.example/%1").arg(i, 5, 10, QLatin1Char('0')).toLatin1();
}

// Stores rows 0 .. count - 1 as the kernel writes them (URLs as blobs),
// inserted from the last to the first so that no listing gets them in
// order by chance.
void storeRows(int count)
{
  QStringList statements;
  QList<QVariantList> values;

  for (int i = count - 1; i >= 0; i--) {
    statements << QStringLiteral(
        "INSERT INTO trawlmere_broken_urls(error_string, url, url_hash, url_parent) "
        "VALUES(?, ?, ?, ?)");
    values << QVariantList{QStringLiteral("Error %1").arg(99999 - i), urlOf(i),
                           trawlmere_test_sql::urlHash(urlOf(i)), parentOf(i)};
  }

  QVERIFY(trawlmere_test_sql::execute(brokenFile(), statements, values));
}

QStringList storedHashes()
{
  QStringList hashes;

  for (const auto &row :
       trawlmere_test_sql::select(brokenFile(), QStringLiteral("SELECT url_hash FROM "
                                                               "trawlmere_broken_urls")))
    hashes << row.at(0).toString();

  hashes.sort();
  return hashes;
}

// The message boxes asked so far, each as "parent window: title: text".
QStringList askedBoxes()
{
  QStringList asked;

  for (const auto &box : trawlmere_message_box::askedBoxes())
    asked << (box.parent ? box.parent->objectName() : QString()) + QStringLiteral(": ") +
                 box.title + QStringLiteral(": ") + box.text;

  return asked;
}

QString confirmation(const QString &question)
{
  return QStringLiteral("trawlmere_broken_links: trawlmere: Confirmation: ") + question;
}

}  // namespace

class test_trawlmere_gui_broken_links : public QObject
{
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void showFromMenu();
  void pageEntries_data();
  void pageEntries();
  void pageSizeTakesEffectAtNextListing();
  void sortedByParentAtEveryListing_data();
  void sortedByParentAtEveryListing();
  void encodedUrlsShownEncoded();
  void unopenableFile();
  void removeSelected_data();
  void removeSelected();
  void removeAll_data();
  void removeAll();
  void removeAllWhileKernelCrawls();

 private:
  QMainWindow *window() const
  {
    return trawlmere_test_child<QMainWindow>(m_gui.get(), QStringLiteral("trawlmere_broken_links"));
  }
  template <typename T>
  T *child(const char *name) const
  {
    return trawlmere_test_child<T>(window(), QLatin1String(name));
  }
  QTableWidget *table() const { return child<QTableWidget>("table"); }
  QComboBox *page() const { return child<QComboBox>("page"); }
  QPushButton *button(const char *name) const { return child<QPushButton>(name); }
  void showWindow() const
  {
    trawlmere_test_child<QAction>(m_gui.get(), QStringLiteral("action_Broken_Links"))->trigger();
  }
  QStringList entries() const;
  QStringList column(int column) const;
  QString rowHash(int row) const { return table()->item(row, 3)->text(); }

  std::unique_ptr<trawlmere_test_home> m_home;
  trawlmere_test_gui_ptr m_gui;
};

void test_trawlmere_gui_broken_links::init()
{
  m_home = std::make_unique<trawlmere_test_home>();
  QVERIFY(m_home->isValid());
  trawlmere_test_prepare_application(m_home->path());
  m_gui = trawlmere_test_make_quiet_gui();
}

void test_trawlmere_gui_broken_links::cleanup()
{
  m_gui.reset();
  m_home.reset();
}

QStringList test_trawlmere_gui_broken_links::entries() const
{
  QStringList list;

  for (int i = 0; i < page()->count(); i++)
    list << page()->itemText(i);

  return list;
}

QStringList test_trawlmere_gui_broken_links::column(int column) const
{
  QStringList list;

  for (int row = 0; row < table()->rowCount(); row++)
    list << table()->item(row, column)->text();

  return list;
}

void test_trawlmere_gui_broken_links::showFromMenu()
{
  trawlmere_test_answer_next_box(QMessageBox::No);
  QMainWindow *window = this->window();

  storeRows(3);
  QVERIFY(!window->isVisible());

  // Opened away from the main window, it comes back over it, filled.
  window->move(m_gui->pos() + QPoint(400, 300));
  showWindow();
  QVERIFY(window->isVisible());
  QCOMPARE(window->pos(), m_gui->pos() + QPoint((m_gui->width() - window->width()) / 2,
                                                (m_gui->height() - window->height()) / 2));
  QCOMPARE(column(0),
           (QStringList{QString::fromLatin1(parentOf(0)), QString::fromLatin1(parentOf(1)),
                        QString::fromLatin1(parentOf(2))}));
  QCOMPARE(column(1).first(), QString::fromLatin1(urlOf(0)));
  QCOMPARE(column(2).first(), QStringLiteral("Error 99999"));
  QCOMPARE(rowHash(0), trawlmere_test_sql::urlHash(urlOf(0)));

  for (int c = 0; c < 4; c++)
    QCOMPARE(table()->item(0, c)->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);

  // Closing only hides it; the next showing lists what was added meanwhile.
  child<QAction>("action_Close")->trigger();
  QVERIFY(!window->isVisible());
  QCOMPARE(table()->rowCount(), 3);

  trawlmere_common::saveBrokenUrl(QStringLiteral("later"),
                                  QUrl(QStringLiteral("http://x.example/")),
                                  QUrl(QStringLiteral("http://a.example/")));
  showWindow();
  QVERIFY(window->isVisible());
  QCOMPARE(table()->rowCount(), 4);
  QCOMPARE(askedBoxes(), QStringList());
}

void test_trawlmere_gui_broken_links::pageEntries_data()
{
  QTest::addColumn<int>("stored");
  QTest::addColumn<QString>("size");
  QTest::addColumn<QList<int>>("rowsPerEntry");

  QTest::newRow("empty table") << 0 << QStringLiteral("1000") << QList<int>{0};
  QTest::newRow("one short of a page") << 999 << QStringLiteral("1000") << QList<int>{999};
  QTest::newRow("exactly one page") << 1000 << QStringLiteral("1000") << QList<int>{1000, 0};
  QTest::newRow("one row more") << 1001 << QStringLiteral("1000") << QList<int>{1000, 1};
  QTest::newRow("2500 a page") << 5001 << QStringLiteral("2500") << QList<int>{2500, 2500, 1};
}

void test_trawlmere_gui_broken_links::pageEntries()
{
  QFETCH(int, stored);
  QFETCH(QString, size);
  QFETCH(QList<int>, rowsPerEntry);

  trawlmere_test_answer_next_box(QMessageBox::No);

  storeRows(stored);
  child<QComboBox>("page_limit")->setCurrentText(size);
  button("refresh")->click();

  QStringList expected;

  for (int n = 1; n <= rowsPerEntry.size(); n++)
    expected << QStringLiteral("Page %1").arg(n);

  QCOMPARE(entries(), expected);
  QCOMPARE(page()->currentIndex(), 0);

  // Each entry lists its own slice, in parent order; the last entry first,
  // so that every choice changes the page.
  for (int entry = rowsPerEntry.size() - 1; entry >= 0; entry--) {
    const int first = entry * size.toInt();

    page()->setCurrentIndex(entry);
    QCOMPARE(table()->rowCount(), rowsPerEntry.at(entry));

    if (rowsPerEntry.at(entry) > 0) {
      QCOMPARE(table()->item(0, 0)->text(), QString::fromLatin1(parentOf(first)));
      QCOMPARE(table()->item(rowsPerEntry.at(entry) - 1, 0)->text(),
               QString::fromLatin1(parentOf(first + rowsPerEntry.at(entry) - 1)));
    }
  }

  QCOMPARE(askedBoxes(), QStringList());
}

void test_trawlmere_gui_broken_links::pageSizeTakesEffectAtNextListing()
{
  storeRows(5100);
  button("refresh")->click();
  QCOMPARE(page()->count(), 6);

  // A new size lists nothing by itself.
  child<QComboBox>("page_limit")->setCurrentText(QStringLiteral("2500"));
  QCOMPARE(page()->count(), 6);
  QCOMPARE(table()->rowCount(), 1000);

  // The entries still count 1000 a page; the third one lists 2500 a page
  // from row 5000 on.
  page()->setCurrentIndex(2);
  QCOMPARE(table()->rowCount(), 100);
  QCOMPARE(table()->item(0, 0)->text(), QString::fromLatin1(parentOf(5000)));
  QCOMPARE(table()->item(99, 0)->text(), QString::fromLatin1(parentOf(5099)));

  // Refresh counts the entries for the new size and returns to the first.
  button("refresh")->click();
  QCOMPARE(entries(), (QStringList{QStringLiteral("Page 1"), QStringLiteral("Page 2"),
                                   QStringLiteral("Page 3")}));
  QCOMPARE(page()->currentIndex(), 0);
  QCOMPARE(table()->rowCount(), 2500);
  QCOMPARE(table()->item(2499, 0)->text(), QString::fromLatin1(parentOf(2499)));
}

void test_trawlmere_gui_broken_links::sortedByParentAtEveryListing_data()
{
  QTest::addColumn<bool>("byRefresh");

  QTest::newRow("refresh") << true;
  QTest::newRow("page change") << false;
}

void test_trawlmere_gui_broken_links::sortedByParentAtEveryListing()
{
  QFETCH(bool, byRefresh);

  storeRows(1001);
  showWindow();

  const QStringList byParent = column(0);

  // A click on "Error String" sorts by it, which reverses the rows here.
  QHeaderView *header = table()->horizontalHeader();

  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(header->sectionViewportPosition(2) + 5, header->height() / 2));
  QCOMPARE(header->sortIndicatorSection(), 2);

  QStringList reversed = byParent;

  std::reverse(reversed.begin(), reversed.end());
  QCOMPARE(column(0), reversed);

  // The next listing is in parent order again.
  if (byRefresh) {
    button("refresh")->click();
  } else {
    page()->setCurrentIndex(1);
    page()->setCurrentIndex(0);
  }

  QCOMPARE(column(0), byParent);
  QCOMPARE(header->sortIndicatorSection(), 0);
  QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
  QVERIFY(table()->isSortingEnabled());
}

void test_trawlmere_gui_broken_links::encodedUrlsShownEncoded()
{
  trawlmere_common::saveBrokenUrl(QStringLiteral("Host not found"),
                                  QUrl(QStringLiteral("http://example.com/a b/\u00e9?q=\u00fc")),
                                  QUrl(QStringLiteral("http://example.org/x y/\u00e4")));
  showWindow();

  QCOMPARE(table()->rowCount(), 1);
  QCOMPARE(table()->item(0, 0)->text(), QStringLiteral("http://example.org/x%20y/%C3%A4"));
  QCOMPARE(table()->item(0, 1)->text(), QStringLiteral("http://example.com/a%20b/%C3%A9?q=%C3%BC"));
  QCOMPARE(table()->item(0, 2)->text(), QStringLiteral("Host not found"));
}

void test_trawlmere_gui_broken_links::unopenableFile()
{
  trawlmere_test_answer_next_box(QMessageBox::No);

  storeRows(2500);
  showWindow();
  QCOMPARE(page()->count(), 3);

  // A directory in place of the file: nothing opens. The entries stay as
  // they were and the table is empty.
  QVERIFY(QFile::remove(brokenFile()));
  QVERIFY(QDir().mkdir(brokenFile()));
  button("refresh")->click();

  QCOMPARE(page()->count(), 3);
  QCOMPARE(table()->rowCount(), 0);
  QVERIFY(table()->isSortingEnabled());

  page()->setCurrentIndex(1);
  QCOMPARE(table()->rowCount(), 0);
  QCOMPARE(askedBoxes(), QStringList());
}

void test_trawlmere_gui_broken_links::removeSelected_data()
{
  QTest::addColumn<QList<int>>("selected");
  QTest::addColumn<int>("answer");

  QTest::newRow("no selection") << QList<int>{} << int(QMessageBox::Yes);
  QTest::newRow("answered No") << QList<int>{1, 3} << int(QMessageBox::No);
  QTest::newRow("answered Yes") << QList<int>{1, 3} << int(QMessageBox::Yes);
  QTest::newRow("Yes, one row") << QList<int>{0} << int(QMessageBox::Yes);
  QTest::newRow("Yes, every row") << QList<int>{0, 1, 2, 3} << int(QMessageBox::Yes);
}

void test_trawlmere_gui_broken_links::removeSelected()
{
  QFETCH(QList<int>, selected);
  QFETCH(int, answer);

  storeRows(4);
  showWindow();

  // Sorted by error text, the rows stand in the reverse of stored order.
  table()->sortByColumn(2, Qt::AscendingOrder);

  QStringList kept;

  for (int i = 0; i < 4; i++) {
    const QString hash = trawlmere_test_sql::urlHash(urlOf(i));

    if (!selected.contains(i)) {
      kept << hash;
      continue;
    }

    for (int row = 0; row < table()->rowCount(); row++)
      if (rowHash(row) == hash)
        table()->selectionModel()->select(table()->model()->index(row, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  // Stored behind the table's back: only the refresh after a removal
  // lists it.
  trawlmere_common::saveBrokenUrl(QStringLiteral("later"),
                                  QUrl(QStringLiteral("http://x.example/")),
                                  QUrl(QStringLiteral("http://a.example/")));
  kept << trawlmere_test_sql::urlHash(QByteArray("http://x.example/"));
  kept.sort();

  QStringList all = kept;

  for (int i : selected)
    all << trawlmere_test_sql::urlHash(urlOf(i));

  all.sort();

  trawlmere_test_answer_next_box(QMessageBox::StandardButton(answer));
  button("remove_selected")->click();

  const bool asked = !selected.isEmpty();
  const bool removed = asked && answer == QMessageBox::Yes;

  QCOMPARE(askedBoxes(),
           asked ? QStringList{confirmation(REMOVE_SELECTED_QUESTION)} : QStringList());
  QCOMPARE(storedHashes(), removed ? kept : all);
  QCOMPARE(table()->rowCount(), removed ? kept.size() : 4);
}

void test_trawlmere_gui_broken_links::removeAll_data()
{
  QTest::addColumn<int>("answer");

  QTest::newRow("answered No") << int(QMessageBox::No);
  QTest::newRow("answered Yes") << int(QMessageBox::Yes);
}

void test_trawlmere_gui_broken_links::removeAll()
{
  QFETCH(int, answer);

  storeRows(1500);
  showWindow();
  page()->setCurrentIndex(1);

  trawlmere_test_answer_next_box(QMessageBox::StandardButton(answer));
  button("remove_all")->click();
  QCOMPARE(askedBoxes(), QStringList{confirmation(REMOVE_ALL_QUESTION)});

  if (answer == QMessageBox::No) {
    // Nothing removed, nothing listed again.
    QCOMPARE(storedHashes().size(), 1500);
    QCOMPARE(page()->count(), 2);
    QCOMPARE(page()->currentIndex(), 1);
    QCOMPARE(table()->rowCount(), 500);
    return;
  }

  // The file opened again holds no table: one entry, no rows.
  QCOMPARE(entries(), QStringList{QStringLiteral("Page 1")});
  QCOMPARE(table()->rowCount(), 0);
  QCOMPARE(
      trawlmere_test_sql::select(brokenFile(), QStringLiteral("SELECT name FROM sqlite_master"))
          .size(),
      0);
}

void test_trawlmere_gui_broken_links::removeAllWhileKernelCrawls()
{
  // A search URL that always fails: the crawler requests it again at every
  // load tick and records it each time.
  trawlmere_test_http_server server;

  QVERIFY(server.start());
  server.setStatus(QStringLiteral("/gone"), 404);
  server.setStatus(QStringLiteral("/gone-later"), 404);
  trawlmere_common::addSearchUrl(server.url(QStringLiteral("/gone")).toString());

  qint64 kernel = 0;

  QVERIFY(QProcess::startDetached(QStringLiteral(TRAWLMERE_KERNEL_PATH), {}, QString(), &kernel));

  const auto stopKernel = qScopeGuard([kernel]() {
    trawlmere_common::removeKernelCommand(0);

    QElapsedTimer clock;

    clock.start();

    while (trawlmere_test_is_running(kernel) && clock.elapsed() < 10000)
      QTest::qWait(50);

    if (trawlmere_test_is_running(kernel))
      ::kill(static_cast<pid_t>(kernel), SIGKILL);
  });

  const QString gone = server.url(QStringLiteral("/gone")).toString();
  const QString goneLater = server.url(QStringLiteral("/gone-later")).toString();
  const auto refreshed = [this]() {
    button("refresh")->click();
    return column(1);
  };

  showWindow();
  QTRY_COMPARE_WITH_TIMEOUT(refreshed(), QStringList{gone}, 20000);

  trawlmere_test_answer_next_box(QMessageBox::Yes);
  button("remove_all")->click();
  QCOMPARE(entries(), QStringList{QStringLiteral("Page 1")});
  QCOMPARE(table()->rowCount(), 0);

  // A statistics run creates the table again; what the kernel reports
  // from then on shows at the next refresh, a search URL added since too.
  trawlmere_common::addSearchUrl(goneLater);
  trawlmere_test_invoke(m_gui.get(), "slotKernelDatabaseTimeout");

  QTRY_COMPARE_WITH_TIMEOUT(refreshed(), (QStringList{gone, goneLater}), 20000);
  QCOMPARE(entries(), QStringList{QStringLiteral("Page 1")});
  QCOMPARE(column(0), (QStringList{gone, goneLater}));
  QCOMPARE(askedBoxes(), QStringList{confirmation(REMOVE_ALL_QUESTION)});
}

QTEST_MAIN(test_trawlmere_gui_broken_links)
#include "test_trawlmere_gui_broken_links.moc"
