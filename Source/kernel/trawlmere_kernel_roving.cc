#include <QSet>
#include <QtDebug>

#include "trawlmere_common.h"
#include "trawlmere_kernel.h"
#include "trawlmere_kernel_url.h"

void trawlmere_kernel::slotRovingTimeout(void)
{
  // While writes fail for lack of space nothing fetched could be stored:
  // the crawlers' load ticks stay idle, and no crawler is created (a new one
  // requests at once) until the probe finds the room of a page again.
  if (trawlmere_common::isStorageFull() && trawlmere_common::recheckStorageFull())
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
