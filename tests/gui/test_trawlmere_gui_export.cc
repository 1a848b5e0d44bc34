/*
 * Qt Test suite that drives the GUI's export definition window and its export run. init gives
 * every test a fresh home directory, a separate directory for the user's database files, and a
 * quiet GUI. Each test builds database files through trawlmere_test_sql and works the widgets
 * through the private helpers: openWindow, chooseDatabase, clickTable and map for the definition,
 * then listPages, check and runExport for an export. It then compares the stored definition, the
 * rows in the target table, the stored pages and the parsed-URL table. progress_watcher polls
 * top-level widgets during an export to inspect the progress dialog and, when asked, to cancel it.
 */
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlField>
#include <QSqlRecord>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "trawlmere_common.h"
#include "trawlmere_gui.h"
#include "trawlmere_message_box.h"
#include "trawlmere_names.h"
#include "trawlmere_test_debug_lines.h"
#include "trawlmere_test_home.h"
#include "trawlmere_test_sql.h"
#include "trawlmere_test_window.h"

using Definition = QHash<QString, QString>;
using trawlmere_test_sql::Rows;

namespace {

// The order matches TARGET_COLUMNS, so index i pairs a key with its column; targetDefinition and
// the mapping loops in the tests depend on this pairing.
const QStringList FIELD_KEYS{"field_content", "field_description", "field_title", "field_url"};
// These are the items every mapping box must list, in this order; "-" at index 0 is the unmapped
// state each box starts in.
const QStringList MAPPING_ITEMS{"-", "field_content", "field_description", "field_title",
                                "field_url"};

// Quotes an SQL identifier by doubling inner double quotes and wrapping the whole name, so a.b "c"
// becomes "a.b ""c""". The parameter is taken by value, so replace() leaves the caller's string
// untouched.
QString quoted(QString name)
{
  return QLatin1Char('"') + name.replace(QLatin1Char('"'), QLatin1String("\"\"")) +
         QLatin1Char('"');
}

// The user's export target: a table whose own name and column names hold a
// dot, blanks, double quotes and SQL key words (content, description, title
// and URL in this order), and which refuses a page titled "refused".
const QString TARGET_TABLE = QStringLiteral("select \"pages\".of mine\"");
// Index i is the column that FIELD_KEYS[i] maps to, so field_title goes to the column whose name
// is "title" with its quotes.
const QStringList TARGET_COLUMNS{"order", "group by", "\"title\"", "url.text"};
// The CHECK constraint that createTarget puts on the title column rejects exactly this text, so an
// insert with this title fails.
const QString REFUSED_TITLE = QStringLiteral("refused");

// Creates a table "other" holding one row that must survive exports, and the target table. The
// content column is BLOB and the title column carries the CHECK. Returns path when every statement
// succeeded and an empty string otherwise, so callers test isEmpty().
QString createTarget(const QString &path)
{
  const QStringList &columns = TARGET_COLUMNS;
  const bool created = trawlmere_test_sql::execute(
      path, {QStringLiteral("CREATE TABLE other(v TEXT)"),
             QStringLiteral("INSERT INTO other VALUES('kept')"),
             QStringLiteral(
                 "CREATE TABLE %1(%2 BLOB, %3 TEXT, %4 TEXT CHECK(CAST(%4 AS TEXT) <> '%5'), %6 "
                 "TEXT)")
                 .arg(quoted(TARGET_TABLE), quoted(columns.at(0)), quoted(columns.at(1)),
                      quoted(columns.at(2)), REFUSED_TITLE, quoted(columns.at(3)))});

  return created ? path : QString();
}

// Builds the definition the form should save for the target: database path and table, and each
// FIELD_KEYS[i] mapped to TARGET_COLUMNS[i].
Definition targetDefinition(const QString &path)
{
  Definition definition{{"database_path", path}, {"database_table", TARGET_TABLE}};

  for (int i = 0; i < FIELD_KEYS.size(); i++)
    definition[FIELD_KEYS.at(i)] = TARGET_COLUMNS.at(i);

  return definition;
}

// Every row of the target table, each value followed by its storage type.
Rows targetRows(const QString &path)
{
  // Interleaves each quoted column with typeof() of it, giving eight values per row in column
  // order. ORDER BY rowid returns rows in insertion order, which is the order in which they were
  // exported.
  QStringList columns;

  for (const QString &column : TARGET_COLUMNS)
    columns << quoted(column) << QStringLiteral("typeof(%1)").arg(quoted(column));

  return trawlmere_test_sql::select(
      path, QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid")
                .arg(columns.join(QStringLiteral(", ")), quoted(TARGET_TABLE)));
}

// One parsed page, with the four values saveParsedUrl receives.
struct page
{
  QByteArray content;
  QString description;
  QString title;
  QUrl url;
};

// A page as the kernel stores it: binary content, and text with blanks
// around it that the export trims.
page makePage(int i, const QString &title = QString())
{
  // The explicit length of 11 keeps the embedded NUL and the non-UTF-8 0xff byte in the content,
  // because a plain char* constructor would stop at the NUL. The URL has a non-ASCII path and a
  // space in its query, so its encoded form differs from its display form. A non-empty title, such
  // as REFUSED_TITLE, replaces the padded default.
  return {QByteArray("<html>\0\xc3\xa4\xff ", 11) + QByteArray::number(i) + "</html>",
          QStringLiteral("  description \u00e4 %1\n").arg(i),
          title.isEmpty() ? QStringLiteral("\ttitle \u00fc %1 ").arg(i) : title,
          QUrl(QStringLiteral("http://example.com/p\u00e4ge/%1?q=a b").arg(i))};
}

// Stores the page through the common layer, bypassing the GUI, so the parsed-URL table shows it
// only after the next listing.
void storePage(const page &p)
{
  trawlmere_common::saveParsedUrl(p.content, p.description, p.title, p.url);
}

// The row the target receives for a page: each value as bytes, a blob.
QList<QVariant> exportedRow(const page &p)
{
  // Each value is followed by "blob" because the export writes bytes: the content as is,
  // description and title trimmed and in UTF-8, and the URL fully encoded.
  const QString blob = QStringLiteral("blob");

  return {p.content,
          blob,
          p.description.trimmed().toUtf8(),
          blob,
          p.title.trimmed().toUtf8(),
          blob,
          p.url.toEncoded(QUrl::FullyEncoded),
          blob};
}

// Takes column 1 of each row that parsedUrls(1000, 0) returns as the URL and sorts by string form,
// so comparisons do not depend on storage order.
QList<QUrl> storedUrls()
{
  QList<QUrl> urls;

  for (const auto &row : trawlmere_common::parsedUrls(1000, 0))
    urls << row.at(1).toUrl();

  std::sort(urls.begin(), urls.end(),
            [](const QUrl &a, const QUrl &b) { return a.toString() < b.toString(); });
  return urls;
}

// Returns the SHA-256 of the whole file, or an empty array when it cannot be opened.
// Before-and-after comparisons therefore also hold for a path that does not exist.
QByteArray fileDigest(const QString &path)
{
  QFile file(path);

  return file.open(QIODevice::ReadOnly)
             ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
             : QByteArray();
}

// Watches, at every pass of the event loop, for the export's progress
// dialog: records how it was set up and the last value it showed, and
// cancels it once it shows cancelAt (never when cancelAt is negative).
class progress_watcher
{
 public:
  // An interval of 0 makes the timer fire whenever the event loop runs, so the watcher sees the
  // dialog only while the export lets the loop turn.
  explicit progress_watcher(int cancelAt = -1)
  {
    m_timer.setInterval(0);
    QObject::connect(&m_timer, &QTimer::timeout, [this, cancelAt]() {
      // The dialog is found by type among all top-level widgets, because the test has no handle to
      // it.
      for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto dialog = qobject_cast<QProgressDialog *>(widget);

        if (!dialog || !dialog->isVisible())
          continue;

        // The setup is recorded only on the first sighting; lastValue keeps updating on every
        // pass.
        if (!seen) {
          seen = true;
          title = dialog->windowTitle();
          label = dialog->labelText();
          modality = dialog->windowModality();
          parent = dialog->parentWidget();
          minimum = dialog->minimum();
          maximum = dialog->maximum();
        }

        lastValue = dialog->value();

        // The cancelledAt guard makes the cancel happen once. cancelledAt records the value
        // actually shown, which can exceed cancelAt if the loop did not run at that exact step.
        if (cancelAt >= 0 && lastValue >= cancelAt && cancelledAt < 0) {
          cancelledAt = lastValue;
          dialog->cancel();
        }
      }
    });
    m_timer.start();
  }

  bool seen = false;
  QString title;
  QString label;
  Qt::WindowModality modality = Qt::NonModal;
  // This pointer is only compared with the main window and never dereferenced.
  QWidget *parent = nullptr;
  int minimum = -1;
  int maximum = -1;
  int lastValue = -1;
  int cancelledAt = -1;

 private:
  // The timer connection captures this, and the timer lives and dies with the watcher, so polling
  // stops when the watcher goes out of scope.
  QTimer m_timer;
};

// The widgets of the export definition window, by their object names.
struct export_form
{
  // Every pointer comes from a lookup by object name; ui() builds a new form on each call, so the
  // pointers always come from the current window.
  explicit export_form(const QMainWindow *window)
      : export_database_path(trawlmere_test_child<QLineEdit>(window, "export_database_path")),
        tables_table(trawlmere_test_child<QTableWidget>(window, "tables_table")),
        fields_table(trawlmere_test_child<QTableWidget>(window, "fields_table")),
        select(trawlmere_test_child<QPushButton>(window, "select")),
        save(trawlmere_test_child<QPushButton>(window, "save")),
        action_Close(trawlmere_test_child<QAction>(window, "action_Close"))
  {
  }

  QLineEdit *export_database_path;
  QTableWidget *tables_table;
  QTableWidget *fields_table;
  QPushButton *select;
  QPushButton *save;
  QAction *action_Close;
};

}  // namespace

// Qt Test runs each private slot as a test, with init before it and cleanup after it; a slot with
// a _data twin runs once per data row.
class test_trawlmere_gui_export : public QObject
{
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void firstOpening();
  void selectDatabase_data();
  void selectDatabase();
  void saveAndReopen();
  void twoColumnsMappedToOneKey();
  void otherTableResetsMappings();
  void failedSave_data();
  void failedSave();
  void staleDefinition_data();
  void staleDefinition();
  void deleteExportedBoxStored();

  void exportDeclined();
  void exportNothingChecked_data();
  void exportNothingChecked();
  void exportCheckedRows_data();
  void exportCheckedRows();
  void cancelStopsBeforeNextRow();
  void unusableTarget_data();
  void unusableTarget();

 private:
  // The window is looked up under the GUI by object name; it exists while hidden, which is why
  // firstOpening can test its visibility before opening it.
  QMainWindow *exportWindow() const
  {
    return trawlmere_test_child<QMainWindow>(m_gui.get(), QStringLiteral("trawlmere_export"));
  }
  export_form ui() const { return export_form(exportWindow()); }
  template <typename T>
  T *mainChild(const char *name) const
  {
    return trawlmere_test_main_child<T>(m_gui.get(), QLatin1String(name));
  }
  QTableWidget *parsedUrls() const { return mainChild<QTableWidget>("parsed_urls"); }
  QCheckBox *deleteExportedBox() const { return mainChild<QCheckBox>("delete_exported_urls"); }
  QCheckBox *periodicBox() const { return mainChild<QCheckBox>("periodically_list_parsed_urls"); }
  QStringList column(QTableWidget *table, int column) const;
  QStringList mappings() const;
  void openWindow();
  void chooseDatabase(const QString &path);
  void clickTable(const QString &name);
  void map(const QHash<QString, QString> &columnToKey);
  void listPages(const QList<page> &pages);
  int rowOf(const QUrl &url) const;
  void check(const QList<int> &rows);
  void runExport(bool yes);

  // m_home holds the application's own files, and m_user holds the databases the tests choose as
  // export targets.
  std::unique_ptr<trawlmere_test_home> m_home;
  std::unique_ptr<QTemporaryDir> m_user;
  trawlmere_test_gui_ptr m_gui;
};

// Every test gets new directories, so settings, stored pages and the export definition do not
// carry over between tests. The application is prepared with the home path before the GUI is
// built.
void test_trawlmere_gui_export::init()
{
  m_home = std::make_unique<trawlmere_test_home>();
  m_user = std::make_unique<QTemporaryDir>();
  QVERIFY(m_home->isValid());
  QVERIFY(m_user->isValid());
  trawlmere_test_prepare_application(m_home->path());
  m_gui = trawlmere_test_make_quiet_gui();
}

// The GUI goes first, while the directories it may still use exist.
void test_trawlmere_gui_export::cleanup()
{
  m_gui.reset();
  m_user.reset();
  m_home.reset();
}

// A cell without an item yields an empty string, so indexes in the result stay aligned with table
// rows.
QStringList test_trawlmere_gui_export::column(QTableWidget *table, int column) const
{
  QStringList texts;

  for (int row = 0; row < table->rowCount(); row++)
    texts << (table->item(row, column) ? table->item(row, column)->text() : QString());

  return texts;
}

// The mapping box's current text on every row of the column list.
QStringList test_trawlmere_gui_export::mappings() const
{
  QStringList texts;

  for (int row = 0; row < ui().fields_table->rowCount(); row++) {
    auto box = qobject_cast<QComboBox *>(ui().fields_table->cellWidget(row, 2));

    // "(none)" marks a row without a combo box, so a comparison against mapping names fails
    // visibly.
    texts << (box ? box->currentText() : QStringLiteral("(none)"));
  }

  return texts;
}

// The test waits until the window is exposed, so the mouse clicks in clickTable land on mapped
// widgets.
void test_trawlmere_gui_export::openWindow()
{
  trawlmere_test_child<QAction>(m_gui.get(), QStringLiteral("action_Export_Definition"))->trigger();
  QVERIFY(exportWindow()->isVisible());
  QVERIFY(QTest::qWaitForWindowExposed(exportWindow()));
}

// Chooses path in the file dialog of "Select", typed as a user would.
void test_trawlmere_gui_export::chooseDatabase(const QString &path)
{
  // The handler types path into the dialog's file-name edit and accepts; if the edit is missing it
  // rejects, and the path check below then fails. seen must read true after the click, which
  // proves a dialog was shown.
  auto seen = trawlmere_test_answer<QFileDialog>([path](QFileDialog *dialog) {
    auto name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));

    if (name) {
      name->setText(path);
      // Calling through QDialog still reaches the file dialog's own accept by virtual dispatch, so
      // the typed name is taken as the choice.
      static_cast<QDialog *>(dialog)->accept();
    } else {
      dialog->reject();
    }
  });

  ui().select->click();
  QVERIFY(*seen);
  QCOMPARE(ui().export_database_path->text(), path);
}

// Clicks the row of the table list that shows name.
void test_trawlmere_gui_export::clickTable(const QString &name)
{
  QTableWidget *tables = ui().tables_table;
  // The row is found by its text in column 0; -1 fails with the name in the message.
  const int row = column(tables, 0).indexOf(name);

  QVERIFY2(row >= 0, qPrintable(name));
  // Scrolling first keeps the item's rectangle inside the viewport, so the click hits it.
  tables->scrollToItem(tables->item(row, 0));
  QTest::mouseClick(tables->viewport(), Qt::LeftButton, Qt::NoModifier,
                    tables->visualItemRect(tables->item(row, 0)).center());
  // currentRow confirms that the click really selected the row.
  QCOMPARE(tables->currentRow(), row);
}

// Sets the mapping box of each named column; the others keep theirs.
void test_trawlmere_gui_export::map(const QHash<QString, QString> &columnToKey)
{
  const QStringList names = column(ui().fields_table, 0);

  for (auto it = columnToKey.cbegin(); it != columnToKey.cend(); ++it) {
    // A name that is not listed gives index -1, and cellWidget(-1, 2) returns null, which the
    // QVERIFY2 below reports with the name.
    auto box = qobject_cast<QComboBox *>(ui().fields_table->cellWidget(names.indexOf(it.key()), 2));

    QVERIFY2(box, qPrintable(it.key()));
    // findText returns -1 for a key the box lacks, and that index leaves the box with no current
    // item.
    box->setCurrentIndex(box->findText(it.value()));
  }
}

// Stores the pages, then invokes slotListParsedUrls by name to refresh the table. The count check
// assumes nothing was stored before.
void test_trawlmere_gui_export::listPages(const QList<page> &pages)
{
  for (const page &p : pages)
    storePage(p);

  trawlmere_test_invoke(m_gui.get(), "slotListParsedUrls");
  QCOMPARE(parsedUrls()->rowCount(), pages.size());
}

// The row of the parsed-pages table that shows url.
int test_trawlmere_gui_export::rowOf(const QUrl &url) const
{
  QTableWidget *table = parsedUrls();

  // Both sides are compared fully encoded, because the table text may show the URL in a decoded
  // form; TolerantMode parses the space it can contain.
  for (int row = 0; row < table->rowCount(); row++)
    if (table->item(row, 1) &&
        QUrl(table->item(row, 1)->text(), QUrl::TolerantMode).toEncoded(QUrl::FullyEncoded) ==
            url.toEncoded(QUrl::FullyEncoded))
      return row;

  return -1;
}

// Checks the export boxes of rows as a click does.
void test_trawlmere_gui_export::check(const QList<int> &rows)
{
  for (int row : rows) {
    auto box = qobject_cast<QCheckBox *>(parsedUrls()->cellWidget(row, 0));

    QVERIFY(box);
    // click() rather than setChecked() runs the same signal path as a user's click.
    box->click();
    QVERIFY(box->isChecked());
  }
}

// Clicks Export and answers its question.
void test_trawlmere_gui_export::runExport(bool yes)
{
  // The answer must be queued before the click, because the question is asked during it.
  trawlmere_test_answer_next_box(yes ? QMessageBox::Yes : QMessageBox::No);
  mainChild<QPushButton>("export_toggled")->click();

  const auto boxes = trawlmere_message_box::askedBoxes();

  // Exactly one box, the confirmation, may appear during the click, and it must be parented to the
  // main window.
  QCOMPARE(boxes.size(), 1);
  QCOMPARE(boxes.at(0).text, QStringLiteral("Have you prepared an export definition?"));
  QCOMPARE(boxes.at(0).parent, static_cast<QWidget *>(m_gui.get()));
}

void test_trawlmere_gui_export::firstOpening()
{
  QVERIFY(!exportWindow()->isVisible());
  openWindow();
  // With no stored definition, the form opens empty.
  QCOMPARE(ui().export_database_path->text(), QString());
  QCOMPARE(ui().tables_table->rowCount(), 0);
  QCOMPARE(ui().fields_table->rowCount(), 0);

  // Esc closes (hides) it again.
  ui().action_Close->trigger();
  QVERIFY(!exportWindow()->isVisible());
}

void test_trawlmere_gui_export::selectDatabase_data()
{
  QTest::addColumn<QString>("kind");

  QTest::newRow("database") << "database";
  QTest::newRow("not a database") << "text";
  QTest::newRow("cancelled") << "cancel";
}

// Starts from before.db with table t chosen, then picks a database, a text file or cancels. The
// test checks how the file dialog is set up and what the form keeps.
void test_trawlmere_gui_export::selectDatabase()
{
  QFETCH(QString, kind);

  const QString before = m_user->filePath(QStringLiteral("before.db"));
  const QString database = m_user->filePath(QStringLiteral("chosen.db"));
  const QString text = m_user->filePath(QStringLiteral("notes.txt"));

  // before.db gives the form an earlier state that a cancel must keep and a new choice must drop.
  QVERIFY(trawlmere_test_sql::execute(before, {QStringLiteral("CREATE TABLE t(a, b)")}));
  // The view v must not appear in the table list; only the three tables, sorted by name, are
  // listed.
  QVERIFY(trawlmere_test_sql::execute(
      database,
      {QStringLiteral("CREATE TABLE pages(x)"), QStringLiteral("CREATE TABLE archive(x)"),
       QStringLiteral("CREATE TABLE notes(x)"), QStringLiteral("CREATE VIEW v AS SELECT 1")}));
  {
    // The text file's digest is checked at the end, to show that choosing it did not write to it.
    QFile file(text);

    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
  }

  openWindow();
  chooseDatabase(before);
  clickTable(QStringLiteral("t"));
  QCOMPARE(ui().fields_table->rowCount(), 2);

  const QString chosen = kind == QLatin1String("database") ? database : text;
  QString title;
  QString acceptLabel;
  QString directory;
  QWidget *parent = nullptr;
  QFileDialog::FileMode mode = QFileDialog::AnyFile;
  QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptSave;

  auto seen = trawlmere_test_answer<QFileDialog>([&](QFileDialog *dialog) {
    title = dialog->windowTitle();
    acceptLabel = dialog->labelText(QFileDialog::Accept);
    directory = dialog->directory().absolutePath();
    parent = dialog->parentWidget();
    mode = dialog->fileMode();
    acceptMode = dialog->acceptMode();

    auto name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));

    if (kind != QLatin1String("cancel") && name) {
      name->setText(chosen);
      static_cast<QDialog *>(dialog)->accept();
    } else {
      dialog->reject();
    }
  });

  ui().select->click();
  QVERIFY(*seen);
  QCOMPARE(title, QStringLiteral("trawlmere: Select Export Database"));
  QCOMPARE(acceptLabel, QStringLiteral("&Select"));
  // The dialog must start in the user's home directory, whatever file was chosen before.
  QCOMPARE(directory, QDir::homePath());
  QCOMPARE(parent, static_cast<QWidget *>(exportWindow()));
  QCOMPARE(mode, QFileDialog::ExistingFile);
  QCOMPARE(acceptMode, QFileDialog::AcceptOpen);

  if (kind == QLatin1String("cancel")) {
    QCOMPARE(ui().export_database_path->text(), before);
    QCOMPARE(column(ui().tables_table, 0), QStringList{"t"});
    QCOMPARE(ui().fields_table->rowCount(), 2);
    return;
  }

  // A new file drops the table chosen before and its columns.
  QCOMPARE(ui().export_database_path->text(), chosen);
  // A text file lists no tables, while the database lists its tables sorted and leaves the view
  // out.
  QCOMPARE(column(ui().tables_table, 0), kind == QLatin1String("database")
                                             ? QStringList({"archive", "notes", "pages"})
                                             : QStringList());
  QCOMPARE(ui().fields_table->rowCount(), 0);
  QCOMPARE(fileDigest(text),
           QCryptographicHash::hash(QByteArray(4096, 'x'), QCryptographicHash::Sha256));
}

void test_trawlmere_gui_export::saveAndReopen()
{
  // The target is first created by createTarget, then dropped and rebuilt below with the wider
  // column set.
  const QString path = createTarget(m_user->filePath(QStringLiteral("mine.db")));

  QVERIFY(!path.isEmpty());

  // The same columns under a plain name, for the types the SQL driver
  // reports, plus types of each kind the driver tells apart.
  const QString kinds = QStringLiteral(
                            "(%1 BLOB, %2 TEXT, %3 TEXT, %4 TEXT, n INTEGER, i INT, d DOUBLE, r "
                            "REAL, m NUMERIC(10, 2), "
                            "f FLOAT, b BOOLEAN, v VARCHAR(20), untyped)")
                            .arg(quoted(TARGET_COLUMNS.at(0)), quoted(TARGET_COLUMNS.at(1)),
                                 quoted(TARGET_COLUMNS.at(2)), quoted(TARGET_COLUMNS.at(3)));

  // The same column list goes into "plain", into a table named a.b "c", and into the rebuilt
  // target, so the window is tested against awkward table names too.
  QVERIFY(trawlmere_test_sql::execute(
      path, {QStringLiteral("CREATE TABLE plain%1").arg(kinds),
             QStringLiteral("CREATE TABLE %1%2").arg(quoted(QStringLiteral("a.b \"c\"")), kinds),
             QStringLiteral("DROP TABLE %1").arg(quoted(TARGET_TABLE)),
             QStringLiteral("CREATE TABLE %1%2").arg(quoted(TARGET_TABLE), kinds)}));

  // Maps each column name to the QVariant type name that the Qt SQL driver reports; the window's
  // type column must show the same text.
  QHash<QString, QString> driverTypes;

  trawlmere_test_sql::onDatabase(path, [&driverTypes](QSqlDatabase &db) {
    const QSqlRecord record = db.record(QStringLiteral("plain"));

    for (int i = 0; i < record.count(); i++)
      driverTypes[record.fieldName(i)] =
          QString::fromLatin1(QVariant::typeToName(record.field(i).type()));
  });
  // 13 is the four target columns plus the nine extra ones.
  QCOMPARE(driverTypes.size(), 13);

  openWindow();
  chooseDatabase(path);
  // The list is sorted by name: a, o, p, then the target name starting with s.
  QCOMPARE(column(ui().tables_table, 0),
           QStringList({"a.b \"c\"", "other", "plain", TARGET_TABLE}));
  clickTable(TARGET_TABLE);

  QStringList names = driverTypes.keys();

  std::sort(names.begin(), names.end());
  // Column rows are sorted by name, not kept in table order.
  QCOMPARE(column(ui().fields_table, 0), names);

  for (int row = 0; row < names.size(); row++) {
    QCOMPARE(ui().fields_table->item(row, 1)->text(), driverTypes.value(names.at(row)));
    // Name cells may be selected but not edited.
    QCOMPARE(ui().fields_table->item(row, 0)->flags(), Qt::ItemIsEnabled | Qt::ItemIsSelectable);

    auto box = qobject_cast<QComboBox *>(ui().fields_table->cellWidget(row, 2));

    QVERIFY(box);
    QVERIFY(!box->isEditable());

    QStringList items;

    for (int i = 0; i < box->count(); i++)
      items << box->itemText(i);

    QCOMPARE(items, MAPPING_ITEMS);
    QCOMPARE(box->currentIndex(), 0);
  }

  QHash<QString, QString> mapping;

  for (int i = 0; i < FIELD_KEYS.size(); i++)
    mapping[TARGET_COLUMNS.at(i)] = FIELD_KEYS.at(i);

  map(mapping);

  // An Ok answer is queued, yet a successful save must ask nothing.
  trawlmere_test_answer_next_box(QMessageBox::Ok);
  ui().save->click();
  QCOMPARE(trawlmere_message_box::askedBoxes().size(), 0);
  QVERIFY(exportWindow()->isVisible());
  // Only the five mapped columns enter the definition; the other columns and their types are not
  // stored.
  QCOMPARE(trawlmere_common::exportDefinition(), targetDefinition(path));

  // Unsaved changes: another file, then another table of the first file.
  const QString elsewhere = m_user->filePath(QStringLiteral("elsewhere.db"));

  QVERIFY(trawlmere_test_sql::execute(elsewhere, {QStringLiteral("CREATE TABLE e(x)")}));
  chooseDatabase(elsewhere);
  chooseDatabase(path);
  clickTable(QStringLiteral("plain"));
  map({{QStringLiteral("n"), QStringLiteral("field_url")}});
  // The window closes without saving the changes just made.
  ui().action_Close->trigger();

  // On reopening, the window shows the saved definition, not the unsaved changes: the first path,
  // the target table selected, and the saved mappings.
  openWindow();
  QCOMPARE(ui().export_database_path->text(), path);

  const auto selected = ui().tables_table->selectedItems();

  QCOMPARE(selected.size(), 1);
  QCOMPARE(selected.first()->text(), TARGET_TABLE);
  QCOMPARE(column(ui().fields_table, 0), names);

  QStringList expected;

  // Columns without a saved mapping must show "-".
  for (const QString &name : names)
    expected << mapping.value(name, QStringLiteral("-"));

  QCOMPARE(mappings(), expected);
}

// Columns b and d both map to field_title. The save still succeeds without a box and stores d, the
// later of the two in sorted order; on reopening b shows "-".
void test_trawlmere_gui_export::twoColumnsMappedToOneKey()
{
  const QString path = m_user->filePath(QStringLiteral("mine.db"));

  QVERIFY(trawlmere_test_sql::execute(path, {QStringLiteral("CREATE TABLE t(e, d, c, b, a)")}));
  openWindow();
  chooseDatabase(path);
  clickTable(QStringLiteral("t"));
  QCOMPARE(column(ui().fields_table, 0), QStringList({"a", "b", "c", "d", "e"}));
  map({{"a", "field_content"},
       {"b", "field_title"},
       {"c", "field_description"},
       {"d", "field_title"},
       {"e", "field_url"}});

  trawlmere_test_answer_next_box(QMessageBox::Ok);
  ui().save->click();
  QCOMPARE(trawlmere_message_box::askedBoxes().size(), 0);
  QCOMPARE(trawlmere_common::exportDefinition().value(QStringLiteral("field_title")),
           QStringLiteral("d"));

  openWindow();
  QCOMPARE(mappings(),
           QStringList({"field_content", "-", "field_description", "field_title", "field_url"}));
}

// Switching tables resets every mapping to "-", and coming back to the first table does not
// restore the mappings it had.
void test_trawlmere_gui_export::otherTableResetsMappings()
{
  const QString path = m_user->filePath(QStringLiteral("mine.db"));

  QVERIFY(trawlmere_test_sql::execute(path, {QStringLiteral("CREATE TABLE one(a, b)"),
                                             QStringLiteral("CREATE TABLE two(b, c, d)")}));
  openWindow();
  chooseDatabase(path);
  clickTable(QStringLiteral("one"));
  map({{"a", "field_url"}, {"b", "field_title"}});
  clickTable(QStringLiteral("two"));
  QCOMPARE(column(ui().fields_table, 0), QStringList({"b", "c", "d"}));
  QCOMPARE(mappings(), QStringList({"-", "-", "-"}));
  clickTable(QStringLiteral("one"));
  QCOMPARE(mappings(), QStringList({"-", "-"}));
}

// Five rows: no table chosen at all, or one key from FIELD_KEYS left unmapped.
void test_trawlmere_gui_export::failedSave_data()
{
  QTest::addColumn<bool>("chooseTable");
  QTest::addColumn<QString>("unmapped");

  QTest::newRow("no table chosen") << false << "";

  for (const QString &key : FIELD_KEYS)
    QTest::newRow(qPrintable(key + " unmapped")) << true << key;
}

void test_trawlmere_gui_export::failedSave()
{
  QFETCH(bool, chooseTable);
  QFETCH(QString, unmapped);

  const QString path = m_user->filePath(QStringLiteral("mine.db"));
  // A valid definition is stored first, so the failed save can be shown to leave it intact.
  const Definition stored{
      {"database_path", "/stored.db"}, {"database_table", "s"}, {"field_content", "c"},
      {"field_description", "d"},      {"field_title", "t"},    {"field_url", "u"}};

  QVERIFY(trawlmere_common::saveExportDefinition(stored));
  QVERIFY(trawlmere_test_sql::execute(path, {QStringLiteral("CREATE TABLE t(a, b, c, d, e)")}));
  openWindow();
  chooseDatabase(path);

  if (chooseTable) {
    clickTable(QStringLiteral("t"));

    QHash<QString, QString> mapping;

    for (int i = 0; i < FIELD_KEYS.size(); i++)
      if (FIELD_KEYS.at(i) != unmapped)
        mapping[QString(QLatin1Char('a' + i))] = FIELD_KEYS.at(i);

    map(mapping);
  }

  trawlmere_test_answer_next_box(QMessageBox::Ok);
  ui().save->click();

  const auto boxes = trawlmere_message_box::askedBoxes();

  QCOMPARE(boxes.size(), 1);
  QCOMPARE(boxes.at(0).title, QStringLiteral("trawlmere: Error"));
  QCOMPARE(boxes.at(0).text,
           QStringLiteral("An error occurred while attempting to save the export "
                          "definition. Please verify that you have unique values for all "
                          "of the database fields."));
  QCOMPARE(boxes.at(0).icon, QMessageBox::Critical);
  QCOMPARE(boxes.at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(boxes.at(0).parent, static_cast<QWidget *>(m_gui.get()));
  QCOMPARE(trawlmere_common::exportDefinition(), stored);
}

void test_trawlmere_gui_export::staleDefinition_data()
{
  QTest::addColumn<QString>("gone");

  QTest::newRow("table gone") << "table";
  QTest::newRow("file gone") << "file";
  QTest::newRow("directory gone") << "directory";
}

// Saves a definition for a target, then removes its table, its file or its whole directory, and
// checks what the window shows on reopening.
void test_trawlmere_gui_export::staleDefinition()
{
  QFETCH(QString, gone);

  const QString directory = m_user->filePath(QStringLiteral("sub"));
  const QString path = directory + QStringLiteral("/mine.db");

  QVERIFY(QDir().mkpath(directory));
  QVERIFY(!createTarget(path).isEmpty());
  QVERIFY(trawlmere_common::saveExportDefinition(targetDefinition(path)));

  openWindow();
  // On opening, the saved table is selected and its four columns are listed.
  QCOMPARE(ui().tables_table->selectedItems().size(), 1);
  QCOMPARE(ui().fields_table->rowCount(), 4);
  ui().action_Close->trigger();

  if (gone == QLatin1String("table"))
    QVERIFY(trawlmere_test_sql::execute(
        path, {QStringLiteral("DROP TABLE %1").arg(quoted(TARGET_TABLE))}));
  else if (gone == QLatin1String("file"))
    QVERIFY(QFile::remove(path));
  else
    QVERIFY(QDir(directory).removeRecursively());

  openWindow();
  QCOMPARE(ui().export_database_path->text(), path);

  if (gone == QLatin1String("table")) {
    // The file still lists "other", but nothing is selected and no columns are shown.
    QCOMPARE(column(ui().tables_table, 0), QStringList{"other"});
    QVERIFY(ui().tables_table->selectedItems().isEmpty());
    QCOMPARE(ui().fields_table->rowCount(), 0);
  } else if (gone == QLatin1String("file")) {
    // A missing file leaves both lists empty.
    QCOMPARE(ui().tables_table->rowCount(), 0);
    QCOMPARE(ui().fields_table->rowCount(), 0);
  } else {
    // Nothing could be read: the window shows what it showed before.
    QCOMPARE(column(ui().tables_table, 0), QStringList({"other", TARGET_TABLE}));
    QVERIFY(!QFileInfo::exists(directory));
  }
}

// Clicking the box writes the setting, and a GUI rebuilt on the same home directory reads it back
// checked.
void test_trawlmere_gui_export::deleteExportedBoxStored()
{
  const QString key = trawlmere_names::DELETE_EXPORTED_URLS_KEY;

  QVERIFY(!deleteExportedBox()->isChecked());
  deleteExportedBox()->click();
  QCOMPARE(QSettings().value(key), QVariant(true));

  m_gui.reset();
  m_gui = trawlmere_test_make_quiet_gui();
  QVERIFY(deleteExportedBox()->isChecked());

  deleteExportedBox()->click();
  QCOMPARE(QSettings().value(key), QVariant(false));
}

// Answering No must show no progress dialog, keep periodic listing on, write nothing to the
// target, and delete no page.
void test_trawlmere_gui_export::exportDeclined()
{
  const QString path = createTarget(m_user->filePath(QStringLiteral("mine.db")));
  const QList<page> pages{makePage(0), makePage(1)};

  QVERIFY(trawlmere_common::saveExportDefinition(targetDefinition(path)));
  listPages(pages);
  check({0, 1});
  deleteExportedBox()->setChecked(true);
  periodicBox()->setChecked(true);

  progress_watcher watcher;

  runExport(false);
  QVERIFY(!watcher.seen);
  QVERIFY(periodicBox()->isChecked());
  QVERIFY(targetRows(path).isEmpty());
  QCOMPARE(storedUrls().size(), 2);
  QCOMPARE(parsedUrls()->rowCount(), 2);
}

void test_trawlmere_gui_export::exportNothingChecked_data()
{
  QTest::addColumn<bool>("deleteExported");

  QTest::newRow("deletion off") << false;
  QTest::newRow("deletion on") << true;
}

// Confirms an export with nothing checked, with page deletion switched on or off.
void test_trawlmere_gui_export::exportNothingChecked()
{
  QFETCH(bool, deleteExported);

  const QString path = createTarget(m_user->filePath(QStringLiteral("mine.db")));

  QVERIFY(trawlmere_common::saveExportDefinition(targetDefinition(path)));
  listPages({makePage(0), makePage(1), makePage(2)});
  deleteExportedBox()->setChecked(deleteExported);
  periodicBox()->setChecked(true);

  // Stored after the listing: only a new listing shows it.
  storePage(makePage(3));

  progress_watcher watcher;

  runExport(true);
  QVERIFY(watcher.seen);
  // lastValue 2 is the index of the last of three listed rows: progress walks every listed row
  // even when none is checked.
  QCOMPARE(watcher.lastValue, 2);
  // A confirmed export switches periodic listing off.
  QVERIFY(!periodicBox()->isChecked());
  QVERIFY(targetRows(path).isEmpty());
  QCOMPARE(storedUrls().size(), 4);
  // Only with deletion on does the table show the fourth page, stored after the listing, so it is
  // relisted only in that case.
  QCOMPARE(parsedUrls()->rowCount(), deleteExported ? 4 : 3);
}

void test_trawlmere_gui_export::exportCheckedRows_data()
{
  QTest::addColumn<bool>("deleteExported");

  QTest::newRow("deletion off") << false;
  QTest::newRow("deletion on") << true;
}

// Saves a definition through the form, then exports three checked pages, one of which the target
// refuses. The test checks the dialog setup, the rows written, the debug lines and, with deletion
// on, which pages remain.
void test_trawlmere_gui_export::exportCheckedRows()
{
  QFETCH(bool, deleteExported);

  const QString path = createTarget(m_user->filePath(QStringLiteral("mine.db")));
  const QList<page> pages{makePage(0), makePage(1), makePage(2, REFUSED_TITLE), makePage(3),
                          makePage(4)};

  QVERIFY(!path.isEmpty());
  openWindow();
  chooseDatabase(path);
  clickTable(TARGET_TABLE);

  QHash<QString, QString> mapping;

  for (int i = 0; i < FIELD_KEYS.size(); i++)
    mapping[TARGET_COLUMNS.at(i)] = FIELD_KEYS.at(i);

  map(mapping);
  trawlmere_test_answer_next_box(QMessageBox::Ok);
  ui().save->click();
  QCOMPARE(trawlmere_message_box::askedBoxes().size(), 0);
  QCOMPARE(trawlmere_common::exportDefinition(), targetDefinition(path));

  listPages(pages);
  deleteExportedBox()->setChecked(deleteExported);

  // Pages 0, 2 (which the target refuses) and 3 are checked; the run takes
  // them in the order of their rows.
  QList<int> checked{0, 2, 3};

  // The checked pages are ordered by the row each occupies, because the table's order may differ
  // from page order.
  std::sort(checked.begin(), checked.end(),
            [&](int a, int b) { return rowOf(pages.at(a).url) < rowOf(pages.at(b).url); });

  QList<int> rows;

  for (int i : checked)
    rows << rowOf(pages.at(i).url);

  check(rows);

  progress_watcher watcher;
  trawlmere_test_debug_lines debug;

  runExport(true);
  QVERIFY(watcher.seen);
  QCOMPARE(watcher.title, QStringLiteral("Exporting URLs..."));
  QCOMPARE(watcher.label, QStringLiteral("Exporting URLs..."));
  QCOMPARE(watcher.modality, Qt::ApplicationModal);
  QCOMPARE(watcher.parent, static_cast<QWidget *>(m_gui.get()));
  QCOMPARE(watcher.minimum, 0);
  QCOMPARE(watcher.maximum, pages.size());
  // The maximum is the number of listed rows (5), and the last value shown is the index of the
  // last row (4).
  QCOMPARE(watcher.lastValue, pages.size() - 1);

  // The accepted pages arrive byte for byte, in the order of their rows;
  // the refused one leaves one debug line.
  Rows expected;

  for (int i : checked)
    if (i != 2)
      expected << exportedRow(pages.at(i));

  // Only pages 0 and 3 arrive, in row order; the refused page 2 is missing.
  QCOMPARE(targetRows(path), expected);
  QCOMPARE(debug.lines().size(), 1);
  // The export must not touch the other table of the user's file.
  QCOMPARE(trawlmere_test_sql::select(path, QStringLiteral("SELECT v FROM other")),
           Rows({{QVariant(QStringLiteral("kept"))}}));

  QList<QUrl> remaining;

  // With deletion on, only the exported pages 0 and 3 leave the store. The refused page 2 stays,
  // as do the unchecked pages 1 and 4.
  for (int i = 0; i < pages.size(); i++)
    if (!deleteExported || (i != 0 && i != 3))
      remaining << pages.at(i).url;

  std::sort(remaining.begin(), remaining.end(),
            [](const QUrl &a, const QUrl &b) { return a.toString() < b.toString(); });
  QCOMPARE(storedUrls(), remaining);
  QCOMPARE(parsedUrls()->rowCount(), remaining.size());

  for (const QUrl &url : remaining)
    QVERIFY2(rowOf(url) >= 0, qPrintable(url.toString()));
}

void test_trawlmere_gui_export::cancelStopsBeforeNextRow()
{
  const QString path = createTarget(m_user->filePath(QStringLiteral("mine.db")));
  QList<page> pages;

  for (int i = 0; i < 8; i++)
    pages << makePage(i);

  QVERIFY(trawlmere_common::saveExportDefinition(targetDefinition(path)));
  listPages(pages);
  deleteExportedBox()->setChecked(true);

  QList<QUrl> shown;

  // Records the URLs in table order, since the rows are exported in that order.
  for (int row = 0; row < pages.size(); row++)
    shown << QUrl(parsedUrls()->item(row, 1)->text());

  check({0, 1, 2, 3, 4, 5, 6, 7});

  // Cancels the dialog once its value reaches 3.
  progress_watcher watcher(3);

  runExport(true);

  // The rows before the one whose announcement saw the cancel went out;
  // that row and the ones after it did not.
  const int done = watcher.cancelledAt;

  // done must lie between 3 and 7, since the cancel can only come at or after value 3 and before
  // the end.
  QVERIFY2(done >= 3 && done < pages.size(), qPrintable(QString::number(done)));

  const Rows rows = targetRows(path);

  QCOMPARE(rows.size(), done);

  for (int row = 0; row < done; row++)
    QCOMPARE(rows.at(row).at(6).toByteArray(), shown.at(row).toEncoded(QUrl::FullyEncoded));

  // Deletion is on, so exactly the exported pages are gone from the store and from the table.
  QCOMPARE(storedUrls().size(), pages.size() - done);
  QCOMPARE(parsedUrls()->rowCount(), pages.size() - done);
}

// debugLines is the number of debug lines expected: one per checked row when the file can be
// reached, and none when its directory is missing.
void test_trawlmere_gui_export::unusableTarget_data()
{
  QTest::addColumn<QString>("kind");
  QTest::addColumn<int>("debugLines");

  QTest::newRow("not a database") << "text" << 3;
  QTest::newRow("table gone") << "table" << 3;
  QTest::newRow("column missing") << "column" << 3;
  QTest::newRow("directory missing") << "directory" << 0;
}

void test_trawlmere_gui_export::unusableTarget()
{
  QFETCH(QString, kind);
  QFETCH(int, debugLines);

  QString path = m_user->filePath(QStringLiteral("mine.db"));
  Definition definition = targetDefinition(path);

  QVERIFY(!createTarget(path).isEmpty());

  // Overwrites the target with CSV text, so the file exists but is no database.
  if (kind == QLatin1String("text")) {
    QFile file(path);

    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("id,title\n1,mine\n");
  } else if (kind == QLatin1String("table")) {
    QVERIFY(trawlmere_test_sql::execute(
        path, {QStringLiteral("DROP TABLE %1").arg(quoted(TARGET_TABLE))}));
  } else if (kind == QLatin1String("column")) {
    // The definition names a title column that the table does not have.
    definition[QStringLiteral("field_title")] = QStringLiteral("no such column");
  } else {
    // The definition points into a directory that does not exist, while the target made above
    // stays at the first path.
    path = m_user->filePath(QStringLiteral("gone/mine.db"));
    definition[QStringLiteral("database_path")] = path;
  }

  // For the missing path the digest is empty, and it must stay empty after the export.
  const QByteArray before = fileDigest(path);

  QVERIFY(trawlmere_common::saveExportDefinition(definition));
  listPages({makePage(0), makePage(1), makePage(2)});
  check({0, 1, 2});
  deleteExportedBox()->setChecked(true);

  progress_watcher watcher;
  trawlmere_test_debug_lines debug;

  runExport(true);

  // Every row was tried, nothing of the user's file changed, and no page
  // left trawlmere.
  QCOMPARE(watcher.lastValue, 2);
  QCOMPARE(debug.lines().size(), debugLines);
  QCOMPARE(fileDigest(path), before);
  QCOMPARE(storedUrls().size(), 3);
  QCOMPARE(parsedUrls()->rowCount(), 3);

  // The export must not create the missing directory.
  if (kind == QLatin1String("directory"))
    QVERIFY(!QFileInfo::exists(m_user->filePath(QStringLiteral("gone"))));
}

QTEST_MAIN(test_trawlmere_gui_export)
#include "test_trawlmere_gui_export.moc"
