/*
 * Captures qDebug output for tests: the constructor clears a process-wide list and installs a
 * handler that appends each debug message under a mutex, and the destructor puts back the handler
 * that was there before.
 */
#ifndef TRAWLMERE_TEST_DEBUG_LINES_H
#define TRAWLMERE_TEST_DEBUG_LINES_H

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the debug lines written, from any thread, while it lives.
class trawlmere_test_debug_lines
{
 public:
  trawlmere_test_debug_lines()
  {
    {
      // The list is static, so a new collector also drops the lines gathered by any earlier one.
      QMutexLocker locker(&s_mutex());
      s_lines().clear();
    }
    m_previous = qInstallMessageHandler(&trawlmere_test_debug_lines::handler);
  }

  ~trawlmere_test_debug_lines() { qInstallMessageHandler(m_previous); }

  trawlmere_test_debug_lines(const trawlmere_test_debug_lines &) = delete;
  trawlmere_test_debug_lines &operator=(const trawlmere_test_debug_lines &) = delete;

  QStringList lines() const
  {
    QMutexLocker locker(&s_mutex());
    return s_lines();
  }

 private:
  static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
  {
    if (type != QtDebugMsg)
      return;
    QMutexLocker locker(&s_mutex());
    s_lines() << message;
  }

  static QStringList &s_lines()
  {
    static QStringList lines;
    return lines;
  }

  static QMutex &s_mutex()
  {
    static QMutex mutex;
    return mutex;
  }

  QtMessageHandler m_previous = nullptr;
};

#endif
