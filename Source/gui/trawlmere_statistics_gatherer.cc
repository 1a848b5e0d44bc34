#include "trawlmere_statistics_gatherer.h"

#include <QString>

trawlmere_statistics_gatherer::trawlmere_statistics_gatherer(quint32 startTime)
    : m_startTime(startTime)
{
}

int trawlmere_statistics_gatherer::percentRemaining(quint64 unvisited, quint64 total)
{
  return static_cast<int>(static_cast<double>(unvisited) * 100.0 /
                          static_cast<double>(qMax(total, static_cast<quint64>(1))));
}

int trawlmere_statistics_gatherer::windowLength(int intervalMs)
{
  // Whole seconds per tick; an interval below one second would otherwise
  // divide by zero.
  return 60 / qMax(1, intervalMs / 1000);
}

quint32 trawlmere_statistics_gatherer::uptimeMinutes(quint32 now) const
{
  if (now < m_startTime)
    return 0;

  return (now - m_startTime) / 60;
}

void trawlmere_statistics_gatherer::countPages(quint64 total, int intervalMs)
{
  m_runCounter += 1;

  if (m_runCounter >= windowLength(intervalMs)) {
    // Close the window. This run's total is not compared, so the growth
    // from here to the next comparison lands in the next window.
    m_pagesPerMinute = m_accumulated;
    m_accumulated = 0;
    m_runCounter = 0;
  } else if (m_runCounter >= 2) {
    // A falling total (a purged database) is never subtracted: the base
    // drops to it and growth is counted from there.
    if (total >= m_previousTotal)
      m_accumulated += total - m_previousTotal;

    m_previousTotal = total;
  }
}

QList<QVariant> trawlmere_statistics_gatherer::record(qint64 kernelProcessId, quint64 unvisited,
                                                      quint64 visited, qint64 parsed, quint32 now,
                                                      int intervalMs)
{
  const quint64 total = unvisited + visited;
  const int percent = percentRemaining(unvisited, total);

  countPages(total, intervalMs);

  QList<QVariant> statistics;

  statistics << QString::number(kernelProcessId) << QVariant::fromValue<uint>(uptimeMinutes(now))
             << QVariant::fromValue<qulonglong>(m_pagesPerMinute)
             << QVariant::fromValue<qlonglong>(parsed) << QVariant::fromValue<qlonglong>(percent)
             << QVariant::fromValue<qulonglong>(unvisited)
             << QVariant::fromValue<qulonglong>(total);
  return statistics;
}
