#ifndef CRAWL_TABLES_H
#define CRAWL_TABLES_H

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include "trawlmere_names.h"
#include "trawlmere_test_sql.h"

// Reads the visited, parsed and broken URL tables of a home directory
// directly, so that a test sees the stored bytes rather than what the
// storage layer makes of them.
namespace crawl_tables {

struct broken_row
{
  QString error;
  QByteArray url;
  QByteArray parent;
};

struct parsed_row
{
  QByteArray url;
  QByteArray content;
  QString description;
  QString title;
};

// Runs body(QSqlQuery &) on the database file of home; nothing when it
// does not open.
template <typename Body>
void withDatabase(const QString &home, QLatin1String file, Body body)
{
  trawlmere_test_sql::onQuery(home + QDir::separator() + file, body);
}

// The integer that statement, with url bound to its one placeholder, reads
// first from the visited URL file; -1 when it reads no row or fails.
inline int poolValue(const QString &home, const QString &statement, const QByteArray &url)
{
  int value = -1;
  withDatabase(home, trawlmere_names::VISITED_URLS_FILE, [&](QSqlQuery &q) {
    q.prepare(statement);
    q.addBindValue(url);
    if (q.exec() && q.next())
      value = q.value(0).toInt();
  });
  return value;
}

// -1 when the URL has no row, else its visited value.
inline int visited(const QString &home, const QByteArray &url)
{
  return poolValue(home, QStringLiteral("SELECT visited FROM trawlmere_visited_urls WHERE url = ?"),
                   url);
}

// url -> visited, in storage order.
inline QList<QPair<QByteArray, int>> visitedRows(const QString &home)
{
  QList<QPair<QByteArray, int>> rows;
  withDatabase(home, trawlmere_names::VISITED_URLS_FILE, [&](QSqlQuery &q) {
    if (q.exec(QStringLiteral("SELECT url, visited FROM trawlmere_visited_urls")))
      while (q.next())
        rows.append({q.value(0).toByteArray(), q.value(1).toInt()});
  });
  return rows;
}

inline QList<broken_row> brokenRows(const QString &home)
{
  QList<broken_row> rows;
  withDatabase(home, trawlmere_names::BROKEN_URLS_FILE, [&](QSqlQuery &q) {
    if (q.exec(QStringLiteral("SELECT error_string, url, url_parent FROM trawlmere_broken_urls")))
      while (q.next())
        rows.append({q.value(0).toString(), q.value(1).toByteArray(), q.value(2).toByteArray()});
  });
  return rows;
}

inline QList<parsed_row> parsedRows(const QString &home)
{
  QList<parsed_row> rows;
  withDatabase(home, trawlmere_names::PARSED_URLS_FILE, [&](QSqlQuery &q) {
    if (q.exec(
            QStringLiteral("SELECT url, content, description, title FROM trawlmere_parsed_urls")))
      while (q.next())
        rows.append({q.value(0).toByteArray(), q.value(1).toByteArray(), q.value(2).toString(),
                     q.value(3).toString()});
  });
  return rows;
}

// Counts every mark of a URL as fetched from now on (a replacing insert with
// visited = 1), in a table of the visited URL file.
inline bool countMarks(const QString &home)
{
  bool created = false;
  withDatabase(home, trawlmere_names::VISITED_URLS_FILE, [&](QSqlQuery &q) {
    created = q.exec(QStringLiteral("CREATE TABLE marks(url)")) &&
              q.exec(QStringLiteral(
                  "CREATE TRIGGER count_marks AFTER INSERT ON trawlmere_visited_urls WHEN "
                  "NEW.visited = 1 BEGIN INSERT INTO marks VALUES(NEW.url); END"));
  });
  return created;
}

// Marks of url counted since countMarks; -1 when they cannot be read.
inline int marks(const QString &home, const QByteArray &url)
{
  return poolValue(home, QStringLiteral("SELECT COUNT(*) FROM marks WHERE url = ?"), url);
}

}  // namespace crawl_tables

#endif
