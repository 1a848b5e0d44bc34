/*
 * Lists the parsed-URL store in pages and keeps the listing current. slotListParsedUrls rebuilds
 * the page box from the stored count and the page limit, then populateParsedUrls fills the table
 * with the chosen page, as slotPageChanged does on each page choice. A timer tick relists when the
 * parsed-URLs file has changed and the tab's periodic box is checked; checking a row or toggling
 * all stops that, so the checks survive. Removals ask first and then relist.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QSignalBlocker>
#include <QStringList>
#include <QTableWidget>

#include "trawlmere_common.h"
#include "trawlmere_gui.h"
#include "trawlmere_names.h"

using trawlmere_names::PAGE_LIMIT_KEY;
using trawlmere_names::PARSED_URLS_FILE;
using trawlmere_names::PERIODIC_PARSED_URLS_KEY;
using trawlmere_names::PERIODIC_SEARCH_URLS_KEY;
using trawlmere_names::VISITED_URLS_FILE;

namespace {

QString homeFile(const QString &name)
{
  return trawlmere_common::homePath() + QDir::separator() + name;
}

}  // namespace

void trawlmere_gui::slotListParsedUrls(void)
{
  QApplication::setOverrideCursor(Qt::BusyCursor);

  {
    // Clearing the box and adding its first page would each list the table
    // through slotPageChanged, only for the listing below to replace it.
    const QSignalBlocker blocker(m_ui.page);

    m_ui.page->clear();

    // A negative count is taken as zero, which still gives one page.
    const quint64 count =
        static_cast<quint64>(qMax<qint64>(0, trawlmere_common::parsedUrlsCount()));

    // Adds count / limit + 1 pages, never fewer than one: with 250 URLs and a limit of 100, pages
    // 1 to 3 are added and the loop stops after 3 > 2; with 200 URLs it also adds three, the last
    // one empty.
    for (quint64 n = 1;; n++) {
      m_ui.page->addItem(tr("Page %1").arg(n));

      if (n > count / m_ui.page_limit->currentText().toULongLong())
        break;
    }
  }

  m_ui.page->repaint();
  QApplication::restoreOverrideCursor();
  // Called directly because the blocked box sent no page change.
  populateParsedUrls();
}

void trawlmere_gui::populateParsedUrls()
{
  QApplication::setOverrideCursor(Qt::BusyCursor);

  QTableWidget *table = m_ui.parsed_urls;
  QWidget *viewport = table->viewport();

  // The rows' check boxes are removed and made with the viewport hidden.
  // Each one shown in a visible table makes Qt ask where the pointer is and
  // search every widget of the table for the one under it, a cost that grows
  // with the square of the rows; shown together with the viewport they
  // skip that.
  viewport->hide();
  table->scrollToTop();
  table->setRowCount(0);

  // Page index i starts after pageSize * i rows: with a limit of 100, the third page (index 2)
  // asks for 100 rows after the first 200.
  const qint64 pageSize = m_ui.page_limit->currentText().toLongLong();
  const int index = m_ui.page->currentIndex();

  // An empty page box gives index -1 and leaves the table empty.
  if (index >= 0) {
    const auto rows = trawlmere_common::parsedUrls(quint64(pageSize), quint64(pageSize * index));
    const QString toolTip(tr("If pressed, the periodic populating of the table will be disabled."));

    table->setRowCount(rows.size());

    for (int i = 0; i < rows.size(); i++) {
      auto box = new QCheckBox();

      box->setToolTip(toolTip);
      // Clicking a box switches periodic listing off, since the next listing would rebuild every
      // box and drop the checks.
      connect(box, SIGNAL(clicked(bool)), this, SLOT(slotExportCheckBoxClicked(bool)));
      table->setCellWidget(i, 0, box);

      // The URL's default text form: parsed back and fully encoded, it gives
      // the stored bytes again, so removal and export find the page by it.
      auto url = new QTableWidgetItem(rows.at(i).value(1).toUrl().toString());

      url->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      table->setItem(i, 1, url);

      auto title = new QTableWidgetItem(rows.at(i).value(0).toString());

      title->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      table->setItem(i, 2, title);
    }
  }

  viewport->show();
  table->resizeColumnToContents(0);
  QApplication::restoreOverrideCursor();
}

// Serves both page boxes; the sender picks which table is refilled, and populateParsedUrls reads
// the current index itself.
void trawlmere_gui::slotPageChanged(int index)
{
  Q_UNUSED(index);

  if (sender() == m_brokenLinksUi.page) {
    m_brokenLinksUi.page->repaint();
    populateBrokenUrls();
  } else {
    m_ui.page->repaint();
    populateParsedUrls();
  }
}

void trawlmere_gui::slotSavePageLimit(const QString &text)
{
  QSettings().setValue(PAGE_LIMIT_KEY, text);
}

// Serves both periodic boxes, but only the parsed-URLs one starts or stops the timer here. Zeroing
// the last seen time makes the next tick relist even if the file is unchanged.
void trawlmere_gui::slotSavePeriodic(bool state)
{
  QSettings settings;

  if (sender() == m_ui.periodically_list_parsed_urls) {
    if (state) {
      m_parsedUrlsLastModified = 0;

      if (!m_tableListTimer.isActive())
        m_tableListTimer.start();
    } else {
      m_tableListTimer.stop();
    }

    settings.setValue(PERIODIC_PARSED_URLS_KEY, state);
  } else {
    settings.setValue(PERIODIC_SEARCH_URLS_KEY, state);
  }
}

// Relists only when the parsed-URLs file's modification second is newer than the last one seen
// (1001 after 1000, not 1000 again); while the file is missing the mark is 0 and every tick
// relists. Tab 0 relists the search URLs, any other tab the parsed URLs.
void trawlmere_gui::slotTableListTimeout(void)
{
  const QFileInfo file(homeFile(PARSED_URLS_FILE));

  if (file.exists()) {
    const quint32 modified = static_cast<quint32>(file.lastModified().toSecsSinceEpoch());

    if (modified <= m_parsedUrlsLastModified)
      return;

    m_parsedUrlsLastModified = modified;
  } else {
    m_parsedUrlsLastModified = 0;
  }

  if (m_ui.tab_widget->currentIndex() != 0) {
    if (m_ui.periodically_list_parsed_urls->isChecked())
      slotListParsedUrls();
  } else if (m_ui.periodically_list_search_urls->isChecked()) {
    slotListSearchUrls();
  }
}

void trawlmere_gui::slotExportCheckBoxClicked(bool state)
{
  if (state)
    m_ui.periodically_list_parsed_urls->setChecked(false);
}

// Stops the timer at once as well as unchecking the box; toggle_all checks every row, any other
// sender clears them.
void trawlmere_gui::slotToggleParsed(void)
{
  m_tableListTimer.stop();
  m_ui.periodically_list_parsed_urls->setChecked(false);

  const bool state = sender() == m_ui.toggle_all;
  QTableWidget *table = m_ui.parsed_urls;

  for (int i = 0; i < table->rowCount(); i++)
    if (auto box = qobject_cast<QCheckBox *>(table->cellWidget(i, 0)))
      box->setChecked(state);
}

void trawlmere_gui::slotCustomContextMenuRequested(const QPoint &point)
{
  QMenu menu(this);

  connect(menu.addAction(tr("&Copy Selected URL")), SIGNAL(triggered(void)), this,
          SLOT(slotCopySelectedURL(void)));

  // A scroll area reports the position in its viewport's coordinates.
  menu.exec(m_ui.parsed_urls->viewport()->mapToGlobal(point));
}

void trawlmere_gui::slotCopySelectedURL(void)
{
  QClipboard *clipboard = QApplication::clipboard();
  // No current row gives row -1 and a null item, so nothing is copied.
  const QTableWidgetItem *item = m_ui.parsed_urls->item(m_ui.parsed_urls->currentRow(), 1);

  if (clipboard && item)
    clipboard->setText(item->text());
}

void trawlmere_gui::slotRemoveSelectedParsedUrls(void)
{
  const QStringList urls = confirmedSelection(
      m_ui.parsed_urls, 1, tr("Are you sure that you wish to remove the selected URLs?"), this);

  if (!urls.isEmpty()) {
    trawlmere_common::removeParsedUrls(urls);
    slotListParsedUrls();
  }
}

void trawlmere_gui::slotRemoveAllParsedUrls(void)
{
  if (!promptConfirmation(tr("Are you sure that you wish to remove all of the parsed URLs?"), this))
    return;

  QFile::remove(homeFile(PARSED_URLS_FILE));
  slotListParsedUrls();
}

void trawlmere_gui::slotRemoveUnvisitedVisitedUrls(void)
{
  if (!promptConfirmation(tr("Are you sure that you wish to remove %1?").arg(VISITED_URLS_FILE),
                          this))
    return;

  QFile::remove(homeFile(VISITED_URLS_FILE));
}
