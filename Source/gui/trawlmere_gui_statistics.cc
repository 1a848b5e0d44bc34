#include <QDateTime>
#include <QLCDNumber>
#include <QLocale>
#include <QProgressBar>
#include <QStringList>
#include <QTableWidget>
#include <QThreadPool>
#include <QtConcurrent>

#include "trawlmere_common.h"
#include "trawlmere_gui.h"
#include "trawlmere_names.h"
#include "trawlmere_statistics_gatherer.h"
#include "trawlmere_thread_checker.h"

namespace {

const int LCD_DIGITS = 9;

// The addresses that name a run's two hand-overs to the thread checker: its
// start (window to pool thread) and its record (pool thread to window).
char s_runStart;
char s_runRecord;

// Row names of the statistics table; row i shows record position i + 1.
const QStringList &statisticNames()
{
  static const QStringList names{QStringLiteral("Interface Uptime (Minutes)"),
                                 QStringLiteral("Pages Discovered Per Minute (PPM)"),
                                 QStringLiteral("Parsed URLs"),
                                 QStringLiteral("Percent Remaining"),
                                 QStringLiteral("Remaining URLs"),
                                 QStringLiteral("Total URLs Discovered")};
  return names;
}

// A value that needs more than the LCD's digits leaves the figure it showed.
void displayValue(QLCDNumber *lcd, qint64 value)
{
  lcd->display(static_cast<int>(value));
}

}  // namespace

void trawlmere_gui::slotKernelDatabaseTimeout(void)
{
  // One run at a time: a tick during a run is dropped, not queued.
  if (!m_statisticsFuture.isFinished())
    return;

  TRAWLMERE_HANDOVER_RELEASE(&s_runStart);  // The pool's queue orders the run after this.
  m_statisticsFuture =
      QtConcurrent::run(QThreadPool::globalInstance(), this, &trawlmere_gui::computeStatistics);
}

void trawlmere_gui::computeStatistics()
{
  TRAWLMERE_HANDOVER_ACQUIRE(&s_runStart);  // Taken from the pool's queue.

  // Runs on a pool thread: storage calls only, no widgets.
  trawlmere_common::createDatabases();

  const qint64 kernelProcessId = trawlmere_common::kernelProcessId();
  const QPair<quint64, quint64> counts = trawlmere_common::visitedUrlsCounts();
  const quint32 now = static_cast<quint32>(QDateTime::currentSecsSinceEpoch());

  // Created by the first run of the process; runs never overlap, so the
  // bookkeeping needs no lock.
  static trawlmere_statistics_gatherer s_gatherer(now);

  const qint64 parsed = trawlmere_common::parsedUrlsCount();

  const QList<QVariant> statistics = s_gatherer.record(
      kernelProcessId, counts.first, counts.second, parsed, now, m_kernelDatabaseTimer.interval());

  TRAWLMERE_HANDOVER_RELEASE(&s_runRecord);  // The window's queued slot receives the record.
  emit statisticsReady(statistics);
}

void trawlmere_gui::slotStatisticsReady(const QList<QVariant> &statistics)
{
  TRAWLMERE_HANDOVER_ACQUIRE(&s_runRecord);  // Delivered through the event queue.

  if (m_ui.monitor_kernel->isChecked())
    slotActivateKernel();

  m_ui.kernel_pid->setText(QString::number(statistics.value(0).toLongLong()));

  QTableWidget *table = m_statisticsUi.statistics;
  const QStringList &names = statisticNames();

  if (table->rowCount() == 0) {
    table->setRowCount(names.size());

    for (int i = 0; i < names.size(); i++) {
      auto item = new QTableWidgetItem(names.at(i));

      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      table->setItem(i, 0, item);

      auto lcd = new QLCDNumber();

      lcd->setDigitCount(LCD_DIGITS);
      displayValue(lcd, statistics.value(i + 1).toLongLong());
      lcd->setAutoFillBackground(true);
      lcd->setSegmentStyle(QLCDNumber::Flat);
      lcd->setStyleSheet(
          QStringLiteral("QLCDNumber{color:rgb(102, 255, 0); background-color:black;}"));
      table->setCellWidget(i, 1, lcd);
    }
  } else {
    for (int i = 0; i < table->rowCount(); i++) {
      auto lcd = qobject_cast<QLCDNumber *>(table->cellWidget(i, 1));

      if (lcd)
        displayValue(lcd, statistics.value(i + 1).toLongLong());
    }
  }

  table->resizeColumnToContents(0);

  const QLatin1String fileNames[] = {trawlmere_names::PARSED_URLS_FILE,
                                     trawlmere_names::VISITED_URLS_FILE};
  QProgressBar *const bars[] = {m_statisticsUi.parsed_urls_capacity,
                                m_statisticsUi.visited_urls_capacity};
  for (int i = 0; i < 2; i++) {
    const qint64 size = trawlmere_common::homeFileSize(fileNames[i]);
    const int value = static_cast<int>(static_cast<double>(size) * 100.0 /
                                       static_cast<double>(trawlmere_names::DATABASE_CAPACITY));

    bars[i]->setToolTip(
        tr("%1 of %2 bytes consumed.")
            .arg(QLocale().toString(size), QLocale().toString(trawlmere_names::DATABASE_CAPACITY)));
    bars[i]->setValue(value);
  }
}

void trawlmere_gui::slotShowStatisticsWindow(void)
{
  centerWindow(m_statisticsWindow, this);
  m_statisticsWindow->show();
}
