// Writes that fail for lack of space. Every database file of the process is
// opened through a thin SQLite file layer that passes everything on to the
// platform's own and notes the outcome of each write: SQLite reports a full
// file system as SQLITE_FULL ("database or disk is full") from the write
// itself, whichever statement, table or file caused it. The same layer holds
// the switch through which tests make every write fail that way.

#include <sqlite3.h>

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <mutex>

#include "trawlmere_common.h"
#include "trawlmere_common_internal.h"
#include "trawlmere_names.h"

namespace {

const char LAYER_NAME[] = "trawlmere";

std::atomic<bool> s_full(false);
std::atomic<bool> s_failWrites(false);
sqlite3_vfs *s_platform = nullptr;
sqlite3_vfs s_layer;

// A file of the layer: its own header, followed in the same allocation by
// the platform's file object.
struct watched_file
{
  sqlite3_file base;
  sqlite3_file *real;
};

sqlite3_file *realOf(sqlite3_file *file)
{
  return reinterpret_cast<watched_file *>(file)->real;
}

int fileClose(sqlite3_file *file)
{
  sqlite3_file *real = realOf(file);

  return real->pMethods->xClose(real);
}

int fileRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
  sqlite3_file *real = realOf(file);

  return real->pMethods->xRead(real, buffer, amount, offset);
}

int fileWrite(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset)
{
  if (s_failWrites.load()) {
    s_full.store(true);
    return SQLITE_FULL;
  }

  sqlite3_file *real = realOf(file);
  const int rc = real->pMethods->xWrite(real, buffer, amount, offset);

  if (rc == SQLITE_FULL)
    s_full.store(true);
  else if (rc == SQLITE_OK)
    s_full.store(false);
  return rc;
}

int fileTruncate(sqlite3_file *file, sqlite3_int64 size)
{
  sqlite3_file *real = realOf(file);

  return real->pMethods->xTruncate(real, size);
}

int fileSync(sqlite3_file *file, int flags)
{
  sqlite3_file *real = realOf(file);

  return real->pMethods->xSync(real, flags);
}

int fileSize(sqlite3_file *file, sqlite3_int64 *size)
{
  sqlite3_file *real = realOf(file);

  return real->pMethods->xFileSize(real, size);
}

int fileLock(sqlite3_file *file, int lock)
{
  sqlite3_file *real = realOf(file);

  return real->pMethods->xLock(real, lock);
}

int fileUnlock(sqlite3_file *file, int lock)
{
  sqlite3_file *real = realOf(file);

  return real->pMethods->xUnlock(real, lock);
}

int fileCheckReservedLock(sqlite3_file *file, int *result)
{
  sqlite3_file *real = realOf(file);

  return real->pMethods->xCheckReservedLock(real, result);
}

int fileControl(sqlite3_file *file, int operation, void *argument)
{
  sqlite3_file *real = realOf(file);

  return real->pMethods->xFileControl(real, operation, argument);
}

int fileSectorSize(sqlite3_file *file)
{
  sqlite3_file *real = realOf(file);

  return real->pMethods->xSectorSize(real);
}

int fileDeviceCharacteristics(sqlite3_file *file)
{
  sqlite3_file *real = realOf(file);

  return real->pMethods->xDeviceCharacteristics(real);
}

int fileShmMap(sqlite3_file *file, int page, int pageSize, int extend, void volatile **memory)
{
  sqlite3_file *real = realOf(file);

  return real->pMethods->xShmMap(real, page, pageSize, extend, memory);
}

int fileShmLock(sqlite3_file *file, int offset, int count, int flags)
{
  sqlite3_file *real = realOf(file);

  return real->pMethods->xShmLock(real, offset, count, flags);
}

void fileShmBarrier(sqlite3_file *file)
{
  sqlite3_file *real = realOf(file);

  real->pMethods->xShmBarrier(real);
}

int fileShmUnmap(sqlite3_file *file, int deleteFlag)
{
  sqlite3_file *real = realOf(file);

  return real->pMethods->xShmUnmap(real, deleteFlag);
}

int fileFetch(sqlite3_file *file, sqlite3_int64 offset, int amount, void **pointer)
{
  sqlite3_file *real = realOf(file);

  return real->pMethods->xFetch(real, offset, amount, pointer);
}

int fileUnfetch(sqlite3_file *file, sqlite3_int64 offset, void *pointer)
{
  sqlite3_file *real = realOf(file);

  return real->pMethods->xUnfetch(real, offset, pointer);
}

// One method table per version of the platform's tables: the layer offers
// exactly the methods the file beneath it has.
sqlite3_io_methods methodsOfVersion(int version)
{
  sqlite3_io_methods methods = {};

  methods.iVersion = version;
  methods.xClose = fileClose;
  methods.xRead = fileRead;
  methods.xWrite = fileWrite;
  methods.xTruncate = fileTruncate;
  methods.xSync = fileSync;
  methods.xFileSize = fileSize;
  methods.xLock = fileLock;
  methods.xUnlock = fileUnlock;
  methods.xCheckReservedLock = fileCheckReservedLock;
  methods.xFileControl = fileControl;
  methods.xSectorSize = fileSectorSize;
  methods.xDeviceCharacteristics = fileDeviceCharacteristics;
  if (version >= 2) {
    methods.xShmMap = fileShmMap;
    methods.xShmLock = fileShmLock;
    methods.xShmBarrier = fileShmBarrier;
    methods.xShmUnmap = fileShmUnmap;
  }
  if (version >= 3) {
    methods.xFetch = fileFetch;
    methods.xUnfetch = fileUnfetch;
  }
  return methods;
}

const sqlite3_io_methods s_methods[] = {methodsOfVersion(1), methodsOfVersion(2),
                                        methodsOfVersion(3)};

int layerOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
  auto *watched = reinterpret_cast<watched_file *>(file);

  watched->real = reinterpret_cast<sqlite3_file *>(watched + 1);
  watched->base.pMethods = nullptr;

  const int rc = s_platform->xOpen(s_platform, name, watched->real, flags, outFlags);
  const sqlite3_io_methods *methods = watched->real->pMethods;

  // SQLite closes a file whose methods are set even when its open failed.
  if (methods)
    watched->base.pMethods = &s_methods[qBound(1, methods->iVersion, 3) - 1];
  return rc;
}

}  // namespace

namespace trawlmere_storage {

void watchWrites()
{
  static std::once_flag once;

  std::call_once(once, []() {
    s_platform = sqlite3_vfs_find(nullptr);
    if (!s_platform)
      return;
    s_layer = *s_platform;
    s_layer.pNext = nullptr;
    s_layer.zName = LAYER_NAME;
    s_layer.szOsFile = static_cast<int>(sizeof(watched_file)) + s_platform->szOsFile;
    s_layer.xOpen = layerOpen;
    // The default for every connection made from now on, the driver's too.
    sqlite3_vfs_register(&s_layer, 1);
  });
}

void setWritesFailForLackOfSpace(bool fail)
{
  watchWrites();
  s_failWrites.store(fail);
}

}  // namespace trawlmere_storage

bool trawlmere_common::isStorageFull()
{
  return s_full.load();
}

bool trawlmere_common::recheckStorageFull()
{
  if (!s_full.load())
    return false;

  // Rewrites the visited URL database's user version inside a transaction
  // that is rolled back: the write needs new space for the rollback journal,
  // and nothing is left behind either way.
  trawlmere_storage::withConnection(
      trawlmere_storage::homeFilePath(trawlmere_names::VISITED_URLS_FILE), [](QSqlQuery &query) {
        if (!query.exec(QStringLiteral("BEGIN")))
          return;

        int version = 0;

        if (query.exec(QStringLiteral("PRAGMA user_version")) && query.next())
          version = query.value(0).toInt();
        query.finish();

        if (query.exec(QStringLiteral("PRAGMA user_version = %1").arg(version)))
          s_full.store(false);
        else if (query.lastError().nativeErrorCode() == QString::number(SQLITE_FULL))
          s_full.store(true);
        query.exec(QStringLiteral("ROLLBACK"));
      });
  return s_full.load();
}
