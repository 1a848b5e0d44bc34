#ifndef TRAWLMERE_COMMON_INTERNAL_H
#define TRAWLMERE_COMMON_INTERNAL_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>

class QSqlQuery;

// Helpers shared by the storage operations. Not part of the public storage
// interface; tests include it to reach the byte-level rules directly.
namespace trawlmere_storage {

// The home directory for a raw TRAWLMERE_HOME value (empty when unset): at
// most its first 256 bytes, cut at the first NUL, decoded as UTF-8.
QString homePathFromValue(const QByteArray &value);

// Home directory + native separator + fileName.
QString homeFilePath(const QString &fileName);

// Runs one operation on its own connection: registers a new connection,
// opens databaseName and, only when that succeeds, hands a query on it to
// body. On every path the query is destroyed, the connection closed,
// released and removed by name. Returns whether the open succeeded.
bool withConnection(const QString &databaseName, const std::function<void(QSqlQuery &)> &body);
// The same, for an operation whose writes must not be lost unnoticed. body
// returns false when a statement found the file held by another connection
// (isHeldElsewhere), which starts the held state. Returns false when a write
// failed for lack of space or found the file held: it is then not done.
bool withConnectionInRoom(const QString &databaseName,
                          const std::function<bool(QSqlQuery &)> &body);
// Whether the last statement of query failed because another connection
// held its file: the busy wait ran out (SQLITE_BUSY), or a table was locked
// (SQLITE_LOCKED).
bool isHeldElsewhere(const QSqlQuery &query);
// Whether a statement that did not succeed (ok false) failed because another
// connection held its file. Under an exclusive lock even a prepare, or a
// pragma, fails so once it has waited out the busy wait for the schema.
inline bool failedHeld(bool ok, const QSqlQuery &query)
{
  return !ok && isHeldElsewhere(query);
}

// Deletes, on one connection to databaseName and with secure delete on (the
// freed pages are overwritten), the rows that statement (a DELETE with one
// placeholder) names, once for each key in order. Nothing happens for no
// keys.
void secureDelete(const QString &databaseName, const QString &statement,
                  const QList<QVariant> &keys);
// The same for keys given as text (the url_hash keys).
void secureDelete(const QString &databaseName, const QString &statement, const QStringList &keys);

// The bytes under which a URL is stored and looked up.
QByteArray encodedUrl(const QUrl &url);
// A URL given as text (as the GUI shows it), parsed tolerantly and encoded.
QByteArray encodedUrlFromText(const QString &text);
// A URL read back from the bytes stored in a database.
QUrl decodedUrl(const QByteArray &bytes);

// Page content as a bound value: empty content stays an empty blob rather
// than a NULL, which the NOT NULL content columns would refuse.
QByteArray contentValue(const QByteArray &content);

// Lowercase hexadecimal SHA3-512 of the encoded URL bytes.
QString urlHash(const QByteArray &encoded);

// Opens every database file of the process from now on through the layer
// that notes writes failing for lack of space (isStorageFull). Runs once;
// the connection factory calls it before the first connection.
void watchWrites();

// Test seam: the database files of this process behave as if their file
// system had only bytes free. A write that would grow a file by more than is
// left fails as on a full file system, with SQLite's "database or disk is
// full"; what a file gives back by shrinking or by being deleted is free
// again. NO_SPACE_LIMIT ends it.
constexpr qint64 NO_SPACE_LIMIT = -1;
void setFreeSpaceForWrites(qint64 bytes);
// Test seam: no room at all (every write that needs room fails), or no limit.
void setWritesFailForLackOfSpace(bool fail);
// Test seam: writes to the database files of this process that have failed
// for lack of space so far (the probe's own writes are none of them).
quint64 writesFailedForLackOfSpace();

// Test seam: how long each statement of a connection made from now on waits
// for a file that another connection holds before it gives up, in ms,
// instead of the driver's own busy wait; DRIVER_BUSY_WAIT brings that back.
constexpr int DRIVER_BUSY_WAIT = -1;
void setBusyWaitForTests(int ms);

}  // namespace trawlmere_storage

#endif
