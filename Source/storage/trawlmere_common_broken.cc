// The broken URL table: URLs whose request ended in a network error.

#include <QSqlQuery>
#include <QVariant>

#include "trawlmere_common.h"
#include "trawlmere_common_internal.h"
#include "trawlmere_names.h"

using trawlmere_storage::encodedUrl;
using trawlmere_storage::homeFilePath;

namespace {

QString brokenUrlsFile()
{
  // The broken URL database in the home directory.
  return homeFilePath(trawlmere_names::BROKEN_URLS_FILE);
}

}  // namespace

bool trawlmere_common::saveBrokenUrl(const QString &errorString, const QUrl &url,
                                     const QUrl &parentUrl)
{
  // An empty or invalid URL or parent stores nothing yet reports success, since trying again would
  // store nothing either.
  if (url.isEmpty() || !url.isValid() || parentUrl.isEmpty() || !parentUrl.isValid())
    return true;

  // withConnectionInRoom() makes a failure for lack of space return false as well.
  return trawlmere_storage::withConnectionInRoom(brokenUrlsFile(), [&](QSqlQuery &query) {
    const QByteArray bytes = encodedUrl(url);
    // A file held exclusively makes the prepare give up; the insertion is
    // then never executed.
    if (!query.prepare(QStringLiteral(
            "INSERT OR REPLACE INTO trawlmere_broken_urls(error_string, url, url_hash, url_parent) "
            "VALUES(?, ?, ?, ?)")))
      return !trawlmere_storage::isHeldElsewhere(query);
    query.addBindValue(errorString.trimmed());
    query.addBindValue(bytes);
    // url_hash is the primary key, so a URL that breaks again replaces its earlier row with the
    // newer error and parent.
    query.addBindValue(trawlmere_storage::urlHash(bytes));
    query.addBindValue(encodedUrl(parentUrl));
    // Any failure other than a held file still counts as done.
    return query.exec() || !trawlmere_storage::isHeldElsewhere(query);
  });
}

void trawlmere_common::removeBrokenUrls(const QStringList &urlHashes)
{
  // The keys are url_hash values, compared as text.
  trawlmere_storage::secureDelete(
      brokenUrlsFile(), QStringLiteral("DELETE FROM trawlmere_broken_urls WHERE url_hash = ?"),
      urlHashes);
}
