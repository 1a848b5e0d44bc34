#ifndef TRAWLMERE_TEST_SQL_H
#define TRAWLMERE_TEST_SQL_H

#include <QAtomicInteger>
#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

// Direct access to a database file from a test, so that it sees exactly what
// is stored rather than what the storage layer reports. Each call uses a
// connection of its own (never one of the storage layer's names) and
// removes it again before returning.
namespace trawlmere_test_sql {

using Rows = QList<QList<QVariant>>;

// The url_hash key of a stored URL: the hex SHA3-512 of its encoded form.
inline QString urlHash(const QByteArray &encoded)
{
  return QString::fromLatin1(
      QCryptographicHash::hash(encoded, QCryptographicHash::Sha3_512).toHex());
}

inline QString urlHash(const QUrl &url)
{
  return urlHash(url.toEncoded(QUrl::FullyEncoded));
}

// Runs body(QSqlDatabase &) on an open connection to path; false when the
// file did not open, and body did not run.
template <typename Body>
bool onDatabase(const QString &path, Body body)
{
  static QAtomicInteger<int> counter(0);
  const QString name = QStringLiteral("trawlmere_test_%1").arg(++counter);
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

// Runs body(QSqlQuery &) with a query on an open connection to path; false
// when the file did not open.
template <typename Body>
bool onQuery(const QString &path, Body body)
{
  return onDatabase(path, [&body](QSqlDatabase &db) {
    QSqlQuery query(db);
    body(query);
  });
}

// Every row of a statement (with optional bound values), or an empty list
// and the error text in *error when it fails.
inline Rows select(const QString &path, const QString &statement,
                   const QVariantList &values = QVariantList(), QString *error = nullptr)
{
  Rows rows;
  onQuery(path, [&](QSqlQuery &query) {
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

}  // namespace trawlmere_test_sql

#endif
