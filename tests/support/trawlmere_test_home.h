#ifndef TRAWLMERE_TEST_HOME_H
#define TRAWLMERE_TEST_HOME_H

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include "trawlmere_names.h"

// The settings store as both programs set it up at start-up: the
// application names and an INI file below home.
inline void trawlmere_test_use_settings(const QString &home)
{
  QCoreApplication::setApplicationName(trawlmere_names::APPLICATION_NAME);
  QCoreApplication::setOrganizationName(trawlmere_names::APPLICATION_NAME);
  QCoreApplication::setOrganizationDomain(trawlmere_names::APPLICATION_NAME);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home);
  QSettings::setDefaultFormat(QSettings::IniFormat);
}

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
  QString settingsPath() const { return m_dir.filePath(QStringLiteral("trawlmere/trawlmere.ini")); }

  // Points the settings store at this home (the file settingsPath()).
  void useForSettings() const { trawlmere_test_use_settings(path()); }

  // The six database files of a home, by name in ascending order.
  static QStringList databaseFiles()
  {
    QStringList files;

    for (const QLatin1String &name : trawlmere_names::DATABASE_FILES)
      files << name;
    return files;
  }

 private:
  QTemporaryDir m_dir;
  bool m_hadPrevious;
  QByteArray m_previous;
};

// No home directory: TRAWLMERE_HOME unset and the working directory moved
// into a fresh temporary directory, so the home (".trawlmere" in it) is
// missing. Restores both afterwards.
class trawlmere_test_missing_home
{
 public:
  trawlmere_test_missing_home()
      : m_hadHome(qEnvironmentVariableIsSet("TRAWLMERE_HOME")),
        m_home(qgetenv("TRAWLMERE_HOME")),
        m_cwd(QDir::currentPath())
  {
    qunsetenv("TRAWLMERE_HOME");
    QDir::setCurrent(m_dir.path());
  }

  ~trawlmere_test_missing_home()
  {
    QDir::setCurrent(m_cwd);
    if (m_hadHome)
      qputenv("TRAWLMERE_HOME", m_home);
  }

  trawlmere_test_missing_home(const trawlmere_test_missing_home &) = delete;
  trawlmere_test_missing_home &operator=(const trawlmere_test_missing_home &) = delete;

  bool isValid() const { return m_dir.isValid(); }
  // The working directory while the object lives.
  QString cwd() const { return m_dir.path(); }

 private:
  QTemporaryDir m_dir;
  bool m_hadHome;
  QByteArray m_home;
  QString m_cwd;
};

#endif
