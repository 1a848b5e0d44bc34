// Writes that fail for lack of space, or because another connection holds
// their file. Every database file of the process is opened through a thin
// SQLite file layer that passes everything on to the platform's own and
// notes the outcome of each write: SQLite reports a full file system as
// SQLITE_FULL ("database or disk is full") from the write itself, whichever
// statement, table or file caused it. An exhausted disk
// quota, and a journal that cannot be created for lack of space, reach SQLite
// as I/O errors instead; the layer reports them as SQLITE_FULL too. The same
// layer holds the switch through which tests give the files a file system
// with only so many bytes free.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "trawlmere_common.h"
#include "trawlmere_common_internal.h"
#include "trawlmere_names.h"

namespace {

const char LAYER_NAME[] = "trawlmere";

// Set by the first write that fails for lack of space, cleared only by a
// probe that finds room again: a small write that still fits says nothing
// about the room a page needs.
std::atomic<bool> s_full(false);
// Set by a write that found its file held by another connection, ended by
// the caller before it writes again.
std::atomic<bool> s_held(false);
// Writes of the calling thread that failed for lack of space, ever: an
// operation compares two readings to learn whether its own writes did.
thread_local quint64 t_spaceFailures = 0;

// The test seam's file system: while s_limited, growing a file takes bytes
// from s_freeBytes and shrinking or deleting one gives them back.
std::atomic<bool> s_limited(false);
std::mutex s_freeLock;
qint64 s_freeBytes = 0;

sqlite3_vfs *s_platform = nullptr;
sqlite3_vfs s_layer;

// Writes to the database files that failed for lack of space, ever.
std::atomic<quint64> s_spaceFailures(0);

void noteSpaceFailure()
{
  s_full.store(true);
  ++t_spaceFailures;
  ++s_spaceFailures;
}

// Whether the seam's file system has room for growth bytes more; takes them
// when it has.
bool takeRoom(qint64 growth)
{
  if (!s_limited.load())
    return true;

  std::lock_guard<std::mutex> locker(s_freeLock);

  if (growth > s_freeBytes)
    return false;
  s_freeBytes -= growth;
  return true;
}

// Whether the seam's file system has room for the bytes by which a write of
// amount bytes at offset grows the file; takes them when it has.
bool claimRoom(sqlite3_file *real, int amount, sqlite3_int64 offset)
{
  if (!s_limited.load())
    return true;

  sqlite3_int64 size = 0;

  if (real->pMethods->xFileSize(real, &size) != SQLITE_OK)
    size = 0;
  return takeRoom(qMax<qint64>(0, offset + amount - size));
}

void giveBackRoom(qint64 bytes)
{
  if (!s_limited.load() || bytes <= 0)
    return;

  std::lock_guard<std::mutex> locker(s_freeLock);
  s_freeBytes += bytes;
}

bool isLackOfSpace(int error)
{
  return error == ENOSPC || error == EDQUOT;
}

// SQLite turns a failed write into SQLITE_FULL only for ENOSPC: an exhausted
// quota (EDQUOT) gives an I/O error, as does either failure of a truncation or
// a sync. The platform's file keeps the failure's error number.
int spaceResult(sqlite3_file *real, int rc)
{
  if (rc != SQLITE_IOERR_WRITE && rc != SQLITE_IOERR_FSYNC && rc != SQLITE_IOERR_TRUNCATE)
    return rc;

  int error = 0;

  if (real->pMethods->xFileControl(real, SQLITE_FCNTL_LAST_ERRNO, &error) == SQLITE_OK &&
      isLackOfSpace(error))
    return SQLITE_FULL;
  return rc;
}

// A file of the layer: its own header, followed in the same allocation by
// the platform's file object.
struct watched_file
{
  sqlite3_file base;
  sqlite3_file *real;
  // Removed by the platform as soon as it is open; its bytes are free again
  // once it is closed.
  bool deleteOnClose;
};

sqlite3_file *realOf(sqlite3_file *file)
{
  return reinterpret_cast<watched_file *>(file)->real;
}

int fileClose(sqlite3_file *file)
{
  sqlite3_file *real = realOf(file);
  sqlite3_int64 size = 0;

  if (!reinterpret_cast<watched_file *>(file)->deleteOnClose || !s_limited.load() ||
      real->pMethods->xFileSize(real, &size) != SQLITE_OK)
    size = 0;

  const int rc = real->pMethods->xClose(real);

  giveBackRoom(size);
  return rc;
}

int fileRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
  sqlite3_file *real = realOf(file);

  return real->pMethods->xRead(real, buffer, amount, offset);
}

int fileWrite(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset)
{
  sqlite3_file *real = realOf(file);
  const int rc = claimRoom(real, amount, offset)
                     ? spaceResult(real, real->pMethods->xWrite(real, buffer, amount, offset))
                     : SQLITE_FULL;

  if (rc == SQLITE_FULL)
    noteSpaceFailure();
  return rc;
}

int fileTruncate(sqlite3_file *file, sqlite3_int64 size)
{
  sqlite3_file *real = realOf(file);
  sqlite3_int64 before = 0;

  if (s_limited.load() && real->pMethods->xFileSize(real, &before) != SQLITE_OK)
    before = 0;

  const int rc = spaceResult(real, real->pMethods->xTruncate(real, size));

  if (rc == SQLITE_OK)
    giveBackRoom(before - size);
  else if (rc == SQLITE_FULL)
    noteSpaceFailure();
  return rc;
}

int fileSync(sqlite3_file *file, int flags)
{
  sqlite3_file *real = realOf(file);
  const int rc = spaceResult(real, real->pMethods->xSync(real, flags));

  if (rc == SQLITE_FULL)
    noteSpaceFailure();
  return rc;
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

using open_call = int (*)(const char *, int, int);
using write_call = ssize_t (*)(int, const void *, size_t);

int openOfLibrary(const char *name, int flags, int mode)
{
  return ::open(name, flags, mode);
}

// The system calls through which the platform's file layer reaches files (so
// that whatever replaces them there applies here too), or the C library's.
sqlite3_syscall_ptr platformCall(const char *name)
{
  return s_platform->iVersion >= 3 && s_platform->xGetSystemCall
             ? s_platform->xGetSystemCall(s_platform, name)
             : nullptr;
}

open_call platformOpen()
{
  const sqlite3_syscall_ptr call = platformCall("open");

  return call ? reinterpret_cast<open_call>(call) : openOfLibrary;
}

write_call platformWrite()
{
  const sqlite3_syscall_ptr call = platformCall("write");

  return call ? reinterpret_cast<write_call>(call) : ::write;
}

// Whether creating the file name failed for lack of space. SQLite reports
// any file it cannot create, a journal included, as SQLITE_CANTOPEN, and the
// error number of that attempt is gone by then (it tries again read-only).
// Tries the creation once more through the platform's own system call.
bool creationLacksSpace(const char *name)
{
  struct stat status = {};

  if (!name || ::stat(name, &status) == 0)
    return false;

  const int fd = platformOpen()(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

  if (fd >= 0) {
    // Room again: the file is this attempt's own.
    ::close(fd);
    ::unlink(name);
    return false;
  }
  return isLackOfSpace(errno);
}

int layerOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
  auto *watched = reinterpret_cast<watched_file *>(file);

  watched->real = reinterpret_cast<sqlite3_file *>(watched + 1);
  watched->base.pMethods = nullptr;
  watched->deleteOnClose = (flags & SQLITE_OPEN_DELETEONCLOSE) != 0;

  int rc = s_platform->xOpen(s_platform, name, watched->real, flags, outFlags);
  const sqlite3_io_methods *methods = watched->real->pMethods;

  // SQLite closes a file whose methods are set even when its open failed.
  if (methods)
    watched->base.pMethods = &s_methods[qBound(1, methods->iVersion, 3) - 1];

  if (rc != SQLITE_OK && (flags & SQLITE_OPEN_CREATE) && creationLacksSpace(name)) {
    rc = SQLITE_FULL;
    noteSpaceFailure();
  }
  return rc;
}

int layerDelete(sqlite3_vfs *, const char *name, int syncDirectory)
{
  struct stat status = {};
  const qint64 size = s_limited.load() && ::stat(name, &status) == 0 ? status.st_size : 0;
  const int rc = s_platform->xDelete(s_platform, name, syncDirectory);

  if (rc == SQLITE_OK)
    giveBackRoom(size);
  return rc;
}

// Removes name, which the probe created as fd a moment ago, unless something
// else has taken the name meanwhile.
void removeOwnName(const QByteArray &name, int fd)
{
  struct stat own = {};
  struct stat named = {};

  if (::fstat(fd, &own) == 0 && ::lstat(name.constData(), &named) == 0 &&
      own.st_dev == named.st_dev && own.st_ino == named.st_ino)
    ::unlink(name.constData());
}

// Creates a file of the probe's own next to path and removes its name at
// once, so a process killed meanwhile leaves nothing behind. Never opens what
// is already there: path itself when it is free, else path with a random
// ending. The platform's file layer cannot do this: asked to create a file
// exclusively that exists, it opens the existing one read-only instead, and
// removes its name when asked to delete the file on close. Returns the file,
// or minus the error number.
int createProbeFile(const QString &path)
{
  constexpr int ATTEMPTS = 16;
  const open_call open = platformOpen();

  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    const QByteArray name = QFile::encodeName(
        attempt == 0 ? path
                     : path + QLatin1Char('.') +
                           QString::number(QRandomGenerator::global()->generate(), 16));
    const int fd = open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

    if (fd >= 0) {
      removeOwnName(name, fd);
      return fd;
    }

    const int error = errno;

    // Anything already under the name, a link or a directory too, gives
    // EEXIST; it is no sign of the room on the disk.
    if (error != EEXIST)
      return -error;
  }
  return -EEXIST;
}

// Whether bytes more fit on the file system of path: writes them, in chunks
// the platform's write takes in one piece, into a file of the probe's own
// there, through the platform's system calls and the test seam's free bytes,
// as the database files' writes go. Nothing else opens that file, so free
// pages inside the database files do not count, and no lock of another
// connection can hold the probe up or keep its bytes in memory.
bool probeRoom(const QString &path, qint64 bytes)
{
  constexpr int CHUNK_BYTES = 64 * 1024;
  static const char zeros[CHUNK_BYTES] = {};

  if (!s_platform)
    return false;

  // Whatever keeps the probe from writing keeps the full state as it is: it
  // is no write of the databases, and no sign of room.
  const int fd = createProbeFile(path);

  if (fd < 0)
    return false;

  const write_call write = platformWrite();
  qint64 written = 0;
  bool room = true;

  while (room && written < bytes) {
    const auto amount = static_cast<size_t>(qMin<qint64>(CHUNK_BYTES, bytes - written));

    if (!takeRoom(qint64(amount))) {
      room = false;
      break;
    }

    const ssize_t done = write(fd, zeros, amount);
    const bool interrupted = done < 0 && errno == EINTR;

    giveBackRoom(qint64(amount) - qMax<ssize_t>(0, done));
    if (done > 0)
      written += done;
    else if (!interrupted)
      room = false;
  }

  ::close(fd);
  // The file is gone with its last descriptor; so are its bytes.
  giveBackRoom(written);
  return room;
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
    s_layer.xDelete = layerDelete;
    // The default for every connection made from now on, the driver's too.
    sqlite3_vfs_register(&s_layer, 1);
  });
}

bool withConnectionInRoom(const QString &databaseName, const std::function<bool(QSqlQuery &)> &body)
{
  const quint64 failures = t_spaceFailures;
  bool done = true;

  withConnection(databaseName, [&body, &done, failures](QSqlQuery &query) {
    done = body(query);
    // After a write that failed for lack of space SQLite leaves undoing it
    // (a journal left behind, a file grown) to the next reader of the file;
    // reading now gives the room back at once.
    if (t_spaceFailures != failures)
      query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"));
  });

  if (!done)
    s_held.store(true);
  return done && t_spaceFailures == failures;
}

bool isHeldElsewhere(const QSqlQuery &query)
{
  bool number = false;
  // Primary code: the driver may report an extended one.
  const int code = query.lastError().nativeErrorCode().toInt(&number) & 0xff;

  return number && (code == SQLITE_BUSY || code == SQLITE_LOCKED);
}

void setFreeSpaceForWrites(qint64 bytes)
{
  watchWrites();

  std::lock_guard<std::mutex> locker(s_freeLock);
  s_freeBytes = bytes;
  s_limited.store(bytes != NO_SPACE_LIMIT);
}

void setWritesFailForLackOfSpace(bool fail)
{
  setFreeSpaceForWrites(fail ? 0 : NO_SPACE_LIMIT);
}

quint64 writesFailedForLackOfSpace()
{
  return s_spaceFailures.load();
}

}  // namespace trawlmere_storage

bool trawlmere_common::isStorageFull()
{
  return s_full.load();
}

bool trawlmere_common::isStorageHeld()
{
  return s_held.load();
}

void trawlmere_common::endStorageHeld()
{
  s_held.store(false);
}

bool trawlmere_common::recheckStorageFull(qint64 bytes)
{
  if (!s_full.load())
    return false;

  trawlmere_storage::watchWrites();
  if (probeRoom(trawlmere_storage::homeFilePath(trawlmere_names::SPACE_PROBE_FILE),
                qBound(STORAGE_PROBE_MIN_BYTES, bytes, STORAGE_PROBE_MAX_BYTES)))
    s_full.store(false);
  return s_full.load();
}
