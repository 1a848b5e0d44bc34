#include <QSet>
#include <QtDebug>

#include "trawlmere_common.h"
#include "trawlmere_kernel.h"
#include "trawlmere_kernel_url.h"

namespace {

// Doublings of the probe's size at most; beyond, the storage layer's cap
// applies anyway.
constexpr int MAX_PROBE_DOUBLINGS = 16;

}  // namespace

// While writes fail for lack of space or find their file held: has the
// crawlers store what they kept, before any load tick can run. Lack of space
// first needs a probe that finds the room it is estimated to take. A held
// file is simply tried again, one busy wait at most, since the first write
// that still finds it held stops the round; and not by a tick that comes
// right after a write gave up on it (a tick overdue after the busy wait), so
// that the event loop runs between two busy waits. Returns whether all of it
// is stored and both states are over.
bool trawlmere_kernel::storeKeptOutcomes(void)
{
  if (!trawlmere_common::isStorageFull()) {
    // The write that found the file held may have ended just now.
    if (!m_heldWait.isValid())
      m_heldWait.start();
    if (m_heldWait.elapsed() < m_rovingTimer.interval() / 2)
      return false;
  }

  const QList<trawlmere_kernel_url *> crawlers =
      findChildren<trawlmere_kernel_url *>(QString(), Qt::FindDirectChildrenOnly);
  // The crawlers store one after the other: what stays adds up, a journal
  // is needed only while its own outcome is written.
  trawlmere_common::room needed = {0, 0};

  for (const trawlmere_kernel_url *crawler : crawlers) {
    const trawlmere_common::room kept = crawler->keptOutcomeRoom();

    needed.lasting += kept.lasting;
    needed.journal = qMax(needed.journal, kept.journal);
  }

  const qint64 probe =
      qMax(trawlmere_common::STORAGE_PROBE_MIN_BYTES,
           needed.lasting + needed.journal + trawlmere_common::STORAGE_PROBE_MARGIN_BYTES)
      << m_probeDoublings;

  if (trawlmere_common::recheckStorageFull(probe))
    return false;

  trawlmere_common::endStorageHeld();

  for (trawlmere_kernel_url *crawler : crawlers) {
    if (crawler->storeKeptOutcome())
      continue;

    // The room the probe found was too little: the next probe asks for twice
    // as much, so that it does not pass again where the same write fails.
    if (trawlmere_common::isStorageFull())
      m_probeDoublings = qMin(m_probeDoublings + 1, MAX_PROBE_DOUBLINGS);
    if (trawlmere_common::isStorageHeld())
      m_heldWait.start();
    return false;
  }

  m_probeDoublings = 0;
  m_heldWait.invalidate();
  return true;
}

void trawlmere_kernel::slotRovingTimeout(void)
{
  // While writes fail for lack of space or find their file held nothing
  // fetched could be stored: the crawlers' load ticks stay idle, and no
  // crawler is created (a new one requests at once) until what the crawlers
  // kept is stored.
  if (trawlmere_kernel_url::isStorageBlocked() && !storeKeptOutcomes())
    return;

  const QList<QList<QVariant>> rows = trawlmere_common::searchUrls();
  QSet<QUrl> seen;

  for (const QList<QVariant> &row : rows) {
    if (row.size() < 4)
      continue;

    const QUrl url = row.at(3).toUrl();

    if (url.isEmpty() || !url.isValid())
      continue;

    seen.insert(url);

    const bool paused = row.at(0).toInt() != 0;
    const double requestInterval = row.at(1).toDouble();
    auto it = m_urls.constFind(url);

    if (it == m_urls.constEnd()) {
      m_urls.insert(url, new trawlmere_kernel_url(url, paused, requestInterval, row.at(2).toInt(),
                                                  this, m_abortIntervalMs));
    } else if (it.value()) {
      it.value()->setPaused(paused);
      it.value()->setRequestInterval(requestInterval);
    }
  }

  for (auto it = m_urls.begin(); it != m_urls.end();) {
    if (seen.contains(it.key())) {
      ++it;
      continue;
    }

    qDebug() << "Removing search URL " << it.key() << ".";

    if (it.value())
      it.value()->deleteLater();

    // The URLs this crawler added to the pool stay for the others.
    it = m_urls.erase(it);
  }
}
