/*
 * Resolves the home directory, makes uniquely named SQLite connections and runs each storage
 * operation on a connection of its own, with helpers for secure deletion and for the stored URL
 * bytes and their hash. A path runs homePath() → homeFilePath() → withConnection() → database();
 * database() calls watchWrites() before it makes any connection, so every file opens through the
 * layer that notes writes failing for lack of space. The only shared state is the connection
 * counter, under a read-write lock, and the busy wait, set by tests and read atomically.
 * withConnection() must drop every query and database handle before it removes the connection by
 * name.
 */
#include "trawlmere_common.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSqlQuery>

#include "trawlmere_common_internal.h"
#include "trawlmere_config.h"
#include "trawlmere_names.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace {

// The connection counter; only database() touches it, under the write lock.
quint64 s_dbId = 0;
// A read-write lock from the standard library rather than Qt's: the thread
// checker sees its hand-over, so the counter's guard can be verified.
std::shared_mutex s_dbIdLock;

// Bytes of TRAWLMERE_HOME that are read at most: a 300-byte value keeps its first 256.
constexpr int HOME_VALUE_MAX_BYTES = 256;

// The tests' busy wait, or DRIVER_BUSY_WAIT.
std::atomic<int> s_busyWaitMs(trawlmere_storage::DRIVER_BUSY_WAIT);

}  // namespace

namespace trawlmere_storage {

QString homePathFromValue(const QByteArray &value)
{
  // An unset or empty variable gives .trawlmere under the current working directory; that path is
  // not checked for existence or access.
  if (value.isEmpty())
    return QDir::currentPath() + QDir::separator() + QStringLiteral(".trawlmere");

  QByteArray bytes = value.left(HOME_VALUE_MAX_BYTES);
  // Cuts at the first NUL byte, so "abc\0def" becomes "abc".
  const int nul = bytes.indexOf('\0');
  if (nul >= 0)
    bytes.truncate(nul);

  const QFileInfo info(QString::fromUtf8(bytes));
  // The path is used only when it exists and can be both read and written; anything else, an empty
  // value after the cut included, falls back to the temporary directory.
  if (!bytes.isEmpty() && info.isReadable() && info.isWritable())
    return info.absoluteFilePath();

  const QString temp = QDir::tempPath();
  qDebug() << "Assigning " << temp << " as trawlmere's home!";
  return temp;
}

QString homeFilePath(const QString &fileName)
{
  return trawlmere_common::homePath() + QDir::separator() + fileName;
}

bool withConnection(const QString &databaseName, const std::function<void(QSqlQuery &)> &body)
{
  // A fresh connection, named database_<n>, that only this call uses.
  auto pair = trawlmere_common::database();
  bool opened = false;
  {
    pair.first.setDatabaseName(databaseName);
    opened = pair.first.open();
    if (opened) {
      // The query lives inside this block, so it is destroyed before the connection is closed.
      QSqlQuery query(pair.first);
      body(query);
    }
    pair.first.close();
    // Drops this handle's hold on the connection so that removeDatabase() below finds it unused.
    pair.first = QSqlDatabase();
  }
  // Removed by name on every path, the failed open included, so the registry never keeps a
  // connection.
  QSqlDatabase::removeDatabase(pair.second);
  // Only whether the open succeeded; whether body's statements succeeded is not reported.
  return opened;
}

void secureDelete(const QString &databaseName, const QString &statement,
                  const QList<QVariant> &keys)
{
  // No keys means the file is not even opened.
  if (keys.isEmpty())
    return;

  withConnection(databaseName, [&](QSqlQuery &query) {
    // Holds for this connection only, so the freed pages of these deletes are overwritten; its
    // result is ignored.
    query.exec(QStringLiteral("PRAGMA secure_delete = ON"));
    for (const QVariant &key : keys) {
      // Prepared again for each key; a failing key is skipped without stopping the rest.
      query.prepare(statement);
      query.addBindValue(key);
      query.exec();
    }
  });
}

void secureDelete(const QString &databaseName, const QString &statement, const QStringList &keys)
{
  QList<QVariant> values;
  for (const QString &key : keys)
    values << key;
  secureDelete(databaseName, statement, values);
}

QByteArray encodedUrl(const QUrl &url)
{
  return url.toEncoded(QUrl::FullyEncoded);
}

QByteArray encodedUrlFromText(const QString &text)
{
  return encodedUrl(QUrl(text, QUrl::TolerantMode));
}

QUrl decodedUrl(const QByteArray &bytes)
{
  return QUrl::fromEncoded(bytes, QUrl::TolerantMode);
}

QByteArray contentValue(const QByteArray &content)
{
  // A default QByteArray is null and would bind as NULL; a non-null empty array stays an empty
  // value.
  return content.isNull() ? QByteArray("") : content;
}

void setBusyWaitForTests(int ms)
{
  // Only connections made afterwards see it, since database() reads it when it creates one.
  s_busyWaitMs.store(ms);
}

QString urlHash(const QByteArray &encoded)
{
  QCryptographicHash hash(QCryptographicHash::Sha3_512);
  hash.addData(encoded);
  // 64 bytes of SHA3-512 give a 128-character hexadecimal string.
  return QString::fromLatin1(hash.result().toHex());
}

}  // namespace trawlmere_storage

QString trawlmere_common::homePath()
{
  // Read on every call, so a changed environment takes effect at once.
  return trawlmere_storage::homePathFromValue(qgetenv("TRAWLMERE_HOME"));
}

void trawlmere_common::setUpApplication()
{
  QCoreApplication::setApplicationName(trawlmere_names::APPLICATION_NAME);
  QCoreApplication::setOrganizationName(trawlmere_names::APPLICATION_NAME);
  QCoreApplication::setOrganizationDomain(trawlmere_names::APPLICATION_NAME);
  QCoreApplication::setApplicationVersion(QStringLiteral(TRAWLMERE_VERSION));
  // Points user-scope INI settings at the home directory, where QSettings then keeps
  // trawlmere/trawlmere.ini.
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, homePath());
  QSettings::setDefaultFormat(QSettings::IniFormat);
}

bool trawlmere_common::withHomeDatabase(const QString &fileName,
                                        const std::function<void(QSqlQuery &)> &body)
{
  return trawlmere_storage::withConnection(trawlmere_storage::homeFilePath(fileName), body);
}

qint64 trawlmere_common::homeFileSize(const QString &fileName)
{
  // QFileInfo gives 0 for a missing file.
  return QFileInfo(trawlmere_storage::homeFilePath(fileName)).size();
}

QPair<QSqlDatabase, QString> trawlmere_common::database()
{
  quint64 id = 0;

  // Must precede the first connection so that no file opens outside the write-watching layer.
  trawlmere_storage::watchWrites();
  {
    // The increment happens under the exclusive lock, so no two threads receive the same id:
    // database_1, database_2 and so on.
    std::unique_lock<std::shared_mutex> locker(s_dbIdLock);
    id = ++s_dbId;
  }
  QSqlDatabase db =
      QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("database_%1").arg(id));
  const int busyWaitMs = s_busyWaitMs.load();
  // Only a test value replaces the driver's wait; 50 gives the option "QSQLITE_BUSY_TIMEOUT=50".
  if (busyWaitMs != trawlmere_storage::DRIVER_BUSY_WAIT)
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyWaitMs));
  // The name is returned as well, because the caller removes the connection by name once it has
  // released the handle.
  return qMakePair(db, db.connectionName());
}
