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

// While writes fail for lack of space: probes for the room that what the
// crawlers kept is estimated to take, and when it is there, has them store
// it, before any load tick can run. Returns whether all of it is stored and
// the full state is over.
bool trawlmere_kernel::storeKeptOutcomes(void)
{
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

  for (trawlmere_kernel_url *crawler : crawlers) {
    // The room the probe found was too little: the next probe asks for twice
    // as much, so that it does not pass again where the same write fails.
    if (!crawler->storeKeptOutcome()) {
      m_probeDoublings = qMin(m_probeDoublings + 1, MAX_PROBE_DOUBLINGS);
      return false;
    }
  }

  m_probeDoublings = 0;
  return true;
}

void trawlmere_kernel::slotRovingTimeout(void)
{
  // While writes fail for lack of space nothing fetched could be stored:
  // the crawlers' load ticks stay idle, and no crawler is created (a new one
  // requests at once) until what the crawlers kept is stored.
  if (trawlmere_common::isStorageFull() && !storeKeptOutcomes())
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
