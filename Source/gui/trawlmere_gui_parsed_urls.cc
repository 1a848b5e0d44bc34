#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QTableWidget>

#include "trawlmere_common.h"
#include "trawlmere_gui.h"

void trawlmere_gui::slotListParsedUrls(void)
{
  QApplication::setOverrideCursor(Qt::BusyCursor);
  m_ui.page->clear();

  const quint64 count = static_cast<quint64>(qMax<qint64>(0, trawlmere_common::parsedUrlsCount()));

  for (quint64 n = 1;; n++) {
    m_ui.page->addItem(tr("Page %1").arg(n));

    if (n > count / m_ui.page_limit->currentText().toULongLong())
      break;
  }

  QApplication::restoreOverrideCursor();
  populateParsedUrls();
}

void trawlmere_gui::populateParsedUrls()
{
  QApplication::setOverrideCursor(Qt::BusyCursor);

  QTableWidget *table = m_ui.parsed_urls;

  table->scrollToTop();
  table->setRowCount(0);

  const quint64 pageSize = m_ui.page_limit->currentText().toULongLong();
  const int index = m_ui.page->currentIndex();

  if (index >= 0) {
    const auto rows = trawlmere_common::parsedUrls(pageSize, pageSize * quint64(index));

    table->setRowCount(rows.size());

    for (int i = 0; i < rows.size(); i++) {
      auto box = new QCheckBox();

      box->setToolTip(tr("If pressed, the periodic populating of the table will be disabled."));
      connect(box, SIGNAL(clicked(bool)), this, SLOT(slotExportCheckBoxClicked(bool)));
      table->setCellWidget(i, 0, box);

      auto url = new QTableWidgetItem(rows.at(i).value(1).toUrl().toString());

      url->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      table->setItem(i, 1, url);

      auto title = new QTableWidgetItem(rows.at(i).value(0).toString());

      title->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      table->setItem(i, 2, title);
    }
  }

  table->resizeColumnToContents(0);
  QApplication::restoreOverrideCursor();
}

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
  Q_UNUSED(text);
}

void trawlmere_gui::slotSavePeriodic(bool state)
{
  Q_UNUSED(state);
}

void trawlmere_gui::slotTableListTimeout(void)
{
}

void trawlmere_gui::slotExportCheckBoxClicked(bool state)
{
  Q_UNUSED(state);
}

void trawlmere_gui::slotToggleParsed(void)
{
}

void trawlmere_gui::slotCustomContextMenuRequested(const QPoint &point)
{
  Q_UNUSED(point);
}

void trawlmere_gui::slotCopySelectedURL(void)
{
}

void trawlmere_gui::slotRemoveSelectedParsedUrls(void)
{
}

void trawlmere_gui::slotRemoveAllParsedUrls(void)
{
}

void trawlmere_gui::slotRemoveUnvisitedVisitedUrls(void)
{
}
