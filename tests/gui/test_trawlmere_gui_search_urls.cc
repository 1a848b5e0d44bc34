/*
 * Drives the search-URL table of the main window through its slots, buttons and cell editors, and
 * checks each result against rows read straight from trawlmere_search_urls.db with SQL. Fixture
 * rows are inserted directly, bypassing the GUI, and each is identified by the hash that storeRow
 * returns. The table keeps that hash in its hidden column 5, which rowOf, select and
 * selectedHashes use to find rows whatever their order. Several tests change a stored value behind
 * the table's back after a listing, so an editor's state then tells whether the window listed
 * again. Each test gets a fresh home and a quiet window from init.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <memory>

#include "trawlmere_common.h"
#include "trawlmere_gui.h"
#include "trawlmere_message_box.h"
#include "trawlmere_names.h"
#include "trawlmere_test_home.h"
#include "trawlmere_test_sql.h"
#include "trawlmere_test_window.h"

namespace {

// Holds one row as storedRow reads it back; a missing row gives zeros and empty strings.
struct stored_row
{
  QString url;  // the stored bytes, as Latin-1 text
  int metaDataOnly;
  int paused;
  double requestInterval;
  int searchDepth;
  QString urlHash;
};

// Runs statement on trawlmere_search_urls.db with the values bound in order
// and returns the rows it yields.
QList<QVariantList> sql(const QString &statement, const QVariantList &values = {})
{
  QString error;
  const auto rows = trawlmere_test_sql::select(
      trawlmere_common::homePath() + QLatin1Char('/') + trawlmere_names::SEARCH_URLS_FILE,
      statement, values, &error);

  // An error is only warned about and the returned rows are still passed on, so a failed fixture
  // statement surfaces as a failed comparison further on.
  if (!error.isEmpty())
    qWarning() << "fixture statement failed:" << statement;

  return rows;
}

// Stores a search URL row as written, bypassing the GUI.
QString storeRow(const QByteArray &url, int meta, int paused, double interval, int depth)
{
  // The same hash is stored with the row and returned, so tests can find the row in both table and
  // database without relying on its position.
  const QString hash = trawlmere_test_sql::urlHash(url);

  sql(QStringLiteral("INSERT INTO trawlmere_search_urls(meta_data_only, paused, request_interval, "
                     "search_depth, url, url_hash) VALUES(?, ?, ?, ?, ?, ?)"),
      {meta, paused, interval, depth, url, hash});
  return hash;
}

stored_row storedRow(const QString &hash)
{
  const auto rows = sql(QStringLiteral("SELECT url, meta_data_only, paused, request_interval, "
                                       "search_depth, url_hash FROM trawlmere_search_urls "
                                       "WHERE url_hash = ?"),
                        {hash});

  // An unknown hash yields a value-initialised row: zeros and empty strings.
  if (rows.isEmpty())
    return {};

  const auto &r = rows.first();

  // The url column is read as bytes, and Latin-1 keeps each byte as one character, so
  // percent-encoded text is compared exactly as stored.
  return {QString::fromLatin1(r.at(0).toByteArray()),
          r.at(1).toInt(),
          r.at(2).toInt(),
          r.at(3).toDouble(),
          r.at(4).toInt(),
          r.at(5).toString()};
}

QStringList storedUrls()
{
  QStringList urls;

  // Sorted by the database, so comparisons against expected lists do not depend on insertion
  // order.
  for (const auto &row : sql(QStringLiteral("SELECT url FROM trawlmere_search_urls ORDER BY url")))
    urls << QString::fromLatin1(row.at(0).toByteArray());

  return urls;
}

}  // namespace

class test_trawlmere_gui_search_urls : public QObject
{
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void listingOrder();
  void listingEditors_data();
  void listingEditors();
  void listingFailures_data();
  void listingFailures();
  void addSearchUrl_data();
  void addSearchUrl();
  void removeSelected_data();
  void removeSelected();
  void editorWritesOwnRow_data();
  void editorWritesOwnRow();
  void typingStoresEachValue_data();
  void typingStoresEachValue();
  void slotsWithoutEditor();
  void selectionSurvives_data();
  void selectionSurvives();

 private:
  QTableWidget *table() const
  {
    return trawlmere_test_main_child<QTableWidget>(m_gui.get(), QStringLiteral("search_urls"));
  }
  QPushButton *button(const char *name) const
  {
    return trawlmere_test_main_child<QPushButton>(m_gui.get(), QLatin1String(name));
  }
  int rowOf(const QString &hash) const;
  QStringList shownUrls() const;
  QStringList selectedHashes() const;
  void select(const QStringList &hashes);
  void addThroughDialog(const QString &text, bool accept);

  std::unique_ptr<trawlmere_test_home> m_home;
  trawlmere_test_gui_ptr m_gui;
};

void test_trawlmere_gui_search_urls::init()
{
  m_home = std::make_unique<trawlmere_test_home>();
  QVERIFY(m_home->isValid());
  trawlmere_test_prepare_application(m_home->path());

  // The statistics and highlight ticks play no part here.
  m_gui = trawlmere_test_make_quiet_gui();
}

void test_trawlmere_gui_search_urls::cleanup()
{
  m_gui.reset();
  m_home.reset();
}

int test_trawlmere_gui_search_urls::rowOf(const QString &hash) const
{
  // Column 5 holds each row's hash, and -1 means the hash is not listed. The null check covers
  // rows that have no item in that column.
  for (int row = 0; row < table()->rowCount(); row++)
    if (table()->item(row, 5) && table()->item(row, 5)->text() == hash)
      return row;

  return -1;
}

QStringList test_trawlmere_gui_search_urls::shownUrls() const
{
  QStringList urls;

  // Column 4 shows the URL text; every listed row is expected to have an item there.
  for (int row = 0; row < table()->rowCount(); row++)
    urls << table()->item(row, 4)->text();

  return urls;
}

QStringList test_trawlmere_gui_search_urls::selectedHashes() const
{
  QStringList hashes;

  // selectedRows(5) gives one index per fully selected row, taken in column 5, so its data is the
  // hash. Sorting makes the list comparable whatever the selection order.
  for (const auto &index : table()->selectionModel()->selectedRows(5))
    hashes << index.data().toString();

  hashes.sort();
  return hashes;
}

void test_trawlmere_gui_search_urls::select(const QStringList &hashes)
{
  // Clearing first makes the selection exactly the given rows, each found by hash wherever it now
  // sits.
  table()->clearSelection();

  for (const auto &hash : hashes)
    table()->selectionModel()->select(table()->model()->index(rowOf(hash), 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void test_trawlmere_gui_search_urls::addThroughDialog(const QString &text, bool accept)
{
  // The answer is arranged before the slot is invoked, because the dialog is opened inside that
  // call. seen reports whether a dialog was answered.
  auto seen = trawlmere_test_answer<QInputDialog>([=](QInputDialog *dialog) {
    dialog->setTextValue(text);

    if (accept)
      dialog->accept();
    else
      dialog->reject();
  });

  trawlmere_test_invoke(m_gui.get(), "slotAddSearchUrl");
  QVERIFY(*seen);
}

void test_trawlmere_gui_search_urls::listingOrder()
{
  // Stored bytes, added out of order. Byte order puts upper case before
  // lower case and the percent-encoded path before any letter, whatever
  // the text shown.
  storeRow("https://a.example/", 1, 0, 0.5, -1);
  storeRow("http://example.com/b", 1, 0, 0.5, -1);
  storeRow("http://example.com/%C3%A9", 1, 0, 0.5, -1);
  storeRow("http://example.com/B", 1, 0, 0.5, -1);
  storeRow("http://example.com/a", 1, 0, 0.5, -1);

  trawlmere_test_invoke(m_gui.get(), "slotListSearchUrls");

  // Byte order decides the expected list: the percent-encoded path comes first, then B, a and b,
  // and https comes last because ':' sorts before 's'. The encoded path is shown decoded.
  QCOMPARE(
      shownUrls(),
      (QStringList{QStringLiteral("http://example.com/\u00e9"),
                   QStringLiteral("http://example.com/B"), QStringLiteral("http://example.com/a"),
                   QStringLiteral("http://example.com/b"), QStringLiteral("https://a.example/")}));
  // The hash column stays hidden. The URL and hash items lack ItemIsEditable, so neither can be
  // edited in place.
  QVERIFY(table()->isColumnHidden(5));

  for (int row = 0; row < table()->rowCount(); row++)
    for (int column : {4, 5})
      QCOMPARE(table()->item(row, column)->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
}

void test_trawlmere_gui_search_urls::listingEditors_data()
{
  QTest::addColumn<int>("meta");
  QTest::addColumn<int>("paused");
  QTest::addColumn<double>("interval");
  QTest::addColumn<int>("depth");
  QTest::addColumn<bool>("metaShown");
  QTest::addColumn<bool>("pausedShown");
  QTest::addColumn<double>("intervalShown");

  // Stored values against what the editors show. Any non-zero flag checks its box. The interval is
  // clamped to 0.1 to 100 and shown with two decimals, so 1.237 becomes 1.24. The depth box lists
  // only -1, whatever depth is stored.
  QTest::newRow("column defaults") << 1 << 0 << 0.5 << -1 << true << false << 0.5;
  QTest::newRow("meta off, paused") << 0 << 1 << 2.5 << -1 << false << true << 2.5;
  QTest::newRow("any non-zero flag is checked") << 7 << -2 << 100.0 << -1 << true << true << 100.0;
  QTest::newRow("interval above range") << 1 << 0 << 250.0 << -1 << true << false << 100.0;
  QTest::newRow("interval zero") << 1 << 0 << 0.0 << -1 << true << false << 0.1;
  QTest::newRow("interval negative") << 1 << 0 << -3.0 << -1 << true << false << 0.1;
  QTest::newRow("three decimals") << 1 << 0 << 1.237 << -1 << true << false << 1.24;
  QTest::newRow("depth other than -1") << 1 << 0 << 0.5 << 3 << true << false << 0.5;
  QTest::newRow("depth zero") << 1 << 0 << 0.5 << 0 << true << false << 0.5;
}

void test_trawlmere_gui_search_urls::listingEditors()
{
  QFETCH(int, meta);
  QFETCH(int, paused);
  QFETCH(double, interval);
  QFETCH(int, depth);
  QFETCH(bool, metaShown);
  QFETCH(bool, pausedShown);
  QFETCH(double, intervalShown);

  // This second row is stored first and sits at row 0, so the row under test is row 1. The checks
  // below then also show that the listing left this other row alone.
  const QString other = storeRow("http://a.example/", 1, 0, 0.5, -1);
  const QString hash = storeRow("http://b.example/", meta, paused, interval, depth);
  QElapsedTimer clock;

  clock.start();
  trawlmere_test_invoke(m_gui.get(), "slotListSearchUrls");

  // An editor slot run while the listing reads the table would wait for
  // the database lock (seconds per row) and then fail to store.
  QVERIFY2(clock.elapsed() < 2500, "the listing ran editor slots");
  QCOMPARE(table()->rowCount(), 2);

  const int row = rowOf(hash);

  QCOMPARE(row, 1);

  auto metaBox = qobject_cast<QCheckBox *>(table()->cellWidget(row, 0));
  auto pausedBox = qobject_cast<QCheckBox *>(table()->cellWidget(row, 1));
  auto spinBox = qobject_cast<QDoubleSpinBox *>(table()->cellWidget(row, 2));
  auto comboBox = qobject_cast<QComboBox *>(table()->cellWidget(row, 3));

  QVERIFY(metaBox && pausedBox && spinBox && comboBox);
  QCOMPARE(metaBox->isChecked(), metaShown);
  QCOMPARE(pausedBox->isChecked(), pausedShown);
  QCOMPARE(spinBox->value(), intervalShown);
  QCOMPARE(spinBox->minimum(), 0.1);
  QCOMPARE(spinBox->maximum(), 100.0);
  // A stored depth of 3 or 0 is still shown as the single choice -1.
  QCOMPARE(comboBox->count(), 1);
  QCOMPARE(comboBox->currentText(), QStringLiteral("-1"));
  // Only the meta-data box carries a tooltip.
  QVERIFY(!metaBox->toolTip().isEmpty());
  QVERIFY(pausedBox->toolTip().isEmpty());

  // Each editor carries its row's hash in url_hash, which ties it to one stored row.
  for (QWidget *editor : {static_cast<QWidget *>(metaBox), static_cast<QWidget *>(pausedBox),
                          static_cast<QWidget *>(spinBox), static_cast<QWidget *>(comboBox)})
    QCOMPARE(editor->property("url_hash").toString(), hash);

  // Building the table stored nothing: a clamped or rounded display is not
  // written back, for this row or the other.
  const stored_row stored = storedRow(hash);

  QCOMPARE(stored.metaDataOnly, meta);
  QCOMPARE(stored.paused, paused);
  QCOMPARE(stored.requestInterval, interval);
  QCOMPARE(stored.searchDepth, depth);
  QCOMPARE(storedRow(other).requestInterval, 0.5);
}

void test_trawlmere_gui_search_urls::listingFailures_data()
{
  QTest::addColumn<QString>("failure");

  QTest::newRow("database does not open") << QStringLiteral("directory");
  QTest::newRow("table missing") << QStringLiteral("no table");
}

void test_trawlmere_gui_search_urls::listingFailures()
{
  QFETCH(QString, failure);

  storeRow("http://a.example/", 1, 0, 0.5, -1);
  trawlmere_test_invoke(m_gui.get(), "slotListSearchUrls");
  QCOMPARE(table()->rowCount(), 1);

  const QString file = m_home->filePath(trawlmere_names::SEARCH_URLS_FILE);

  // Replacing the database file with a directory makes opening it fail. Dropping the table leaves
  // the file but makes the query fail. Either way, the table ends up empty.
  if (failure == QLatin1String("directory")) {
    QVERIFY(QFile::remove(file));
    QVERIFY(QDir().mkdir(file));
  } else {
    sql(QStringLiteral("DROP TABLE trawlmere_search_urls"));
  }

  trawlmere_test_invoke(m_gui.get(), "slotListSearchUrls");
  QCOMPARE(table()->rowCount(), 0);
  // The listing leaves no override cursor behind on its failure path.
  QVERIFY(!QApplication::overrideCursor());
}

void test_trawlmere_gui_search_urls::addSearchUrl_data()
{
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("accept");
  QTest::addColumn<bool>("listedAgain");
  QTest::addColumn<QStringList>("stored");

  const QString existing = QStringLiteral("http://existing.example/");

  QTest::newRow("cancel") << QStringLiteral("http://new.example/") << false << false
                          << QStringList{existing};
  QTest::newRow("empty") << QString() << true << true << QStringList{existing};
  QTest::newRow("blank") << QStringLiteral("   \t ") << true << true << QStringList{existing};
  QTest::newRow("no valid URL") << QStringLiteral("exa mple") << true << true
                                << QStringList{existing};
  QTest::newRow("unclosed address")
      << QStringLiteral("[::1") << true << true << QStringList{existing};
  QTest::newRow("bare host") << QStringLiteral("  new.example ") << true << true
                             << QStringList{existing, QStringLiteral("http://new.example")};
  QTest::newRow("already listed") << QStringLiteral(" http://existing.example/ ") << true << true
                                  << QStringList{existing};
}

void test_trawlmere_gui_search_urls::addSearchUrl()
{
  QFETCH(QString, text);
  QFETCH(bool, accept);
  QFETCH(bool, listedAgain);
  QFETCH(QStringList, stored);

  // The existing row starts away from the column defaults (meta 0, paused 1, interval 7.0, depth
  // 3), so a reset caused by re-adding it can be seen.
  const QString hash = storeRow("http://existing.example/", 0, 1, 7.0, 3);

  trawlmere_test_invoke(m_gui.get(), "slotListSearchUrls");

  // Changed behind the table's back: only a new listing shows it.
  sql(QStringLiteral("UPDATE trawlmere_search_urls SET meta_data_only = 1 WHERE url_hash = ?"),
      {hash});
  addThroughDialog(text, accept);

  QCOMPARE(storedUrls(), stored);
  // After a cancel the table still holds its first listing, which is one row. Otherwise it is
  // listed again with every stored row.
  QCOMPARE(table()->rowCount(), listedAgain ? stored.size() : 1);

  const int row = rowOf(hash);
  auto metaBox = qobject_cast<QCheckBox *>(table()->cellWidget(row, 0));

  QVERIFY(metaBox);
  // The meta flag was set to 1 in the database after the first listing, so the box is checked only
  // if the dialog led to a new listing.
  QCOMPARE(metaBox->isChecked(), listedAgain);

  if (QTest::currentDataTag() == QLatin1String("already listed")) {
    // Added again: one row, back to the column defaults.
    const stored_row reset = storedRow(hash);

    QCOMPARE(reset.metaDataOnly, 1);
    QCOMPARE(reset.paused, 0);
    QCOMPARE(reset.requestInterval, 0.5);
    QCOMPARE(reset.searchDepth, -1);
    QVERIFY(!qobject_cast<QCheckBox *>(table()->cellWidget(row, 1))->isChecked());
    QCOMPARE(qobject_cast<QDoubleSpinBox *>(table()->cellWidget(row, 2))->value(), 0.5);
  }
}

void test_trawlmere_gui_search_urls::removeSelected_data()
{
  // selectedRows indexes a, b, c and d in that order, so {1, 3} selects b and d. Only a Yes answer
  // removes rows, and closing the box without a button counts as not agreeing.
  QTest::addColumn<QList<int>>("selectedRows");
  QTest::addColumn<int>("answer");
  QTest::addColumn<bool>("asked");
  QTest::addColumn<QStringList>("remaining");

  const QString a = QStringLiteral("http://a.example/");
  const QString b = QStringLiteral("http://b.example/");
  const QString c = QStringLiteral("http://c.example/");
  const QString d = QStringLiteral("http://d.example/");

  QTest::newRow("no selection") << QList<int>{} << int(QMessageBox::Yes) << false
                                << QStringList{a, b, c, d};
  QTest::newRow("answered No") << QList<int>{1, 3} << int(QMessageBox::No) << true
                               << QStringList{a, b, c, d};
  QTest::newRow("closed without a button")
      << QList<int>{1} << int(QMessageBox::NoButton) << true << QStringList{a, b, c, d};
  QTest::newRow("answered Yes") << QList<int>{1, 3} << int(QMessageBox::Yes) << true
                                << QStringList{a, c};
  QTest::newRow("Yes, every row") << QList<int>{0, 1, 2, 3} << int(QMessageBox::Yes) << true
                                  << QStringList{};
}

void test_trawlmere_gui_search_urls::removeSelected()
{
  QFETCH(QList<int>, selectedRows);
  QFETCH(int, answer);
  QFETCH(bool, asked);
  QFETCH(QStringList, remaining);

  QStringList hashes;

  for (const char *url :
       {"http://a.example/", "http://b.example/", "http://c.example/", "http://d.example/"})
    hashes << storeRow(url, 1, 0, 0.5, -1);

  trawlmere_test_invoke(m_gui.get(), "slotListSearchUrls");

  QStringList selected;

  for (int row : selectedRows)
    selected << hashes.at(row);

  select(selected);

  // Changed behind the table's back: only a new listing shows it.
  sql(QStringLiteral("UPDATE trawlmere_search_urls SET paused = 1"));

  // The answer is set before the click, because the question is asked during it.
  trawlmere_message_box::setNextAnswer(QMessageBox::StandardButton(answer));
  QTest::mouseClick(button("remove_search_urls"), Qt::LeftButton);

  const auto boxes = trawlmere_message_box::askedBoxes();

  // No question is asked when nothing is selected.
  QCOMPARE(boxes.size(), asked ? 1 : 0);

  if (asked) {
    QCOMPARE(boxes.at(0).icon, QMessageBox::Question);
    QCOMPARE(boxes.at(0).title, QStringLiteral("trawlmere: Confirmation"));
    QCOMPARE(boxes.at(0).text,
             QStringLiteral("Are you sure that you wish to remove the selected URLs?"));
    QCOMPARE(boxes.at(0).parent, static_cast<QWidget *>(m_gui.get()));
  }
  QCOMPARE(storedUrls(), remaining);

  // Listed again only after a removal.
  const bool removed = remaining.size() < 4;

  // Every stored row was paused behind the table's back, so row 0's paused box is checked only
  // when a removal listed the table again.
  QCOMPARE(table()->rowCount(), remaining.size());

  if (!remaining.isEmpty())
    QCOMPARE(qobject_cast<QCheckBox *>(table()->cellWidget(0, 1))->isChecked(), removed);
}

void test_trawlmere_gui_search_urls::editorWritesOwnRow_data()
{
  QTest::addColumn<int>("column");
  QTest::addColumn<int>("clicks");
  QTest::addColumn<QString>("storedColumn");
  QTest::addColumn<QVariant>("stored");

  // A meta box starts checked and a paused box unchecked, so one click flips the stored flag and a
  // second click restores it. The interval case sets the spin box directly.
  QTest::newRow("meta-data only unchecked")
      << 0 << 1 << QStringLiteral("meta_data_only") << QVariant(0);
  QTest::newRow("meta-data only checked again")
      << 0 << 2 << QStringLiteral("meta_data_only") << QVariant(1);
  QTest::newRow("paused checked") << 1 << 1 << QStringLiteral("paused") << QVariant(1);
  QTest::newRow("paused unchecked again") << 1 << 2 << QStringLiteral("paused") << QVariant(0);
  QTest::newRow("interval 2.50") << 2 << 0 << QStringLiteral("request_interval") << QVariant(2.5);
}

void test_trawlmere_gui_search_urls::editorWritesOwnRow()
{
  QFETCH(int, column);
  QFETCH(int, clicks);
  QFETCH(QString, storedColumn);
  QFETCH(QVariant, stored);

  QStringList hashes;

  for (const char *url : {"http://a.example/", "http://b.example/", "http://c.example/"})
    hashes << storeRow(url, 1, 0, 0.5, -1);

  trawlmere_test_invoke(m_gui.get(), "slotListSearchUrls");

  // Whole rows in URL order are taken before the edit, so rows a and c can be compared in full
  // afterwards.
  const auto before = sql(QStringLiteral("SELECT * FROM trawlmere_search_urls ORDER BY url"));
  QWidget *editor = table()->cellWidget(rowOf(hashes.at(1)), column);

  if (auto box = qobject_cast<QCheckBox *>(editor)) {
    for (int i = 0; i < clicks; i++)
      box->click();
  } else if (auto spin = qobject_cast<QDoubleSpinBox *>(editor)) {
    spin->setValue(2.50);
  } else {
    QFAIL("no editor in the cell");
  }

  const auto value = sql(
      QStringLiteral("SELECT %1 FROM trawlmere_search_urls WHERE url_hash = ?").arg(storedColumn),
      {hashes.at(1)});

  // value() on the lists yields an invalid variant when the row is missing, so the comparison
  // fails instead of indexing out of range.
  QCOMPARE(value.value(0).value(0), stored);

  // The other rows are untouched.
  const auto after = sql(QStringLiteral("SELECT * FROM trawlmere_search_urls ORDER BY url"));

  QCOMPARE(after.at(0), before.at(0));
  QCOMPARE(after.at(2), before.at(2));

  // A new listing shows what was stored.
  trawlmere_test_invoke(m_gui.get(), "slotListSearchUrls");
  editor = table()->cellWidget(rowOf(hashes.at(1)), column);

  if (auto box = qobject_cast<QCheckBox *>(editor))
    QCOMPARE(box->isChecked(), stored.toInt() != 0);
  else
    QCOMPARE(qobject_cast<QDoubleSpinBox *>(editor)->value(), stored.toDouble());
}

void test_trawlmere_gui_search_urls::typingStoresEachValue_data()
{
  QTest::addColumn<QString>("keys");
  QTest::addColumn<QList<double>>("storedAfterEachKey");

  // Each key is stored at once. For 2.5, the 2 stores 2, the dot leaves 2, and the 5 makes 2.5.
  QTest::newRow("2.5") << QStringLiteral("2.5") << QList<double>{2, 2, 2.5};
  QTest::newRow("37.25") << QStringLiteral("37.25") << QList<double>{3, 37, 37, 37.2, 37.25};
  // 150 is out of range: the spin box refuses the last key.
  QTest::newRow("150") << QStringLiteral("150") << QList<double>{1, 15, 15};
}

void test_trawlmere_gui_search_urls::typingStoresEachValue()
{
  QFETCH(QString, keys);
  QFETCH(QList<double>, storedAfterEachKey);

  const QString hash = storeRow("http://a.example/", 1, 0, 0.5, -1);

  trawlmere_test_invoke(m_gui.get(), "slotListSearchUrls");

  auto spin = qobject_cast<QDoubleSpinBox *>(table()->cellWidget(0, 2));

  QVERIFY(spin);
  // Selecting the shown 0.50 first makes the first key replace it instead of being appended.
  spin->selectAll();

  for (int i = 0; i < keys.size(); i++) {
    QTest::keyClick(spin, keys.at(i).toLatin1());
    QCOMPARE(storedRow(hash).requestInterval, storedAfterEachKey.at(i));
  }
}

void test_trawlmere_gui_search_urls::slotsWithoutEditor()
{
  // These stored values differ from everything the slots below would write (true, false, 9, -1 and
  // 7), so any write would show.
  const QString hash = storeRow("http://a.example/", 0, 1, 3.0, 5);

  trawlmere_test_invoke(m_gui.get(), "slotListSearchUrls");

  // Called directly, without a sending editor: nothing is stored.
  QVERIFY(QMetaObject::invokeMethod(m_gui.get(), "slotMetaDataOnly", Qt::DirectConnection,
                                    Q_ARG(bool, true)));
  QVERIFY(QMetaObject::invokeMethod(m_gui.get(), "slotPause", Qt::DirectConnection,
                                    Q_ARG(bool, false)));
  QVERIFY(QMetaObject::invokeMethod(m_gui.get(), "slotLoadIntervalChanged", Qt::DirectConnection,
                                    Q_ARG(QString, QStringLiteral("9"))));
  QVERIFY(QMetaObject::invokeMethod(m_gui.get(), "slotDepthChanged", Qt::DirectConnection,
                                    Q_ARG(QString, QStringLiteral("-1"))));

  // Senders of the wrong kind, carrying the row's hash, do nothing either.
  QPushButton button;
  QLineEdit line;

  button.setCheckable(true);
  button.setProperty("url_hash", hash);
  line.setProperty("url_hash", hash);
  // String-based connect returns false when no slot with that signature exists, so these checks
  // also confirm the slot names.
  QVERIFY(connect(&button, SIGNAL(toggled(bool)), m_gui.get(), SLOT(slotMetaDataOnly(bool))));
  QVERIFY(connect(&button, SIGNAL(toggled(bool)), m_gui.get(), SLOT(slotPause(bool))));
  QVERIFY(connect(&line, SIGNAL(textChanged(const QString &)), m_gui.get(),
                  SLOT(slotLoadIntervalChanged(const QString &))));
  QVERIFY(connect(&line, SIGNAL(textChanged(const QString &)), m_gui.get(),
                  SLOT(slotDepthChanged(const QString &))));
  // Checking and then unchecking emits toggled twice, once with each value.
  button.setChecked(true);
  button.setChecked(false);
  line.setText(QStringLiteral("7"));

  const stored_row stored = storedRow(hash);

  QCOMPARE(stored.metaDataOnly, 0);
  QCOMPARE(stored.paused, 1);
  QCOMPARE(stored.requestInterval, 3.0);
  QCOMPARE(stored.searchDepth, 5);
}

void test_trawlmere_gui_search_urls::selectionSurvives_data()
{
  QTest::addColumn<QString>("action");
  QTest::addColumn<QStringList>("selected");
  QTest::addColumn<QStringList>("selectedAfter");

  const QString b = QStringLiteral("http://b.example/");
  const QString c = QStringLiteral("http://c.example/");
  const QString e = QStringLiteral("http://e.example/");

  // The selection is expected to follow the hashes. A refresh keeps b and e. Deleting e elsewhere
  // leaves only b. Adding a0 sorts it after a, which moves b and e down one row, yet both stay
  // selected. Removing c moves d into c's row, and d must not become selected.
  QTest::newRow("refresh") << QStringLiteral("refresh") << QStringList{b, e} << QStringList{b, e};
  QTest::newRow("refresh, one row deleted elsewhere")
      << QStringLiteral("delete e elsewhere") << QStringList{b, e} << QStringList{b};
  QTest::newRow("add a row before them")
      << QStringLiteral("add a0") << QStringList{b, e} << QStringList{b, e};
  QTest::newRow("remove the selected row")
      << QStringLiteral("remove selected") << QStringList{c} << QStringList{};
}

void test_trawlmere_gui_search_urls::selectionSurvives()
{
  QFETCH(QString, action);
  QFETCH(QStringList, selected);
  QFETCH(QStringList, selectedAfter);

  QHash<QString, QString> hashes;

  for (const char *url : {"http://a.example/", "http://b.example/", "http://c.example/",
                          "http://d.example/", "http://e.example/"})
    hashes.insert(QString::fromLatin1(url), storeRow(url, 1, 0, 0.5, -1));

  // Maps URLs to their hashes and sorts the result, to match selectedHashes.
  auto hashesOf = [&](const QStringList &urls) {
    QStringList list;

    for (const auto &url : urls)
      list << hashes.value(url);

    list.sort();
    return list;
  };

  trawlmere_test_invoke(m_gui.get(), "slotListSearchUrls");
  select(hashesOf(selected));
  QCOMPARE(selectedHashes(), hashesOf(selected));

  if (action == QLatin1String("refresh")) {
    QTest::mouseClick(button("list_search_urls"), Qt::LeftButton);
  } else if (action == QLatin1String("delete e elsewhere")) {
    // The removal goes through the shared code rather than the window, so the table only learns of
    // it on the next listing.
    trawlmere_common::removeSearchUrls({hashes.value(QStringLiteral("http://e.example/"))});
    trawlmere_test_invoke(m_gui.get(), "slotListSearchUrls");
  } else if (action == QLatin1String("add a0")) {
    addThroughDialog(QStringLiteral("http://a0.example/"), true);
    // Five rows become six here; removing c below leaves four.
    QCOMPARE(table()->rowCount(), 6);
  } else {
    trawlmere_message_box::setNextAnswer(QMessageBox::Yes);
    trawlmere_test_invoke(m_gui.get(), "slotRemoveSelectedSearchUrls");
    QCOMPARE(trawlmere_message_box::askedBoxes().size(), 1);
    QCOMPARE(table()->rowCount(), 4);
  }

  // Nothing else is selected, in particular no row that moved into a
  // selected row's place.
  QCOMPARE(selectedHashes(), hashesOf(selectedAfter));
}

QTEST_MAIN(test_trawlmere_gui_search_urls)
#include "test_trawlmere_gui_search_urls.moc"
