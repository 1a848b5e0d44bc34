#ifndef STORAGE_TEST_SUPPORT_H
#define STORAGE_TEST_SUPPORT_H

#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QtGlobal>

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

}  // namespace storage_test

#endif
