#ifndef TRAWLMERE_TEST_PROCESS_H
#define TRAWLMERE_TEST_PROCESS_H

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

// Whether process pid is running. One that exited but is not reaped yet
// (state Z) counts as ended: an orphan can stay a zombie for a while here.
inline bool trawlmere_test_is_running(qint64 pid)
{
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));

  if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
    return false;

  // The state follows the command name, which is in parentheses and may
  // hold blanks.
  const QByteArray line = stat.readAll();
  const int end = line.lastIndexOf(')');

  return end > 0 && line.size() > end + 2 && line.at(end + 2) != 'Z';
}

#endif
