/*
 * Edits and applies the export definition. The saved definition fills the export window, where the
 * user picks an SQLite database file, one of its tables, and the column that feeds each of four
 * fields; saving hands the mapping back to trawlmere_common. Every open of the user's file goes
 * through withUserDatabase. populateExportTables must run before a table is selected, because it
 * reconnects the selection signal that rebuilds the column list. slotExport then walks the parsed
 * URL table, exports each checked row's URL, and relists the table afterwards when exported URLs
 * are deleted.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHash>
#include <QProgressDialog>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QTableWidget>
#include <QVariant>

#include <functional>

#include "trawlmere_common.h"
#include "trawlmere_gui.h"
#include "trawlmere_message_box.h"
#include "trawlmere_names.h"

namespace {

// The keys of the export definition that the column mappings fill, in the
// order of the mapping box's items after "-".
const char *const FIELD_KEYS[] = {"field_content", "field_description", "field_title", "field_url"};
// Entry 0 of every mapping box, meaning the column feeds no field.
const QString NO_FIELD = QStringLiteral("-");

// Runs body on a new connection to the user's database file path, opened
// exactly as given; body runs only when it opens. The connection is closed
// and removed on every path. The same pattern as the storage layer's, for a
// file outside the home directory.
void withUserDatabase(const QString &path, const std::function<void(QSqlDatabase &)> &body)
{
  // The pair holds the connection and its name; the name is needed to remove the connection
  // afterwards.
  auto pair = trawlmere_common::database();

  pair.first.setDatabaseName(path);

  // When open fails, body is skipped, but the close and removal below still run.
  if (pair.first.open())
    body(pair.first);

  pair.first.close();
  // The handle is reset before removeDatabase, because Qt warns that the connection is still in
  // use while any QSqlDatabase refers to it.
  pair.first = QSqlDatabase();
  QSqlDatabase::removeDatabase(pair.second);
}

// The value type the SQLite driver reports for a column of declaredType.
QVariant::Type driverColumnType(const QString &declaredType)
{
  // Matching ignores case and is exact except for numeric. For example, INTEGER gives Int and
  // NUMERIC(10,2) gives Double, while BIGINT, VARCHAR(20) and an empty type all fall through to
  // String.
  const QString type = declaredType.toLower();

  if (type == QLatin1String("integer") || type == QLatin1String("int"))
    return QVariant::Int;

  if (type == QLatin1String("double") || type == QLatin1String("float") ||
      type == QLatin1String("real") || type.startsWith(QLatin1String("numeric")))
    return QVariant::Double;

  if (type == QLatin1String("blob"))
    return QVariant::ByteArray;

  if (type == QLatin1String("boolean") || type == QLatin1String("bool"))
    return QVariant::Bool;

  return QVariant::String;
}

QTableWidgetItem *readOnlyItem(const QString &text)
{
  auto item = new QTableWidgetItem(text);

  // Without ItemIsEditable the cell cannot be edited.
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return item;
}

}  // namespace

void trawlmere_gui::slotExportDefinition(void)
{
  QApplication::setOverrideCursor(Qt::BusyCursor);

  const QHash<QString, QString> definition = trawlmere_common::exportDefinition();

  // A definition without database_path gives an empty path here.
  m_exportUi.export_database_path->setText(definition.value(QStringLiteral("database_path")));
  populateExportTables(m_exportUi.export_database_path->text());

  // Selecting the stored table rebuilds its columns, every mapping at "-".
  QTableWidget *tables = m_exportUi.tables_table;
  const QString table = definition.value(QStringLiteral("database_table"));

  // A definition saved with no table selected has no database_table key, so no row is selected.
  if (definition.contains(QStringLiteral("database_table")))
    for (int row = 0; row < tables->rowCount(); row++)
      if (tables->item(row, 0) && tables->item(row, 0)->text() == table) {
        // The rebuild runs inside selectRow through the same-thread connection, so the loop below
        // already sees the new column rows.
        tables->selectRow(row);
        break;
      }

  QTableWidget *fields = m_exportUi.fields_table;

  for (int row = 0; row < fields->rowCount(); row++) {
    auto box = qobject_cast<QComboBox *>(fields->cellWidget(row, 2));
    const QTableWidgetItem *item = fields->item(row, 0);

    if (!box || !item)
      continue;

    // FIELD_KEYS has four keys, and index i + 1 skips "-": a column stored under field_title (i =
    // 2) gets entry 3. The first key that names the column wins.
    for (int i = 0; i < 4; i++) {
      const QString key = QLatin1String(FIELD_KEYS[i]);

      if (definition.contains(key) && definition.value(key) == item->text()) {
        box->setCurrentIndex(i + 1);
        break;
      }
    }
  }

  centerWindow(m_exportWindow, this);
  m_exportWindow->show();
  QApplication::restoreOverrideCursor();
}

void trawlmere_gui::populateExportTables(const QString &databasePath)
{
  withUserDatabase(databasePath, [this](QSqlDatabase &db) {
    const QStringList names = db.tables(QSql::Tables);
    QTableWidget *tables = m_exportUi.tables_table;

    // Emptying and refilling the list must not rebuild the columns.
    disconnect(tables, SIGNAL(itemSelectionChanged(void)), this,
               SLOT(slotExportTableSelected(void)));
    // Clearing fields_table drops the columns of the previously listed table.
    m_exportUi.fields_table->setRowCount(0);
    tables->setRowCount(0);
    // Setting the count to zero first discards the old items before the new rows are made.
    tables->setRowCount(names.size());

    for (int row = 0; row < names.size(); row++)
      tables->setItem(row, 0, readOnlyItem(names.at(row)));

    tables->sortItems(0, Qt::AscendingOrder);
    connect(tables, SIGNAL(itemSelectionChanged(void)), this, SLOT(slotExportTableSelected(void)));
  });
}

void trawlmere_gui::slotExportTableSelected(void)
{
  QTableWidget *tables = m_exportUi.tables_table;
  const QTableWidgetItem *item =
      tables->currentRow() >= 0 ? tables->item(tables->currentRow(), 0) : nullptr;

  if (!item)
    return;

  const QString table = item->text();

  withUserDatabase(m_exportUi.export_database_path->text(), [this, &table](QSqlDatabase &db) {
    QTableWidget *fields = m_exportUi.fields_table;

    // Cleared only once the file has opened; a failed open leaves the previous columns in place.
    fields->setRowCount(0);

    // The table's name is bound as a value, never written into the
    // statement, so no name can change what runs.
    QSqlQuery query(db);
    QStringList names;
    QStringList types;

    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT name, type FROM pragma_table_info(?) ORDER BY cid"));
    query.addBindValue(table);

    if (query.exec())
      while (query.next()) {
        names << query.value(0).toString();
        // Shows the Qt type name, so a TEXT column maps to String and reads QString.
        types << QString::fromLatin1(
            QVariant::typeToName(static_cast<int>(driverColumnType(query.value(1).toString()))));
      }

    fields->setRowCount(names.size());

    for (int row = 0; row < names.size(); row++) {
      auto box = new QComboBox();

      // The entry order must match FIELD_KEYS, because slotExportDefinition picks entries by
      // index.
      box->addItems({NO_FIELD, QLatin1String(FIELD_KEYS[0]), QLatin1String(FIELD_KEYS[1]),
                     QLatin1String(FIELD_KEYS[2]), QLatin1String(FIELD_KEYS[3])});
      fields->setItem(row, 0, readOnlyItem(names.at(row)));
      fields->setItem(row, 1, readOnlyItem(types.at(row)));
      fields->setCellWidget(row, 2, box);
    }

    fields->sortItems(0, Qt::AscendingOrder);
  });
}

void trawlmere_gui::slotSelectExportDatabase(void)
{
  QFileDialog dialog(m_exportWindow, QString(), QString(), QString());

  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setDirectory(QDir::homePath());
  // Only an existing file can be chosen; cancelling leaves the path and both lists untouched.
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setLabelText(QFileDialog::Accept, tr("&Select"));
  dialog.setWindowTitle(tr("trawlmere: Select Export Database"));

  if (dialog.exec() != QDialog::Accepted)
    return;

  // value(0) gives an empty string if no file is returned.
  const QString path = dialog.selectedFiles().value(0);

  m_exportUi.export_database_path->setText(path);
  populateExportTables(path);
}

void trawlmere_gui::slotSaveExportDefinition(void)
{
  QHash<QString, QString> definition;
  QTableWidget *tables = m_exportUi.tables_table;
  const QTableWidgetItem *table =
      tables->currentRow() >= 0 ? tables->item(tables->currentRow(), 0) : nullptr;

  definition[QStringLiteral("database_path")] = m_exportUi.export_database_path->text();

  if (table)
    definition[QStringLiteral("database_table")] = table->text();

  // Of two columns mapped to one key, the lower one in the table wins.
  QTableWidget *fields = m_exportUi.fields_table;

  // Every row writes under its box's text, so rows left at "-" also share the key "-".
  for (int row = 0; row < fields->rowCount(); row++) {
    const auto box = qobject_cast<QComboBox *>(fields->cellWidget(row, 2));
    const QTableWidgetItem *item = fields->item(row, 0);

    if (box && item)
      definition[box->currentText()] = item->text();
  }

  // saveExportDefinition reports failure by returning false; the message asks the user to check
  // for duplicate field values.
  if (!trawlmere_common::saveExportDefinition(definition))
    trawlmere_message_box::critical(
        this, tr("trawlmere: Error"),
        tr("An error occurred while attempting to save the export definition. Please verify "
           "that you have unique values for all of the database fields."));
}

void trawlmere_gui::slotDeleteExportedUrlsCheckBoxClicked(bool state)
{
  QSettings settings;

  // Read back at start-up by restoreSettings.
  settings.setValue(trawlmere_names::DELETE_EXPORTED_URLS_KEY, state);
}

void trawlmere_gui::slotExport(void)
{
  if (!promptConfirmation(tr("Have you prepared an export definition?"), this))
    return;

  // No periodic listing may rebuild the table while its rows are read.
  m_ui.periodically_list_parsed_urls->setChecked(false);

  QTableWidget *table = m_ui.parsed_urls;
  QProgressDialog progress(this);

  progress.setLabelText(tr("Exporting URLs..."));
  // The bar counts the rows of the parsed URL table, one step per row.
  progress.setMaximum(table->rowCount());
  progress.setMinimum(0);
  progress.setWindowModality(Qt::ApplicationModal);
  progress.setWindowTitle(tr("Exporting URLs..."));
  progress.show();
  progress.repaint();
  // processEvents lets the dialog paint and its Cancel button respond before the first row.
  QApplication::processEvents();

  for (int row = 0; row < table->rowCount() && !progress.wasCanceled(); row++) {
    progress.setValue(row);
    QApplication::processEvents();

    // A cancel seen while the events ran stops before this row.
    if (progress.wasCanceled())
      break;

    // Column 0 holds the row's check box and column 1 its URL text; a row missing either is
    // skipped.
    const auto box = qobject_cast<QCheckBox *>(table->cellWidget(row, 0));
    const QTableWidgetItem *item = table->item(row, 1);

    if (box && item && box->isChecked())
      trawlmere_common::exportUrl(item->text(), m_ui.delete_exported_urls->isChecked());
  }

  // Relisting takes the rows whose URLs the export deleted out of view.
  if (m_ui.delete_exported_urls->isChecked())
    slotListParsedUrls();
}
