// The export definition and the export of one parsed page into the user's
// own database.

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include "trawlmere_common.h"
#include "trawlmere_common_internal.h"
#include "trawlmere_names.h"

using trawlmere_storage::homeFilePath;
using trawlmere_storage::withConnection;

namespace {

QString exportDefinitionFile()
{
  // The export definition database in the home directory.
  return homeFilePath(trawlmere_names::EXPORT_DEFINITION_FILE);
}

// A name from the definition written as an SQL identifier: in double quotes,
// with every double quote inside doubled, so no name can change the statement.
QString quotedIdentifier(const QString &name)
{
  QString quoted = name;
  // Every double quote is doubled, so a"b becomes "a""b".
  quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The stored page read from the parsed URL table, to be written into the user's database.
struct ParsedPage
{
  QByteArray content;
  QString description;
  QString title;
};

}  // namespace

bool trawlmere_common::saveExportDefinition(const QHash<QString, QString> &definition)
{
  bool saved = false;
  // The insert trigger removes the previous definition, so only this one remains.
  withConnection(exportDefinitionFile(), [&](QSqlQuery &query) {
    query.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO trawlmere_export_definition(database_path, database_table, "
        "field_content, field_description, field_title, field_url) VALUES(?, ?, ?, ?, ?, ?)"));
    // Bound in column order; a key missing from definition binds a default-constructed string.
    for (const char *key : {"database_path", "database_table", "field_content", "field_description",
                            "field_title", "field_url"})
      query.addBindValue(definition.value(QLatin1String(key)));
    saved = query.exec();
  });
  return saved;
}

QHash<QString, QString> trawlmere_common::exportDefinition()
{
  QHash<QString, QString> definition;
  withConnection(exportDefinitionFile(), [&definition](QSqlQuery &query) {
    query.setForwardOnly(true);
    // No row gives an empty hash, which makes exportUrl() do nothing.
    if (!query.exec(QStringLiteral("SELECT * FROM trawlmere_export_definition")) || !query.next())
      return;
    const QSqlRecord record = query.record();
    for (int i = 0; i < record.count(); i++)
      definition[record.fieldName(i)] = query.value(i).toString();
  });
  return definition;
}

void trawlmere_common::exportUrl(const QString &url, bool deleteAfterExport)
{
  const QHash<QString, QString> definition = exportDefinition();
  if (definition.isEmpty())
    return;

  // Encoded the same way as stored URLs, so the lookup matches the url key.
  const QByteArray urlBytes = trawlmere_storage::encodedUrlFromText(url);

  bool found = false;
  ParsedPage page;
  withConnection(homeFilePath(trawlmere_names::PARSED_URLS_FILE), [&](QSqlQuery &query) {
    query.setForwardOnly(true);
    query.prepare(QStringLiteral(
        "SELECT content, description, title FROM trawlmere_parsed_urls WHERE url = ?"));
    query.addBindValue(urlBytes);
    if (query.exec() && query.next()) {
      page.content = query.value(0).toByteArray();
      page.description = query.value(1).toString().trimmed();
      page.title = query.value(2).toString().trimmed();
      found = true;
    } else {
      qDebug() << url << QUrl(url, QUrl::TolerantMode) << query.lastError();
    }
  });
  if (!found)
    return;

  // Names come from the definition, each one quoted; the values are bound, never spliced into the
  // text.
  const QString statement =
      QStringLiteral("INSERT OR REPLACE INTO %1(%2, %3, %4, %5) VALUES(?, ?, ?, ?)")
          .arg(quotedIdentifier(definition.value(QStringLiteral("database_table"))),
               quotedIdentifier(definition.value(QStringLiteral("field_content"))),
               quotedIdentifier(definition.value(QStringLiteral("field_description"))),
               quotedIdentifier(definition.value(QStringLiteral("field_title"))),
               quotedIdentifier(definition.value(QStringLiteral("field_url"))));

  bool inserted = false;
  // database_path is used as given, not resolved against the home directory.
  withConnection(definition.value(QStringLiteral("database_path")), [&](QSqlQuery &query) {
    query.prepare(statement);
    // Empty content stays a non-null blob.
    query.addBindValue(trawlmere_storage::contentValue(page.content));
    query.addBindValue(page.description.toUtf8());
    query.addBindValue(page.title.toUtf8());
    query.addBindValue(urlBytes);
    inserted = query.exec();
    if (!inserted)
      qDebug() << query.lastError();
  });

  // The parsed page is deleted only after the insert succeeded.
  if (inserted && deleteAfterExport)
    removeParsedUrls(QStringList(url));
}
