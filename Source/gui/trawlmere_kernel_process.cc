#include "trawlmere_kernel_process.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>

#include <csignal>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "trawlmere_names.h"

bool trawlmere_kernel_process::isKernel(qint64 pid)
{
  if (pid <= 0 || pid != qint64(pid_t(pid)) || pid == qint64(::getpid()))
    return false;

  const QByteArray directory = QStringLiteral("/proc/%1").arg(pid).toLocal8Bit();
  struct stat status = {};

  if (::stat(directory.constData(), &status) != 0 || status.st_uid != ::getuid())
    return false;

  // The executable itself rather than the command line, which a process can
  // set to anything. A kernel whose file was replaced (rebuilt, upgraded)
  // while it runs shows " (deleted)" after the path. A process that has
  // ended (also one not yet reaped) has no executable any more.
  QString executable = QFile::symLinkTarget(QString::fromLocal8Bit(directory + "/exe"));

  executable.remove(QRegularExpression(QStringLiteral(" \\(deleted\\)$")));
  return !executable.isEmpty() &&
         QFileInfo(executable).fileName() == trawlmere_names::KERNEL_PROGRAM;
}

bool trawlmere_kernel_process::terminate(qint64 pid)
{
  return isKernel(pid) && ::kill(pid_t(pid), SIGTERM) == 0;
}
