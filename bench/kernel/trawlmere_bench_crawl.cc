// The real kernel crawling a generated local site of 5,000 pages (about 40 KB
// and 40 links each) with 1, 10 and 50 search URLs at a request interval of
// 0.1 s: pages per second against the cap (search URLs / interval), the
// kernel's CPU milliseconds per page and its peak resident memory. Each run
// can start on a pool that already holds N fetched URLs of another host, as
// after an earlier crawl.
//
// Usage: trawlmere-bench-crawl [path-to-trawlmere-kernel] [window-seconds]
//                              [search URL counts, comma-separated]
//                              [earlier fetched URLs, comma-separated]
// The kernel path may name a wrapper (a profiler) that runs the real kernel.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <unistd.h>

#include "trawlmere_common.h"
#include "trawlmere_names.h"
#include "trawlmere_test_http_server.h"
#include "trawlmere_test_sql.h"

namespace {

constexpr int PAGES = 5000;
constexpr int LINKS = 40;
constexpr int PAGE_BYTES = 40 * 1024;

QByteArray page(int n)
{
  QRandomGenerator random(static_cast<quint32>(n) + 1);
  QByteArray body = "<!DOCTYPE html><html><head><title>Page " + QByteArray::number(n) +
                    "</title><meta name=\"description\" content=\"Generated page number " +
                    QByteArray::number(n) +
                    " of the benchmark site\"><meta name=\"keywords\" content=\"bench, crawl\">"
                    "</head><body>\n";
  const int paragraph = PAGE_BYTES / LINKS;

  for (int i = 0; i < LINKS; ++i) {
    body += "<p>";
    while (body.size() < (i + 1) * paragraph - 80)
      body += "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod ";
    body += "<a href=\"/p" + QByteArray::number(random.bounded(PAGES)) + ".html\">next</a></p>\n";
  }

  return body + "</body></html>\n";
}

// utime + stime of a process in milliseconds.
double cpuMs(qint64 pid)
{
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));

  if (!file.open(QIODevice::ReadOnly))
    return 0;

  const QByteArray stat = file.readAll();
  const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');

  return (fields.value(11).toDouble() + fields.value(12).toDouble()) * 1000.0 /
         sysconf(_SC_CLK_TCK);
}

// Peak resident set size in MiB.
double peakRssMb(qint64 pid)
{
  QFile file(QStringLiteral("/proc/%1/status").arg(pid));

  if (!file.open(QIODevice::ReadOnly))
    return 0;

  for (const QByteArray &line : file.readAll().split('\n'))
    if (line.startsWith("VmHWM:"))
      return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;

  return 0;
}

// Serves the site for ms milliseconds.
void wait(int ms)
{
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Stores count URLs of another host as fetched, in one transaction, the way
// a finished crawl of another site leaves the pool.
void fillPool(int count)
{
  trawlmere_test_sql::onDatabase(
      trawlmere_common::homePath() + QLatin1Char('/') + trawlmere_names::VISITED_URLS_FILE,
      [count](QSqlDatabase &db) {
        db.transaction();
        QSqlQuery query(db);
        query.prepare(
            QStringLiteral("INSERT INTO trawlmere_visited_urls(url, visited) VALUES(?, 1)"));
        for (int i = 0; i < count; ++i) {
          query.addBindValue(QByteArray("http://earlier.example.com/section/page-" +
                                        QByteArray::number(i) + ".html"));
          query.exec();
        }
        db.commit();
      });
}

QString loadAverage()
{
  QFile file(QStringLiteral("/proc/loadavg"));
  return file.open(QIODevice::ReadOnly)
             ? QString::fromLatin1(file.readAll().split(' ').mid(0, 3).join(' '))
             : QString();
}

}  // namespace

int main(int argc, char **argv)
{
  QCoreApplication application(argc, argv);
  const QStringList arguments = QCoreApplication::arguments();
  QString kernelPath = arguments.value(1);
  if (kernelPath.isEmpty())
    kernelPath = QStringLiteral(TRAWLMERE_KERNEL_PATH);
  const int windowMs = arguments.value(2, QStringLiteral("15")).toInt() * 1000;
  QTextStream out(stdout);

  trawlmere_test_http_server server;
  if (!server.start())
    return 1;
  server.setFallback([](const QString &path, trawlmere_test_http_server::response *r) {
    if (!path.startsWith(QLatin1String("/p")) || !path.endsWith(QLatin1String(".html")))
      return false;
    bool ok = false;
    const int n = path.mid(2, path.size() - 7).toInt(&ok);
    if (!ok || n < 0 || n >= PAGES)
      return false;
    r->headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html")));
    r->body = page(n);
    return true;
  });

  out << "site: " << PAGES << " pages of " << page(0).size() << " bytes, " << LINKS
      << " links each; window " << windowMs / 1000 << " s\n";
  out << "earlier URLs | search URLs | cap pages/s | pages/s | of cap | new pages/s | CPU ms/page "
         "| peak RSS MiB | load average\n";
  out.flush();

  const auto numbers = [&arguments](int index, const QString &fallback) {
    QList<int> list;
    for (const QString &n : arguments.value(index, fallback).split(QLatin1Char(',')))
      list.append(n.toInt());
    return list;
  };
  const QList<int> counts = numbers(3, QStringLiteral("1,10,50"));
  const QList<int> pools = numbers(4, QStringLiteral("0"));

  for (const int earlier : pools)
    for (const int crawlers : counts) {
      QTemporaryDir home;
      qputenv("TRAWLMERE_HOME", home.path().toUtf8());
      trawlmere_common::createDatabases();
      fillPool(earlier);

      for (int k = 0; k < crawlers; ++k) {
        const QUrl url = server.url(QStringLiteral("/p%1.html").arg(k * 97 % PAGES));
        trawlmere_common::addSearchUrl(url.toString());
        trawlmere_common::saveRequestInterval(
            QStringLiteral("0.1"),
            QString::fromLatin1(
                QCryptographicHash::hash(url.toEncoded(), QCryptographicHash::Sha3_512).toHex()));
      }

      QProcess kernel;
      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
      environment.insert(QStringLiteral("TRAWLMERE_HOME"), home.path());
      environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
      kernel.setProcessEnvironment(environment);
      kernel.setStandardOutputFile(QProcess::nullDevice());
      kernel.setStandardErrorFile(QProcess::nullDevice());
      kernel.start(kernelPath, QStringList());
      if (!kernel.waitForStarted(5000)) {
        out << "cannot start " << kernelPath << "\n";
        return 1;
      }

      // Crawlers appear at the first roving tick, their load timers run from
      // the second (5 s).
      wait(6000);
      const int requestsBefore = server.requests().size();
      const qint64 parsedBefore = trawlmere_common::parsedUrlsCount();
      const double cpuBefore = cpuMs(kernel.processId());
      QElapsedTimer window;
      window.start();
      wait(windowMs);
      const double seconds = window.elapsed() / 1000.0;
      const int requests = server.requests().size() - requestsBefore;
      const qint64 parsed = trawlmere_common::parsedUrlsCount() - parsedBefore;
      const double cpu = cpuMs(kernel.processId()) - cpuBefore;
      const double rss = peakRssMb(kernel.processId());
      const double cap = crawlers / 0.1;
      const double rate = requests / seconds;

      out << QStringLiteral("%1 | %2 | %3 | %4 | %5 % | %6 | %7 | %8 | %9\n")
                 .arg(earlier, 12)
                 .arg(crawlers, 11)
                 .arg(cap, 11, 'f', 0)
                 .arg(rate, 7, 'f', 1)
                 .arg(rate / cap * 100.0, 4, 'f', 1)
                 .arg(parsed / seconds, 11, 'f', 1)
                 .arg(requests > 0 ? cpu / requests : 0.0, 11, 'f', 2)
                 .arg(rss, 12, 'f', 1)
                 .arg(loadAverage());
      out.flush();

      trawlmere_common::removeKernelCommand(kernel.processId());
      QElapsedTimer stopping;
      stopping.start();
      // Generous, so that a kernel run under a profiler can write its profile.
      while (kernel.state() != QProcess::NotRunning && stopping.elapsed() < 120000)
        wait(50);
      if (kernel.state() != QProcess::NotRunning) {
        kernel.kill();
        kernel.waitForFinished(5000);
      }
      server.clearRequests();
    }

  return 0;
}
