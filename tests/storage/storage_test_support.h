#ifndef STORAGE_TEST_SUPPORT_H
#define STORAGE_TEST_SUPPORT_H

#include <QAtomicInteger>
#include <QByteArray>
#include <QDir>
#include <QList>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <QtGlobal>

#include <functional>

#include "trawlmere_common.h"

// Direct access to a database file from a test, on a connection of the
// test's own (never one of the storage layer's names), removed again before
// returning.
namespace storage_test {

using Rows = QList<QList<QVariant>>;

inline QString connectionName()
{
  static QAtomicInteger<int> counter(0);
  return QStringLiteral("storage_test_%1").arg(++counter);
}

// Runs body on an open connection to path; false when the file did not open.
inline bool onDatabase(const QString &path, const std::function<void(QSqlDatabase &)> &body)
{
  const QString name = connectionName();
  bool opened = false;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    opened = db.open();
    if (opened)
      body(db);
    db.close();
  }
  QSqlDatabase::removeDatabase(name);
  return opened;
}

// Every row of a SELECT (with optional bound values), or an empty list and
// the error text in *error when it fails.
inline Rows select(const QString &path, const QString &statement,
                   const QVariantList &values = QVariantList(), QString *error = nullptr)
{
  Rows rows;
  onDatabase(path, [&](QSqlDatabase &db) {
    QSqlQuery query(db);
    query.prepare(statement);
    for (const QVariant &value : values)
      query.addBindValue(value);
    if (!query.exec()) {
      if (error)
        *error = query.lastError().text();
      return;
    }
    while (query.next()) {
      QList<QVariant> row;
      for (int i = 0; i < query.record().count(); i++)
        row << query.value(i);
      rows << row;
    }
  });
  return rows;
}

// Runs statements in one transaction; false when any of them fails.
inline bool execute(const QString &path, const QStringList &statements,
                    const QList<QVariantList> &values = QList<QVariantList>())
{
  bool ok = true;
  const bool opened = onDatabase(path, [&](QSqlDatabase &db) {
    db.transaction();
    QSqlQuery query(db);
    for (int i = 0; i < statements.size(); i++) {
      query.prepare(statements.at(i));
      for (const QVariant &value : values.value(i))
        query.addBindValue(value);
      if (!query.exec())
        ok = false;
    }
    db.commit();
  });
  return opened && ok;
}

// The number of the next connection the storage layer hands out. Two calls
// around an operation differ by one exactly when it made no connection.
inline quint64 connectionNumber()
{
  QPair<QSqlDatabase, QString> pair = trawlmere_common::database();
  pair.first = QSqlDatabase();
  QSqlDatabase::removeDatabase(pair.second);
  return pair.second.section(QLatin1Char('_'), 1).toULongLong();
}

// Collects the debug lines written while it lives.
class DebugLines
{
 public:
  DebugLines()
  {
    {
      QMutexLocker locker(&s_mutex());
      s_lines().clear();
    }
    m_previous = qInstallMessageHandler(&DebugLines::handler);
  }
  ~DebugLines() { qInstallMessageHandler(m_previous); }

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

}  // namespace storage_test

#endif
