// The crawl pool (visited URLs) and the scanned pages (parsed URLs).

#include <QDateTime>
#include <QFileInfo>
#include <QSqlQuery>
#include <QVariant>

#include "trawlmere_common.h"
#include "trawlmere_common_internal.h"
#include "trawlmere_names.h"

using trawlmere_names::PARSED_URLS_FILE;
using trawlmere_names::VISITED_URLS_FILE;
using trawlmere_storage::decodedUrl;
using trawlmere_storage::encodedUrl;
using trawlmere_storage::failedHeld;
using trawlmere_storage::homeFilePath;
using trawlmere_storage::isHeldElsewhere;
using trawlmere_storage::withConnection;
using trawlmere_storage::withConnectionInRoom;

namespace {

// The absolute path of a size-guarded file, or an empty text when the file
// has grown past the limit and must not be written any more. A missing file
// counts as size 0.
QString writablePath(const QString &fileName)
{
  const QFileInfo info(homeFilePath(fileName));
  if (info.size() > trawlmere_names::DATABASE_SIZE_LIMIT)
    return QString();
  return info.absoluteFilePath();
}

// The trimmed text, or the URL's bytes when nothing is left of it.
QVariant textOrUrl(const QString &text, const QByteArray &url)
{
  const QString trimmed = text.trimmed();
  return trimmed.isEmpty() ? QVariant(url) : QVariant(trimmed);
}

}  // namespace

QPair<quint64, quint64> trawlmere_common::visitedUrlsCounts()
{
  QPair<quint64, quint64> counts(0, 0);
  withConnection(homeFilePath(VISITED_URLS_FILE), [&counts](QSqlQuery &query) {
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral(
            "SELECT COUNT(*), 'u' FROM trawlmere_visited_urls WHERE visited = 0 UNION SELECT "
            "COUNT(*), 'v' FROM trawlmere_visited_urls WHERE visited = 1 ORDER BY 2")))
      return;
    if (query.next())
      counts.first = query.value(0).toULongLong();
    if (query.next())
      counts.second = query.value(0).toULongLong();
  });
  return counts;
}

QUrl trawlmere_common::unvisitedUrl()
{
  QUrl url;
  withConnection(homeFilePath(VISITED_URLS_FILE), [&url](QSqlQuery &query) {
    query.setForwardOnly(true);
    query.prepare(
        QStringLiteral("SELECT url, visited FROM trawlmere_visited_urls WHERE visited = 0"));
    if (query.exec() && query.next())
      url = decodedUrl(query.value(0).toByteArray());
  });
  return url;
}

QUrl trawlmere_common::nextUnvisitedUrl()
{
  QUrl url;
  QList<qint64> stale;

  // A pool that another connection holds answers nothing and starts the held
  // state: the crawler then requests nothing, not even its search URL.
  const QString pool = homeFilePath(VISITED_URLS_FILE);
  const bool read = withConnectionInRoom(pool, [&url, &stale](QSqlQuery &query) {
    query.setForwardOnly(true);
    if (!query.prepare(
            QStringLiteral(
                "SELECT url, rowid FROM trawlmere_visited_urls WHERE visited = 0 LIMIT %1")
                .arg(MAX_STALE_POOL_ROWS)))
      return !isHeldElsewhere(query);
    if (!query.exec())
      return !isHeldElsewhere(query);

    while (query.next()) {
      const QVariant value = query.value(0);
      const QByteArray bytes = value.toByteArray();
      const QUrl parsed = decodedUrl(bytes);
      const QString scheme = parsed.scheme();
      const bool http = !parsed.isEmpty() && parsed.isValid() &&
                        (scheme == QLatin1String("http") || scheme == QLatin1String("https"));

      // A row that holds its URL as the crawler stores it is marked
      // visited through that URL; any other row only through itself.
      if (value.type() == QVariant::ByteArray && !parsed.isEmpty() && parsed.isValid() &&
          encodedUrl(parsed) == bytes) {
        url = parsed;
        return true;
      }

      stale.append(query.value(1).toLongLong());

      if (http) {
        url = parsed;
        return true;
      }
    }
    return true;
  });

  if (!read || stale.isEmpty())
    return url;

  // A reader's lock lets the rows be read but not marked: the first marking
  // that gives up ends the rest, which would each wait out the busy wait.
  withConnectionInRoom(pool, [&stale](QSqlQuery &query) {
    if (!query.prepare(
            QStringLiteral("UPDATE trawlmere_visited_urls SET visited = 1 WHERE rowid = ?")))
      return !isHeldElsewhere(query);
    for (const qint64 row : stale) {
      query.addBindValue(row);
      if (failedHeld(query.exec(), query))
        return false;
    }
    return true;
  });
  return url;
}

qint64 trawlmere_common::parsedUrlsCount()
{
  qint64 count = 0;
  withConnection(homeFilePath(PARSED_URLS_FILE), [&count](QSqlQuery &query) {
    query.setForwardOnly(true);
    if (query.exec(QStringLiteral("SELECT COUNT(*) FROM trawlmere_parsed_urls")) && query.next())
      count = query.value(0).toLongLong();
  });
  return count;
}

bool trawlmere_common::saveVisitedUrl(const QUrl &url, bool visited)
{
  const QString path = writablePath(VISITED_URLS_FILE);
  if (path.isEmpty())
    return true;

  return withConnectionInRoom(path, [&url, visited](QSqlQuery &query) {
    // A file held exclusively keeps even the schema from being read: the
    // pragma or the prepare gives up, and the insertion is never executed.
    bool prepared = false;
    if (visited) {
      prepared = query.prepare(QStringLiteral(
          "INSERT OR REPLACE INTO trawlmere_visited_urls(url, visited) VALUES(?, ?)"));
    } else {
      if (failedHeld(query.exec(QStringLiteral("PRAGMA synchronous = OFF")), query))
        return false;
      prepared = query.prepare(
          QStringLiteral("INSERT INTO trawlmere_visited_urls(url, visited) VALUES(?, ?)"));
    }
    if (!prepared)
      return !isHeldElsewhere(query);
    query.addBindValue(encodedUrl(url));
    query.addBindValue(visited ? 1 : 0);
    return query.exec() || !isHeldElsewhere(query);
  });
}

bool trawlmere_common::saveVisitedUrls(const QList<QUrl> &urls)
{
  if (urls.isEmpty())
    return true;

  const QString path = writablePath(VISITED_URLS_FILE);
  if (path.isEmpty())
    return true;

  // The links share one connection and one transaction: committing each on
  // its own would take the file's locks and write and delete a journal per
  // link. A link already in the pool still fails alone, on its primary key,
  // and the others are stored; a crash loses at most this page's links. The
  // size limit is checked once, before the batch, as for a single link. A
  // file held by another connection ends the batch at the first statement
  // that gives up on it (under an exclusive lock already the pragma or the
  // prepare): every further one would wait out the busy wait again.
  return withConnectionInRoom(path, [&urls](QSqlQuery &query) {
    if (failedHeld(query.exec(QStringLiteral("PRAGMA synchronous = OFF")), query))
      return false;
    const bool batch = query.exec(QStringLiteral("BEGIN"));
    if (failedHeld(batch, query))
      return false;
    bool held = false;
    if (query.prepare(
            QStringLiteral("INSERT INTO trawlmere_visited_urls(url, visited) VALUES(?, ?)"))) {
      for (const QUrl &url : urls) {
        query.addBindValue(encodedUrl(url));
        query.addBindValue(0);
        held = failedHeld(query.exec(), query);
        if (held)
          break;
      }
    } else {
      held = isHeldElsewhere(query);
    }
    bool committed = !batch;
    if (batch && !held) {
      committed = query.exec(QStringLiteral("COMMIT"));
      held = failedHeld(committed, query);
    }
    if (!committed)
      query.exec(QStringLiteral("ROLLBACK"));
    return !held;
  });
}

bool trawlmere_common::saveParsedUrl(const QByteArray &content, const QString &description,
                                     const QString &title, const QUrl &url)
{
  const QString path = writablePath(PARSED_URLS_FILE);
  if (path.isEmpty())
    return true;

  const QByteArray bytes = encodedUrl(url);
  return withConnectionInRoom(path, [&](QSqlQuery &query) {
    if (!query.prepare(QStringLiteral(
            "INSERT OR REPLACE INTO trawlmere_parsed_urls(content, description, time_inserted, "
            "title, url)VALUES(?, ?, ?, ?, ?)")))
      return !isHeldElsewhere(query);
    query.addBindValue(trawlmere_storage::contentValue(content));
    query.addBindValue(textOrUrl(description, bytes));
    query.addBindValue(static_cast<quint32>(QDateTime::currentDateTimeUtc().toSecsSinceEpoch()));
    query.addBindValue(textOrUrl(title, bytes));
    query.addBindValue(bytes);
    return query.exec() || !isHeldElsewhere(query);
  });
}

trawlmere_common::room trawlmere_common::roomToStore(qint64 rowBytes, const QList<QUrl> &links)
{
  // SQLite's page size for new files, and the share of a link in the other
  // pages its batch changes (the table's, the flag index's, the splits).
  constexpr qint64 PAGE_BYTES = 4096;
  constexpr qint64 LINK_SHARE_BYTES = 1024;
  room needed = {rowBytes, 0};

  if (links.isEmpty())
    return needed;

  for (const QUrl &link : links)
    needed.lasting += 2 * encodedUrl(link).size();

  // Links spread over a large index change one of its pages each, and the
  // journal copies each changed page once, so never more than the file.
  needed.journal =
      qMin(links.size() * (PAGE_BYTES + LINK_SHARE_BYTES), homeFileSize(VISITED_URLS_FILE));
  return needed;
}

void trawlmere_common::removeParsedUrls(const QStringList &urls)
{
  QList<QVariant> keys;
  for (const QString &text : urls)
    keys << trawlmere_storage::encodedUrlFromText(text);
  trawlmere_storage::secureDelete(homeFilePath(PARSED_URLS_FILE),
                                  QStringLiteral("DELETE FROM trawlmere_parsed_urls WHERE url = ?"),
                                  keys);
}

QList<QList<QVariant>> trawlmere_common::parsedUrls(quint64 limit, quint64 offset)
{
  QList<QList<QVariant>> rows;
  withConnection(homeFilePath(PARSED_URLS_FILE), [&](QSqlQuery &query) {
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT title, url FROM trawlmere_parsed_urls ORDER BY "
                                 "time_inserted DESC LIMIT %1 OFFSET %2")
                      .arg(limit)
                      .arg(offset));
    if (!query.exec())
      return;
    while (query.next()) {
      const QUrl url = decodedUrl(query.value(1).toByteArray());
      if (url.isEmpty() || !url.isValid())
        continue;
      rows.append({QVariant(query.value(0).toString()), QVariant(url)});
    }
  });
  return rows;
}
