#include "trawlmere_kernel_outcome.h"

void trawlmere_kernel_outcome::addBrokenRecord(const QString &error, const QUrl &url,
                                               const QUrl &parentUrl)
{
  m_pieces.append({kind::broken_record, url, parentUrl, error, QString(), QByteArray(), {}});
}

void trawlmere_kernel_outcome::addPage(const QByteArray &content, const QString &description,
                                       const QString &title, const QUrl &url,
                                       const QList<QUrl> &links)
{
  m_pieces.append({kind::page, url, QUrl(), description, title, content, {}});
  // Stored apart from the page, so that a page already stored is not
  // written again when only its links did not fit.
  if (!links.isEmpty())
    m_pieces.append({kind::links, url, QUrl(), QString(), QString(), QByteArray(), links});
}

void trawlmere_kernel_outcome::addMark(const QUrl &url)
{
  m_pieces.append({kind::mark, url, QUrl(), QString(), QString(), QByteArray(), {}});
}

bool trawlmere_kernel_outcome::store()
{
  while (!m_pieces.isEmpty()) {
    // While another connection holds a file, each write may wait out the
    // busy wait: only the roving tick tries again, once per tick.
    if (trawlmere_common::isStorageHeld() || !store(m_pieces.first()))
      return false;
    m_pieces.removeFirst();
  }
  return true;
}

bool trawlmere_kernel_outcome::store(const piece &p)
{
  switch (p.what) {
    case kind::broken_record:
      return trawlmere_common::saveBrokenUrl(p.text, p.url, p.parentUrl);
    case kind::page:
      return trawlmere_common::saveParsedUrl(p.content, p.text, p.title, p.url);
    case kind::links:
      return trawlmere_common::saveVisitedUrls(p.links);
    case kind::mark:
      break;
  }
  return trawlmere_common::saveVisitedUrl(p.url, true);
}

trawlmere_common::room trawlmere_kernel_outcome::roomNeeded() const
{
  trawlmere_common::room needed = {0, 0};

  for (const piece &p : m_pieces) {
    const qint64 row = p.url.toEncoded().size() + p.parentUrl.toEncoded().size() +
                       p.text.toUtf8().size() + p.title.toUtf8().size() + p.content.size();
    const trawlmere_common::room share = trawlmere_common::roomToStore(row, p.links);

    needed.lasting += share.lasting;
    needed.journal = qMax(needed.journal, share.journal);
  }
  return needed;
}
