#ifndef KERNEL_COMMAND_TABLE_H
#define KERNEL_COMMAND_TABLE_H

#include <QDir>
#include <QPair>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVector>

#include "trawlmere_names.h"
#include "trawlmere_test_sql.h"

// Direct access to the kernel command table of a home directory, so that a
// test sees exactly what is stored rather than what the storage layer reports.
namespace kernel_command_table {

using Row = QPair<QString, qint64>;

inline QString path(const QString &home)
{
  return home + QDir::separator() + trawlmere_names::KERNEL_COMMAND_FILE;
}

// Runs body(QSqlQuery &) on the table's file; what body returns, or false
// when the file does not open.
template <typename Body>
bool withDatabase(const QString &home, Body body)
{
  bool ok = false;
  trawlmere_test_sql::onQuery(path(home), [&](QSqlQuery &query) { ok = body(query); });
  return ok;
}

// Creates the file with the table and its trigger, holding the given rows
// (the trigger keeps only the last one).
inline bool create(const QString &home, const QVector<Row> &rows)
{
  return withDatabase(home, [&rows](QSqlQuery &query) {
    if (!query.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS trawlmere_kernel_command(command TEXT NOT NULL CHECK "
            "(command IN ('rove', 'terminate')), kernel_process_id INTEGER NOT NULL PRIMARY KEY)")))
      return false;
    if (!query.exec(QStringLiteral(
            "CREATE TRIGGER IF NOT EXISTS trawlmere_kernel_command_trigger BEFORE INSERT ON "
            "trawlmere_kernel_command BEGIN DELETE FROM trawlmere_kernel_command;END")))
      return false;
    for (const Row &row : rows) {
      query.prepare(QStringLiteral(
          "INSERT INTO trawlmere_kernel_command(command, kernel_process_id) VALUES(?, ?)"));
      query.addBindValue(row.first);
      query.addBindValue(row.second);
      if (!query.exec())
        return false;
    }
    return true;
  });
}

// Every row, or nothing when the table cannot be read.
inline QVector<Row> rows(const QString &home)
{
  QVector<Row> result;
  withDatabase(home, [&result](QSqlQuery &query) {
    if (!query.exec(
            QStringLiteral("SELECT command, kernel_process_id FROM trawlmere_kernel_command")))
      return false;
    while (query.next())
      result.append(Row(query.value(0).toString(), query.value(1).toLongLong()));
    return true;
  });
  return result;
}

inline bool clear(const QString &home)
{
  return withDatabase(home, [](QSqlQuery &query) {
    return query.exec(QStringLiteral("DELETE FROM trawlmere_kernel_command"));
  });
}

}  // namespace kernel_command_table

#endif
