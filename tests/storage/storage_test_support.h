#ifndef STORAGE_TEST_SUPPORT_H
#define STORAGE_TEST_SUPPORT_H

#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QUrl>
#include <QtGlobal>
#include <QtTest>

#include "trawlmere_common.h"
#include "trawlmere_test_sql.h"

namespace storage_test {

using trawlmere_test_sql::execute;
using trawlmere_test_sql::Rows;
using trawlmere_test_sql::select;

// The number of the next connection the storage layer hands out. Two calls
// around an operation differ by one exactly when it made no connection.
inline quint64 connectionNumber()
{
  QPair<QSqlDatabase, QString> pair = trawlmere_common::database();
  pair.first = QSqlDatabase();
  QSqlDatabase::removeDatabase(pair.second);
  return pair.second.section(QLatin1Char('_'), 1).toULongLong();
}

// A "url" column and its rows: URLs whose display text differs from their
// encoded form, for operations that find a stored URL by what a table shows.
inline void addDisplayTextRows()
{
  QTest::addColumn<QUrl>("url");

  QTest::newRow("spaces") << QUrl::fromEncoded("http://example.com/a%20b/c%20d?x=1%202");
  QTest::newRow("non-ASCII") << QUrl(
      QStringLiteral("https://example.com/gr\u00fc\u00dfe/\u65e5\u672c?q=\u00e9#\u00fc"));
  QTest::newRow("encoded slash") << QUrl::fromEncoded("http://example.com/a%2Fb/c");
  QTest::newRow("query and fragment")
      << QUrl::fromEncoded("http://example.com/p?a=1&b=%26x%3D#sec%201");
  QTest::newRow("everything at once")
      << QUrl::fromEncoded("https://example.com:8443/x%20y/%C3%A4%2F?k=v%20w&z=%C3%BC#f%20g");
}

}  // namespace storage_test

#endif
