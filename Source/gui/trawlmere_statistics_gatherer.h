#ifndef TRAWLMERE_STATISTICS_GATHERER_H
#define TRAWLMERE_STATISTICS_GATHERER_H

#include <QList>
#include <QVariant>
#include <QtGlobal>

// The bookkeeping of the statistics runs: the uptime counted from the first
// run and the pages-per-minute windows. One object lives for the whole
// process (a static of trawlmere_gui::computeStatistics); runs never overlap,
// so it needs no lock.
class trawlmere_statistics_gatherer
{
 public:
  // startTime: wall-clock seconds since the epoch at the first run.
  explicit trawlmere_statistics_gatherer(quint32 startTime);

  // Takes one run's readings and returns the seven-value statistics record:
  // kernel process identifier (text), uptime in minutes (uint), pages per
  // minute (qulonglong), parsed URLs (qlonglong), percent remaining
  // (qlonglong), remaining URLs and total URLs discovered (qulonglong).
  // intervalMs is the interval of the timer that starts the runs; it sets
  // how many runs make one pages-per-minute window.
  QList<QVariant> record(qint64 kernelProcessId, quint64 unvisited, quint64 visited, qint64 parsed,
                         quint32 now, int intervalMs);

  // unvisited * 100 / max(total, 1), truncated toward zero.
  static int percentRemaining(quint64 unvisited, quint64 total);

  // Number of runs in one pages-per-minute window for a timer interval.
  static int windowLength(int intervalMs);

  // Whole minutes since the first run; 0 while the wall clock stands
  // behind the first run (it was set back).
  quint32 uptimeMinutes(quint32 now) const;

 private:
  void countPages(quint64 total, int intervalMs);

  const quint32 m_startTime;
  int m_runCounter = 0;
  quint64 m_accumulated = 0;
  quint64 m_pagesPerMinute = 0;
  quint64 m_previousTotal = 0;
};

#endif
