// Pages per second of an export run through the window: N checked parsed
// pages of K KB each go into a table of the user's own database, without and
// with deletion. For comparison it times the same pages exported by a plain
// loop of the storage call (no window, no dialog), and a run through the
// window with no row checked, which is the progress dialog and its event
// processing alone. Run it on a real X server (Xvfb, DISPLAY set and
// QT_QPA_PLATFORM unset) as well as with QT_QPA_PLATFORM=offscreen.
//
// Usage: trawlmere-bench-export [pages [kilobytes]]   (default 1000 40)

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThreadPool>
#include <QUrl>
#include <QWindow>

#include <functional>

#include "trawlmere_common.h"
#include "trawlmere_gui.h"
#include "trawlmere_message_box.h"
#include "trawlmere_names.h"

namespace {

QTextStream &out()
{
  static QTextStream stream(stdout);
  return stream;
}

// Runs statement on the database file path; stops the program on failure.
void execute(const QString &path, const QString &statement)
{
  const QString name = QStringLiteral("bench_export");
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);

    db.setDatabaseName(path);

    if (!db.open() || !QSqlQuery(db).exec(statement))
      qFatal("cannot run %s on %s", qPrintable(statement), qPrintable(path));
  }
  QSqlDatabase::removeDatabase(name);
}

qint64 count(const QString &path, const QString &table)
{
  const QString name = QStringLiteral("bench_export_count");
  qint64 rows = -1;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);

    db.setDatabaseName(path);

    if (db.open()) {
      QSqlQuery query(db);

      if (query.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)) && query.next())
        rows = query.value(0).toLongLong();
    }
  }
  QSqlDatabase::removeDatabase(name);
  return rows;
}

// Lets the event loop run for ms milliseconds.
void settle(int ms)
{
  QElapsedTimer timer;

  timer.start();

  while (timer.elapsed() < ms)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A fresh home directory holding a copy of the template's parsed pages, the
// user's database mine.db with the table "pages", and an export definition
// naming it. The settings store follows the home.
class bench_home
{
 public:
  explicit bench_home(const QString &templateFile)
  {
    const QString home = m_dir.filePath(QStringLiteral("home"));

    QDir().mkpath(home);
    qputenv("TRAWLMERE_HOME", home.toUtf8());
    trawlmere_common::setUpApplication();
    trawlmere_common::createDatabases();

    const QString parsed = home + QLatin1Char('/') + trawlmere_names::PARSED_URLS_FILE;

    QFile::remove(parsed);

    if (!QFile::copy(templateFile, parsed))
      qFatal("cannot copy the pages");

    m_target = m_dir.filePath(QStringLiteral("mine.db"));
    execute(m_target, QStringLiteral("CREATE TABLE pages(content BLOB, description TEXT, "
                                     "title TEXT, url TEXT)"));

    const QHash<QString, QString> definition{
        {"database_path", m_target},  {"database_table", "pages"},
        {"field_content", "content"}, {"field_description", "description"},
        {"field_title", "title"},     {"field_url", "url"}};

    if (!trawlmere_common::saveExportDefinition(definition))
      qFatal("cannot save the export definition");
  }

  qint64 exported() const { return count(m_target, QStringLiteral("pages")); }
  qint64 remaining() const { return trawlmere_common::parsedUrlsCount(); }

 private:
  QTemporaryDir m_dir;
  QString m_target;
};

// Fills a template home with pages parsed pages of bytes bytes each and
// returns its parsed-pages file.
QString makeTemplate(const QTemporaryDir &dir, int pages, int bytes)
{
  const QString home = dir.filePath(QStringLiteral("template"));

  QDir().mkpath(home);
  qputenv("TRAWLMERE_HOME", home.toUtf8());
  trawlmere_common::createDatabases();

  QRandomGenerator random(1);
  QByteArray content(bytes, 'x');

  for (int i = 0; i < pages; i++) {
    for (char &c : content)
      c = char('a' + random.bounded(26));

    trawlmere_common::saveParsedUrl(
        content, QStringLiteral("description of page %1").arg(i), QStringLiteral("Title %1").arg(i),
        QUrl(QStringLiteral("http://example.com/pages/%1.html").arg(i)));
  }

  if (trawlmere_common::parsedUrlsCount() != pages)
    qFatal("the template holds %lld pages", trawlmere_common::parsedUrlsCount());

  return home + QLatin1Char('/') + trawlmere_names::PARSED_URLS_FILE;
}

// The window, shown, with every parsed page listed on one page of the table
// and every row checked when checkRows; Export clicked and its question
// answered Yes. Returns the seconds from the click until the run returned.
double windowRun(int pages, bool checkRows, bool deleteExported)
{
  auto gui = new trawlmere_gui();

  if (QWindow *window = gui->windowHandle())
    while (!window->isExposed())
      QApplication::processEvents(QEventLoop::AllEvents, 10);

  auto table = gui->findChild<QTableWidget *>(QStringLiteral("parsed_urls"));

  gui->findChild<QCheckBox *>(QStringLiteral("delete_exported_urls"))->setChecked(deleteExported);
  gui->findChild<QPushButton *>(QStringLiteral("list_parsed_urls"))->click();

  if (table->rowCount() != pages)
    qFatal("the table shows %d rows", table->rowCount());

  if (checkRows)
    for (int row = 0; row < table->rowCount(); row++)
      qobject_cast<QCheckBox *>(table->cellWidget(row, 0))->setChecked(true);

  settle(300);

  // The export's question is answered Yes in advance.
  trawlmere_message_box::setNextAnswer(QMessageBox::Yes);

  QElapsedTimer timer;

  timer.start();
  gui->findChild<QPushButton *>(QStringLiteral("export_toggled"))->click();

  const double seconds = timer.nsecsElapsed() / 1e9;

  trawlmere_message_box::reset();

  // The window waits for nothing when it goes: let its statistics run on
  // the global thread pool finish and drop the result queued for it.
  gui->hide();
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::removePostedEvents(gui);
  delete gui;
  return seconds;
}

// The same pages exported by a plain loop of the storage call.
double directRun(int pages, bool deleteExported)
{
  QStringList urls;

  for (const auto &row : trawlmere_common::parsedUrls(pages, 0))
    urls << row.at(1).toUrl().toString();

  QElapsedTimer timer;

  timer.start();

  for (const QString &url : urls)
    trawlmere_common::exportUrl(url, deleteExported);

  return timer.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char *argv[])
{
  QApplication app(argc, argv);

  Q_INIT_RESOURCE(icons);
  Q_INIT_RESOURCE(images);

  const int pages = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000;
  const int kilobytes = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 40;
  QTemporaryDir dir;

  out() << "platform: " << QGuiApplication::platformName() << ", " << pages << " pages of "
        << kilobytes << " KB\n";
  out().flush();

  const QString pagesFile = makeTemplate(dir, pages, kilobytes * 1024);

  out() << "| deletion | run | seconds | pages/s | exported | left |\n|---|---|---|---|---|---|\n";

  // Two rounds, each run in a fresh copy of the same pages, so that the
  // order of the runs and the file cache show in the figures.
  for (int round = 1; round <= 2; round++)
    for (bool deleteExported : {false, true}) {
      const QString mode = deleteExported ? QStringLiteral("on") : QStringLiteral("off");
      const auto report = [&](const QString &run, double seconds, const bench_home &home) {
        out() << "| " << mode << " | " << run << " | " << QString::number(seconds, 'f', 2) << " | "
              << QString::number(pages / seconds, 'f', 1) << " | " << home.exported() << " | "
              << home.remaining() << " |\n";
        out().flush();
      };

      {
        bench_home home(pagesFile);

        report(QStringLiteral("plain storage loop"), directRun(pages, deleteExported), home);
      }
      {
        bench_home home(pagesFile);

        report(QStringLiteral("window, every row checked"), windowRun(pages, true, deleteExported),
               home);
      }
      {
        bench_home home(pagesFile);

        report(QStringLiteral("window, no row checked"), windowRun(pages, false, deleteExported),
               home);
      }
    }

  return 0;
}
