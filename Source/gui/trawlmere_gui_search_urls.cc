/*
 * Shows the search URLs from the home database as a table of editors and writes each edit back to
 * its row. slotListSearchUrls rebuilds the table from one query, one widget per setting, each
 * tagged with the row's url_hash as a property; the edit slots read that property from sender() to
 * update just that row. The hash also sits in the last column, where it keeps the selection across
 * a relisting and names the rows to remove. Adding and removing go through trawlmere_common and
 * then relist.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QTableWidget>

#include "trawlmere_common.h"
#include "trawlmere_gui.h"
#include "trawlmere_names.h"

using trawlmere_names::SEARCH_URLS_FILE;

void trawlmere_gui::slotListSearchUrls(void)
{
  QApplication::setOverrideCursor(Qt::BusyCursor);

  QTableWidget *table = m_ui.search_urls;
  // The table's last column holds url_hash; the selected rows' hashes are kept before the table is
  // cleared.
  const int hashColumn = table->columnCount() - 1;
  QStringList selectedHashes;

  for (const auto &index : table->selectionModel()->selectedRows(hashColumn))
    selectedHashes << index.data().toString();

  table->setRowCount(0);

  trawlmere_common::withHomeDatabase(SEARCH_URLS_FILE, [&](QSqlQuery &query) {
    query.setForwardOnly(true);

    // The select order fixes the columns: 0 meta_data_only, 1 paused, 2 request_interval, 3
    // search_depth, 4 url, 5 url_hash, so last is 5.
    if (query.exec(QStringLiteral("SELECT meta_data_only, paused, request_interval, "
                                  "search_depth, url, url_hash FROM "
                                  "trawlmere_search_urls ORDER BY url"))) {
      const int last = query.record().count() - 1;
      int row = 0;

      while (query.next()) {
        const QVariant urlHash = query.value(last);

        // A forward-only query gives no count up front, so the table grows one row per record.
        table->setRowCount(row + 1);

        for (int i = 0; i <= last; i++) {
          // Each editor gets its value before it is connected, so building
          // the table stores nothing.
          if (i == 0) {
            auto box = new QCheckBox();

            box->setChecked(query.value(i).toInt() != 0);
            box->setProperty("url_hash", urlHash);
            box->setToolTip(
                tr("If enabled, only meta-data words will be saved. "
                   "Otherwise, all site words will be saved."));
            connect(box, SIGNAL(toggled(bool)), this, SLOT(slotMetaDataOnly(bool)));
            table->setCellWidget(row, i, box);
          } else if (i == 1) {
            auto box = new QCheckBox();

            box->setChecked(query.value(i).toInt() != 0);
            box->setProperty("url_hash", urlHash);
            connect(box, SIGNAL(toggled(bool)), this, SLOT(slotPause(bool)));
            table->setCellWidget(row, i, box);
          } else if (i == 2) {
            auto box = new QDoubleSpinBox();

            // A stored interval outside 0.1 to 100 is clamped by setValue; as the box is not yet
            // connected, the clamped value is not written back.
            box->setMaximum(100.0);
            box->setMinimum(0.1);
            box->setValue(query.value(i).toDouble());
            box->setProperty("url_hash", urlHash);
            connect(box, SIGNAL(valueChanged(const QString &)), this,
                    SLOT(slotLoadIntervalChanged(const QString &)));
            table->setCellWidget(row, i, box);
          } else if (i == 3) {
            auto box = new QComboBox();

            box->addItem(QStringLiteral("-1"));

            const int index = box->findText(query.value(i).toString());

            if (index >= 0)
              box->setCurrentIndex(index);

            box->setProperty("url_hash", urlHash);
            connect(box, SIGNAL(currentIndexChanged(const QString &)), this,
                    SLOT(slotDepthChanged(const QString &)));
            table->setCellWidget(row, i, box);
          } else if (i == 4) {
            // The stored bytes are decoded tolerantly for display.
            auto item = new QTableWidgetItem(
                QUrl::fromEncoded(query.value(i).toByteArray(), QUrl::TolerantMode).toString());

            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            table->setItem(row, i, item);
          } else {
            auto item = new QTableWidgetItem(query.value(i).toString());

            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            table->setItem(row, i, item);

            // A row whose hash was selected before is selected again, so a relisting keeps the
            // selection, for example after an edit or a periodic tick.
            if (i == last && selectedHashes.contains(item->text()))
              table->selectionModel()->select(table->model()->index(row, 0),
                                              QItemSelectionModel::Current |
                                                  QItemSelectionModel::Rows |
                                                  QItemSelectionModel::Select);
          }
        }

        row += 1;
      }
    }

    // Only the three editor columns are fitted to their contents.
    for (int i = 0; i < 3; i++)
      table->resizeColumnToContents(i);
  });

  QApplication::restoreOverrideCursor();
}

void trawlmere_gui::slotAddSearchUrl(void)
{
  bool ok = false;
  const QString text = QInputDialog::getText(this, tr("trawlmere: URL"), tr("&URL"),
                                             QLineEdit::Normal, QString(), &ok);

  // Cancelling adds nothing; an empty entry still goes to addSearchUrl.
  if (!ok)
    return;

  trawlmere_common::addSearchUrl(text);
  slotListSearchUrls();
}

void trawlmere_gui::slotRemoveSelectedSearchUrls(void)
{
  QTableWidget *table = m_ui.search_urls;
  // Removal is by url_hash from the last column, not by the URL text.
  const QStringList hashes =
      confirmedSelection(table, table->columnCount() - 1,
                         tr("Are you sure that you wish to remove the selected URLs?"), this);

  if (!hashes.isEmpty()) {
    trawlmere_common::removeSearchUrls(hashes);
    slotListSearchUrls();
  }
}

// Serves both flag slots: statement needs two placeholders, the flag then the hash, and the flag
// is bound as 1 or 0. A sender that is not a check box writes nothing.
void trawlmere_gui::saveSearchUrlFlag(const QString &statement, bool state)
{
  auto box = qobject_cast<QCheckBox *>(sender());

  if (!box)
    return;

  trawlmere_common::withHomeDatabase(SEARCH_URLS_FILE, [&](QSqlQuery &query) {
    query.prepare(statement);
    query.addBindValue(state ? 1 : 0);
    query.addBindValue(box->property("url_hash"));
    query.exec();
  });
}

void trawlmere_gui::slotMetaDataOnly(bool state)
{
  saveSearchUrlFlag(
      QStringLiteral("UPDATE trawlmere_search_urls SET meta_data_only = ? WHERE url_hash = ?"),
      state);
}

void trawlmere_gui::slotPause(bool state)
{
  saveSearchUrlFlag(
      QStringLiteral("UPDATE trawlmere_search_urls SET paused = ? WHERE url_hash = ?"), state);
}

// The text is ignored: 2.5 shows as "2,5" in some locales, but QString::number gives "2.5".
void trawlmere_gui::slotLoadIntervalChanged(const QString &text)
{
  Q_UNUSED(text);

  auto box = qobject_cast<QDoubleSpinBox *>(sender());

  if (!box)
    return;

  // The spin box's own value, not the locale-formatted text.
  trawlmere_common::saveRequestInterval(QString::number(box->value()), box->property("url_hash"));
}

void trawlmere_gui::slotDepthChanged(const QString &text)
{
  auto box = qobject_cast<QComboBox *>(sender());

  if (!box)
    return;

  // The combo box's text is saved as it is, for the row named by the box's url_hash.
  trawlmere_common::saveSearchDepth(text, box->property("url_hash"));
}
