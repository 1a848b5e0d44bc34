#ifndef TRAWLMERE_COMMON_H
#define TRAWLMERE_COMMON_H

#include <QHash>
#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>

class QSqlQuery;

// The storage layer shared by trawlmere-gui and trawlmere-kernel: the home
// directory rule, uniquely named one-operation SQLite connections and every
// operation on the six database files of the home directory. Every operation
// opens its own connection, runs its statements without a transaction, and
// removes the connection again; failures are swallowed and give fixed
// defaults.
class trawlmere_common
{
 public:
  trawlmere_common() = delete;

  // Home directory and connections.
  static QString homePath();
  static QPair<QSqlDatabase, QString> database();
  // What both programs do at start-up once the application object exists:
  // the application names and version, and every default QSettings opening
  // trawlmere/trawlmere.ini in the home directory.
  static void setUpApplication();
  // Runs body with a query on a new connection to fileName in the home
  // directory, following the one-operation connection pattern: body runs
  // only when the file opens, and the connection is closed and removed on
  // every path. For the statements the GUI runs itself. Returns whether the
  // file opened.
  static bool withHomeDatabase(const QString &fileName,
                               const std::function<void(QSqlQuery &)> &body);
  // Size in bytes of fileName in the home directory; 0 when it is missing.
  static qint64 homeFileSize(const QString &fileName);

  // Database files and the kernel command table.
  static void createDatabases();
  static bool kernelCommandExists();
  static void registerRovingKernel(qint64 processId);
  static bool shouldKernelTerminate(qint64 processId);
  static qint64 kernelProcessId();
  // Deletes the row of processId, every row for 0. Whether the DELETE ran;
  // when it did not, errorText (if given) says why.
  static bool removeKernelCommand(qint64 processId, QString *errorText = nullptr);

  // Whether a write to a database file of this process has failed for lack
  // of space ("database or disk is full", an exhausted disk quota included)
  // since the last probe that found room. Writes that succeed meanwhile do
  // not end it: a small one may still fit where a page does not.
  static bool isStorageFull();
  // While isStorageFull: whether bytes, at least STORAGE_PROBE_MIN_BYTES and
  // at most STORAGE_PROBE_MAX_BYTES, fit on the disk of the home directory.
  // They are written into a file of their own that is removed at once, so
  // neither free pages inside the database files nor another connection's
  // lock on them count. When they fit the full state ends. Returns whether
  // it goes on.
  static bool recheckStorageFull(qint64 bytes = STORAGE_PROBE_MIN_BYTES);
  // Room on disk that storing rows of rowBytes bytes and offering links to
  // the pool takes, estimated: what stays (the rows, each link twice: its
  // row and its index entry), and what the rollback journal takes only while
  // the links are written (a copy of each page of the pool's URL index they
  // change: one per link of a large pool, at most the pool file's size).
  struct room
  {
    qint64 lasting;
    qint64 journal;
  };
  static room roomToStore(qint64 rowBytes, const QList<QUrl> &links = QList<QUrl>());

  // Whether a write of what a fetched URL produced, or a crawler's read of the
  // pool (nextUnvisitedUrl), found its database file held by another
  // connection (another program reading or writing it, whose lock outlasted
  // the driver's busy wait, at any statement, the prepare included) since the
  // held state last ended. Such a write is not done, and succeeds once the
  // lock is gone; such a read gives no URL.
  static bool isStorageHeld();
  // Ends the held state before the writes that were not done are tried
  // again; one that still finds its file held starts it anew.
  static void endStorageHeld();

  // Search URLs.
  static bool isMetaDataOnly(const QUrl &url);
  static void addSearchUrl(const QString &text);
  static void saveRequestInterval(const QString &seconds, const QVariant &urlHash);
  static void saveSearchDepth(const QString &depth, const QVariant &urlHash);
  static void removeSearchUrls(const QStringList &urlHashes);
  static QList<QList<QVariant>> searchUrls();

  // Visited and parsed URLs.
  static QPair<quint64, quint64> visitedUrlsCounts();
  static QUrl unvisitedUrl();
  // The URL a crawler fetches next: the first unvisited URL of the pool, as
  // unvisitedUrl() gives it. Rows before it that do not hold a URL in the
  // stored form (an empty value, bytes that are no URL, text) are marked
  // visited by their row, at most MAX_STALE_POOL_ROWS a call, so that no
  // stored row can hold the head of the pool; an http or https URL among them
  // is still returned, to be fetched and marked in its stored form. A pool
  // held by another connection gives an empty URL, or leaves the rows it
  // could not mark for a later call, and starts the held state.
  static QUrl nextUnvisitedUrl();
  static qint64 parsedUrlsCount();
  // The writes of what a fetched URL produced (its page, the page's links,
  // its broken record, and the mark that it was fetched) return false when
  // they failed for lack of space (isStorageFull) or because another
  // connection held the file (isStorageHeld): the crawler then keeps what is
  // left to store, and stores it once space returns or the lock is gone. Any
  // other outcome, a write left out by the size limit or lost to another
  // failure included, gives true, as writing again would not mend it.
  static bool saveVisitedUrl(const QUrl &url, bool visited);
  //
  // Offers the links of one page to the pool: the same as
  // saveVisitedUrl(url, false) for each URL in order, on one connection.
  static bool saveVisitedUrls(const QList<QUrl> &urls);
  static bool saveParsedUrl(const QByteArray &content, const QString &description,
                            const QString &title, const QUrl &url);
  static void removeParsedUrls(const QStringList &urls);
  static QList<QList<QVariant>> parsedUrls(quint64 limit, quint64 offset);

  // Broken URLs.
  static bool saveBrokenUrl(const QString &errorString, const QUrl &url, const QUrl &parentUrl);
  static void removeBrokenUrls(const QStringList &urlHashes);

  // Export definition and page export.
  static bool saveExportDefinition(const QHash<QString, QString> &definition);
  static QHash<QString, QString> exportDefinition();
  static void exportUrl(const QString &url, bool deleteAfterExport);

  // Longest search URL, in bytes of its fully encoded form, that is stored
  // and crawled. Servers refuse far shorter request lines, and the kernel
  // reads every search URL at every roving tick: addSearchUrl stores nothing
  // longer, and searchUrls leaves longer rows out without reading them.
  static constexpr int SEARCH_URL_MAX_BYTES = 16384;

  // Rows of the pool that nextUnvisitedUrl() marks visited in one call at most.
  static constexpr int MAX_STALE_POOL_ROWS = 100;

  // The probe of recheckStorageFull: at least the room of a large ordinary
  // page, and at most as much as it writes within about 100 ms. The margin is
  // what the table pages and journals of what is to be stored take besides
  // the estimate of roomToStore.
  static constexpr qint64 STORAGE_PROBE_MIN_BYTES = 256 * 1024;
  static constexpr qint64 STORAGE_PROBE_MAX_BYTES = 32 * 1024 * 1024;
  static constexpr qint64 STORAGE_PROBE_MARGIN_BYTES = 64 * 1024;
};

#endif
