#ifndef TRAWLMERE_TEST_HOME_H
#define TRAWLMERE_TEST_HOME_H

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

// A fresh home directory for one test: TRAWLMERE_HOME points at a new
// temporary directory while the object lives, and is restored afterwards.
class trawlmere_test_home
{
 public:
  trawlmere_test_home()
      : m_hadPrevious(qEnvironmentVariableIsSet("TRAWLMERE_HOME")),
        m_previous(qgetenv("TRAWLMERE_HOME"))
  {
    qputenv("TRAWLMERE_HOME", m_dir.path().toUtf8());
  }

  ~trawlmere_test_home()
  {
    if (m_hadPrevious)
      qputenv("TRAWLMERE_HOME", m_previous);
    else
      qunsetenv("TRAWLMERE_HOME");
  }

  trawlmere_test_home(const trawlmere_test_home &) = delete;
  trawlmere_test_home &operator=(const trawlmere_test_home &) = delete;

  bool isValid() const { return m_dir.isValid(); }
  QString path() const { return m_dir.path(); }
  QString filePath(const QString &name) const { return m_dir.filePath(name); }
  QString settingsPath() const
  {
    return m_dir.filePath(QStringLiteral("trawlmere/trawlmere.ini"));
  }

 private:
  QTemporaryDir m_dir;
  bool m_hadPrevious;
  QByteArray m_previous;
};

#endif
