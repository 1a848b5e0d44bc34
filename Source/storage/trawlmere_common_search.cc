// The search URL table: the start addresses of the crawl and their settings.

#include <QSqlQuery>
#include <QVariant>

#include "trawlmere_common.h"
#include "trawlmere_common_internal.h"
#include "trawlmere_names.h"

using trawlmere_storage::encodedUrl;
using trawlmere_storage::homeFilePath;
using trawlmere_storage::withConnection;

namespace {

QString searchUrlsFile()
{
  return homeFilePath(trawlmere_names::SEARCH_URLS_FILE);
}

}  // namespace

// Answers true when the URL has no row or the query fails; only a stored zero in meta_data_only
// gives false.
bool trawlmere_common::isMetaDataOnly(const QUrl &url)
{
  bool metaDataOnly = true;
  withConnection(searchUrlsFile(), [&url, &metaDataOnly](QSqlQuery &query) {
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT meta_data_only FROM trawlmere_search_urls WHERE url = ?"));
    query.addBindValue(encodedUrl(url));
    if (query.exec() && query.next())
      metaDataOnly = query.value(0).toInt() != 0;
  });
  return metaDataOnly;
}

void trawlmere_common::addSearchUrl(const QString &text)
{
  // Text without a scheme is still turned into a URL here; a text that is empty after trimming
  // yields an empty URL and is dropped.
  const QUrl url = QUrl::fromUserInput(text.trimmed());
  if (url.isEmpty() || !url.isValid())
    return;

  const QByteArray bytes = encodedUrl(url);
  // Longer URLs are dropped silently, and searchUrls skips stored ones longer than the same limit.
  if (bytes.size() > SEARCH_URL_MAX_BYTES)
    return;

  withConnection(searchUrlsFile(), [&bytes](QSqlQuery &query) {
    // Should the URL clash with a unique key, REPLACE deletes the old row, so columns not named
    // here fall back to their defaults.
    query.prepare(
        QStringLiteral("INSERT OR REPLACE INTO trawlmere_search_urls(url, url_hash) VALUES(?, ?)"));
    query.addBindValue(bytes);
    query.addBindValue(trawlmere_storage::urlHash(bytes));
    query.exec();
  });
}

void trawlmere_common::saveRequestInterval(const QString &seconds, const QVariant &urlHash)
{
  withConnection(searchUrlsFile(), [&seconds, &urlHash](QSqlQuery &query) {
    query.prepare(
        QStringLiteral("UPDATE trawlmere_search_urls SET request_interval = ? WHERE url_hash = ?"));
    // Non-numeric text converts to 0.0 and is stored as zero; a hash matching no row changes
    // nothing.
    query.addBindValue(seconds.toDouble());
    query.addBindValue(urlHash.toString());
    query.exec();
  });
}

void trawlmere_common::saveSearchDepth(const QString &depth, const QVariant &urlHash)
{
  withConnection(searchUrlsFile(), [&depth, &urlHash](QSqlQuery &query) {
    query.prepare(
        QStringLiteral("UPDATE trawlmere_search_urls SET search_depth = ? WHERE url_hash = ?"));
    // Reads base 10 only; non-numeric text stores 0.
    query.addBindValue(depth.toInt(nullptr, 10));
    query.addBindValue(urlHash.toString());
    query.exec();
  });
}

void trawlmere_common::removeSearchUrls(const QStringList &urlHashes)
{
  // Every hash in the list is bound in turn to the same delete statement.
  trawlmere_storage::secureDelete(
      searchUrlsFile(), QStringLiteral("DELETE FROM trawlmere_search_urls WHERE url_hash = ?"),
      urlHashes);
}

QList<QList<QVariant>> trawlmere_common::searchUrls()
{
  QList<QList<QVariant>> rows;
  withConnection(searchUrlsFile(), [&rows](QSqlQuery &query) {
    query.setForwardOnly(true);
    // length() of a stored blob is read from the row header: an overlong row
    // costs nothing here, however large it is.
    query.prepare(
        QStringLiteral("SELECT paused, request_interval, search_depth, url FROM "
                       "trawlmere_search_urls WHERE length(url) <= ?"));
    // Bound as a parameter so the length test uses the same limit that addSearchUrl enforces on
    // insertion.
    query.addBindValue(SEARCH_URL_MAX_BYTES);
    if (!query.exec())
      return;
    while (query.next()) {
      // Each row is paused, interval, depth, URL, with the numbers coerced, so a NULL column reads
      // as 0.
      rows.append({QVariant(query.value(0).toInt()), QVariant(query.value(1).toDouble()),
                   QVariant(query.value(2).toInt()),
                   QVariant(trawlmere_storage::decodedUrl(query.value(3).toByteArray()))});
    }
  });
  return rows;
}
