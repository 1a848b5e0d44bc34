// Creation of the six database files and the kernel command table.

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "trawlmere_common.h"
#include "trawlmere_common_internal.h"
#include "trawlmere_names.h"

using trawlmere_names::KERNEL_COMMAND_FILE;
using trawlmere_storage::homeFilePath;
using trawlmere_storage::withConnection;

void trawlmere_common::createDatabases()
{
  // Each file gets a connection of its own; opening it creates the file when it is missing.
  for (const QLatin1String &file : trawlmere_names::DATABASE_FILES) {
    // The file name selects the schema; a name with no branch is only opened.
    withConnection(homeFilePath(file), [&file](QSqlQuery &query) {
      if (file == trawlmere_names::BROKEN_URLS_FILE) {
        query.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS trawlmere_broken_urls(error_string TEXT NOT NULL, url TEXT "
            "NOT NULL, url_hash TEXT NOT NULL PRIMARY KEY, url_parent TEXT NOT NULL)"));
      } else if (file == trawlmere_names::EXPORT_DEFINITION_FILE) {
        // The whole definition, apart from the content field, forms the primary key.
        query.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS trawlmere_export_definition(database_path TEXT NOT NULL, "
            "database_table TEXT NOT NULL, field_content BLOB NOT NULL, field_description TEXT NOT "
            "NULL, field_title TEXT NOT NULL, field_url TEXT NOT NULL, PRIMARY KEY(database_path, "
            "database_table, field_description, field_title, field_url))"));
        // Empties the table before every insert, so the table holds at most one definition, the
        // latest one saved.
        query.exec(QStringLiteral(
            "CREATE TRIGGER IF NOT EXISTS trawlmere_export_definition_trigger BEFORE INSERT ON "
            "trawlmere_export_definition BEGIN DELETE FROM trawlmere_export_definition;END"));
      } else if (file == KERNEL_COMMAND_FILE) {
        // The CHECK admits only rove and terminate; kernel_process_id is the key.
        query.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS trawlmere_kernel_command(command TEXT NOT NULL CHECK "
            "(command IN ('rove', 'terminate')), kernel_process_id INTEGER NOT NULL PRIMARY KEY)"));
        // As with the export definition, each insert first deletes every row, so there is at most
        // one command.
        query.exec(QStringLiteral(
            "CREATE TRIGGER IF NOT EXISTS trawlmere_kernel_command_trigger BEFORE INSERT ON "
            "trawlmere_kernel_command BEGIN DELETE FROM trawlmere_kernel_command;END"));
      } else if (file == trawlmere_names::PARSED_URLS_FILE) {
        // url is the primary key, so a page is stored once per URL.
        query.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS trawlmere_parsed_urls(content BLOB TEXT NOT NULL, "
            "description TEXT NOT NULL, time_inserted INTEGER NOT NULL, title TEXT NOT NULL, url "
            "TEXT NOT NULL PRIMARY KEY)"));
        // The page listing reads time_inserted, title and url from this index
        // alone, never the rows with their page bytes.
        query.exec(QStringLiteral(
            "CREATE INDEX IF NOT EXISTS trawlmere_parsed_urls_time_inserted_index ON "
            "trawlmere_parsed_urls(time_inserted, title, url)"));
      } else if (file == trawlmere_names::SEARCH_URLS_FILE) {
        query.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS trawlmere_search_urls(meta_data_only INTEGER NOT NULL "
            "DEFAULT 1, paused INTEGER NOT NULL DEFAULT 0, request_interval REAL NOT NULL DEFAULT "
            "0.50, search_depth INTEGER NOT NULL DEFAULT -1, url TEXT NOT NULL, url_hash TEXT NOT "
            "NULL PRIMARY KEY)"));
      } else if (file == trawlmere_names::VISITED_URLS_FILE) {
        // A URL enters the pool unvisited, as visited defaults to 0.
        query.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS trawlmere_visited_urls(url TEXT NOT NULL PRIMARY KEY, "
            "visited INTEGER NOT NULL DEFAULT 0)"));
        // Finds the first unvisited URL without scanning every fetched row
        // stored before it, and serves the counts by flag. Equal keys are
        // kept in rowid order, so the pool is served in the same order as by
        // a scan of the table.
        query.exec(
            QStringLiteral("CREATE INDEX IF NOT EXISTS trawlmere_visited_urls_visited_index ON "
                           "trawlmere_visited_urls(visited)"));
      }
    });
  }
}

bool trawlmere_common::kernelCommandExists()
{
  bool exists = false;
  withConnection(homeFilePath(KERNEL_COMMAND_FILE), [&exists](QSqlQuery &query) {
    query.setForwardOnly(true);
    // A failed query leaves exists false.
    if (query.exec(QStringLiteral("SELECT COUNT(*) FROM trawlmere_kernel_command")) && query.next())
      exists = query.value(0).toLongLong() > 0;
  });
  return exists;
}

void trawlmere_common::registerRovingKernel(qint64 processId)
{
  withConnection(homeFilePath(KERNEL_COMMAND_FILE), [processId](QSqlQuery &query) {
    query.setForwardOnly(true);
    // A pending terminate is not overwritten: a kernel that starts while one is waiting registers
    // nothing.
    if (query.exec(QStringLiteral("SELECT command FROM trawlmere_kernel_command")) &&
        query.next() && query.value(0).toString().trimmed() == QLatin1String("terminate"))
      return;

    // The insert trigger deletes any earlier row, so this process replaces any kernel registered
    // before.
    query.prepare(QStringLiteral(
        "INSERT INTO trawlmere_kernel_command(command, kernel_process_id) VALUES(?, ?)"));
    query.addBindValue(QStringLiteral("rove"));
    query.addBindValue(processId);
    query.exec();
  });
}

bool trawlmere_common::shouldKernelTerminate(qint64 processId)
{
  // Starts as true, so a file that fails to open or a failed query tells the kernel to terminate.
  bool terminate = true;
  withConnection(homeFilePath(KERNEL_COMMAND_FILE), [processId, &terminate](QSqlQuery &query) {
    query.setForwardOnly(true);
    query.prepare(
        QStringLiteral("SELECT command FROM trawlmere_kernel_command WHERE kernel_process_id = ?"));
    query.addBindValue(processId);
    if (!query.exec())
      return;
    if (query.next()) {
      // A row for this process: only "terminate" (trimmed) stops it.
      terminate = query.value(0).toString().trimmed() == QLatin1String("terminate");
      return;
    }
    // No row for this process means another kernel, or none, is registered: every row is deleted
    // and the caller terminates; with a row for 42, kernel 17 deletes it and gets true.
    query.exec(QStringLiteral("DELETE FROM trawlmere_kernel_command"));
  });
  return terminate;
}

qint64 trawlmere_common::kernelProcessId()
{
  // 0 when no kernel is registered or the query fails.
  qint64 processId = 0;
  withConnection(homeFilePath(KERNEL_COMMAND_FILE), [&processId](QSqlQuery &query) {
    query.setForwardOnly(true);
    if (query.exec(QStringLiteral("SELECT kernel_process_id FROM trawlmere_kernel_command")) &&
        query.next())
      processId = query.value(0).toLongLong();
  });
  return processId;
}

bool trawlmere_common::removeKernelCommand(qint64 processId, QString *errorText)
{
  bool removed = false;
  QString error;
  const bool opened = withConnection(
      homeFilePath(KERNEL_COMMAND_FILE), [processId, &removed, &error](QSqlQuery &query) {
        // 0 stands for every row.
        if (processId == 0) {
          removed = query.exec(QStringLiteral("DELETE FROM trawlmere_kernel_command"));
        } else {
          query.prepare(
              QStringLiteral("DELETE FROM trawlmere_kernel_command WHERE kernel_process_id = ?"));
          query.addBindValue(processId);
          // True whenever the DELETE ran, even when it matched no row.
          removed = query.exec();
        }
        if (!removed)
          error = query.lastError().text();
      });

  // An unopened file leaves removed false and the error text names the file.
  if (!opened)
    error = QStringLiteral("%1 cannot be opened").arg(homeFilePath(KERNEL_COMMAND_FILE));
  // Written on every path, as an empty string on success.
  if (errorText)
    *errorText = error;
  return removed;
}
