// The broken links window: pages through trawlmere_broken_urls.db, removes
// chosen rows or the whole file.

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QSqlQuery>
#include <QStringList>
#include <QTableWidget>

#include "trawlmere_common.h"
#include "trawlmere_gui.h"
#include "trawlmere_names.h"

using trawlmere_names::BROKEN_URLS_FILE;

namespace {

constexpr int URL_HASH_COLUMN = 3;

}  // namespace

void trawlmere_gui::slotShowBrokenLinksWindow(void)
{
  centerWindow(m_brokenLinksWindow, this);
  m_brokenLinksWindow->show();
  slotRefreshBrokenUrls();
}

void trawlmere_gui::slotRefreshBrokenUrls(void)
{
  QApplication::setOverrideCursor(Qt::BusyCursor);

  // Clearing the page box and adding its first entry each run the listing
  // through the box's signal; the listing below then shows the first page.
  trawlmere_common::withHomeDatabase(BROKEN_URLS_FILE, [this](QSqlQuery &query) {
    m_brokenLinksUi.page->clear();
    query.setForwardOnly(true);

    quint64 count = 0;

    if (query.exec(QStringLiteral("SELECT COUNT(*) FROM trawlmere_broken_urls")) && query.next())
      count = query.value(0).toULongLong();

    const quint64 pages = count / m_brokenLinksUi.page_limit->currentText().toULongLong() + 1;

    for (quint64 n = 1; n <= pages; n++)
      m_brokenLinksUi.page->addItem(tr("Page %1").arg(n));
  });

  QApplication::restoreOverrideCursor();
  populateBrokenUrls();
}

void trawlmere_gui::populateBrokenUrls()
{
  QApplication::setOverrideCursor(Qt::BusyCursor);

  QTableWidget *table = m_brokenLinksUi.table;

  // Emptied first, so that any failure below leaves no stale rows.
  table->setRowCount(0);

  trawlmere_common::withHomeDatabase(BROKEN_URLS_FILE, [this, table](QSqlQuery &query) {
    const quint64 size = m_brokenLinksUi.page_limit->currentText().toULongLong();
    const int index = m_brokenLinksUi.page->currentIndex();

    // Items are added unsorted; the table sorts once when sorting is back
    // on. The indicator is set first so that this one sort is by parent.
    table->setSortingEnabled(false);

    // A cleared page box (index -1) lists nothing.
    if (index >= 0) {
      query.setForwardOnly(true);
      query.prepare(QStringLiteral("SELECT url_parent, url, error_string, url_hash FROM "
                                   "trawlmere_broken_urls ORDER BY url_parent LIMIT %1 OFFSET %2")
                        .arg(size)
                        .arg(size * quint64(index)));

      if (query.exec())
        for (int row = 0; query.next(); row++) {
          table->setRowCount(row + 1);

          for (int column = 0; column <= URL_HASH_COLUMN; column++) {
            // The URL columns show the stored, percent-encoded bytes as they
            // are.
            auto item = new QTableWidgetItem(query.value(column).toString());

            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            table->setItem(row, column, item);
          }
        }
    }

    table->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    table->setSortingEnabled(true);
  });

  QApplication::restoreOverrideCursor();
}

void trawlmere_gui::slotRemoveAllBrokenUrls(void)
{
  if (!promptConfirmation(tr("Are you sure that you wish to remove all of the broken links?"),
                          m_brokenLinksWindow))
    return;

  QFile::remove(trawlmere_common::homePath() + QDir::separator() + BROKEN_URLS_FILE);
  slotRefreshBrokenUrls();
}

void trawlmere_gui::slotRemoveSelectedBrokenUrls(void)
{
  const QStringList hashes = confirmedSelection(
      m_brokenLinksUi.table, URL_HASH_COLUMN,
      tr("Are you sure that you wish to remove the selected URLs?"), m_brokenLinksWindow);

  if (!hashes.isEmpty()) {
    trawlmere_common::removeBrokenUrls(hashes);
    slotRefreshBrokenUrls();
  }
}
