#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

#include <memory>

#include <zlib.h>

#include "crawl_tables.h"
#include "kernel_test.h"
#include "trawlmere_kernel.h"
#include "trawlmere_kernel_url.h"
#include "trawlmere_test_flood_server.h"

namespace {

constexpr int MiB = 1024 * 1024;
constexpr int LIMIT = trawlmere_kernel_url::MAX_RESPONSE_BYTES;
// Long enough for a slow machine, or a sanitizer build, to take in far more
// than the limit; a crawler that never sees the body pass the limit records
// the request as timed out instead.
constexpr int ABORT_MS = 8000;

// Words of random letters, which deflate shrinks only to about three
// quarters: a gzip body then arrives about as fast as a plain one.
QByteArray letters(int size)
{
  QRandomGenerator random(22);
  QByteArray out(size, Qt::Uninitialized);
  char *bytes = out.data();

  for (int i = 0; i < size; ++i) {
    const quint32 value = random.generate();

    bytes[i] = value % 8 == 0 ? ' ' : static_cast<char>('a' + (value >> 8) % 26);
  }

  return out;
}

// Deflates bytes into a gzip stream; with Z_FULL_FLUSH the output refers to
// nothing before it, so it can be repeated in one stream any number of times.
QByteArray deflated(z_stream &z, const QByteArray &bytes, int flush)
{
  QByteArray out(static_cast<int>(deflateBound(&z, bytes.size())) + 64, Qt::Uninitialized);

  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, flush);
  out.resize(out.size() - static_cast<int>(z.avail_out));
  return out;
}

// The largest value of a "min default max" line of /proc/sys/net/ipv4.
qint64 socketBufferMax(const char *name)
{
  QFile file(QStringLiteral("/proc/sys/net/ipv4/") + QLatin1String(name));

  if (!file.open(QIODevice::ReadOnly))
    return 64 * MiB;

  return file.readAll().simplified().split(' ').value(2).toLongLong();
}

QByteArray head(const QByteArray &fields)
{
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + fields + "\r\n";
}

}  // namespace

// Bodies sent from threads of their own, as fast as the socket takes them,
// so that the network thread of Qt runs ahead of the crawler's event loop.
class test_trawlmere_kernel_url_body : public kernel_test
{
  Q_OBJECT

 private slots:
  void init()
  {
    // Ticks of the kernel object itself stay out of the way.
    QVERIFY(startKernel(3600000, 3600000, ABORT_MS));
  }

  void cleanup() { stopKernel(); }

  // A body past the limit is dropped as soon as it passes, in bounded
  // memory: the server gets rid of no more than the limit and what the
  // buffers on the way hold. One within the limit is stored whole.
  void fastBody_data()
  {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("first");    // body bytes sent once
    QTest::addColumn<QByteArray>("block");    // then these, repeats times
    QTest::addColumn<qint64>("repeats");      // -1: for ever
    QTest::addColumn<bool>("chunked");        // each piece one chunk
    QTest::addColumn<QByteArray>("page");     // stored as it reads; empty: dropped
    QTest::addColumn<qint64>("bodyTakenIn");  // body bytes a dropped response may cost

    const QByteArray block = letters(16 * MiB);

    QTest::newRow("endless chunked body, 16 MiB chunks")
        << head("Transfer-Encoding: chunked\r\n") << QByteArray("<html><body>") << block
        << qint64(-1) << true << QByteArray() << qint64(LIMIT);
    QTest::newRow("endless close-delimited body")
        << head("Connection: close\r\n") << QByteArray("<html><body>") << block << qint64(-1)
        << false << QByteArray() << qint64(LIMIT);

    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    const QByteArray gzipFirst = deflated(z, block.left(MiB), Z_FULL_FLUSH);
    const QByteArray gzipBlock = deflated(z, block.left(MiB), Z_FULL_FLUSH);
    deflateEnd(&z);
    QTest::newRow("endless gzip stream, chunked")
        << head("Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n") << gzipFirst
        << gzipBlock << qint64(-1) << true << QByteArray() << qint64(LIMIT);

    // Dropped on its head: its body is not read.
    QTest::newRow("100 MiB page with Content-Length")
        << head("Content-Length: 104857600\r\nConnection: close\r\n") << QByteArray()
        << block.left(MiB) << qint64(100) << false << QByteArray() << qint64(0);

    const QByteArray quarter = block.left(LIMIT / 4);
    const QByteArray title = "<html><title>whole</title><body>";
    const QByteArray first = title + quarter.mid(title.size());
    const QByteArray page = first + quarter + quarter + quarter;

    QTest::newRow("page at the limit, chunked in 4 MiB chunks")
        << head("Transfer-Encoding: chunked\r\n") << first << quarter << qint64(3) << true << page
        << qint64(0);

    z = z_stream{};
    deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    const QByteArray gzipPage = deflated(z, page, Z_FINISH);
    deflateEnd(&z);
    QTest::newRow("gzip page inflating to the limit, close-delimited")
        << head("Content-Encoding: gzip\r\nConnection: close\r\n") << gzipPage << QByteArray()
        << qint64(0) << false << page << qint64(0);
  }

  void fastBody()
  {
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, block);
    QFETCH(qint64, repeats);
    QFETCH(bool, chunked);
    QFETCH(QByteArray, page);
    QFETCH(qint64, bodyTakenIn);
    trawlmere_test_flood_server::response r;
    r.head = head;
    r.first = first;
    r.block = block;
    r.repeats = repeats;
    r.chunked = chunked;
    trawlmere_test_flood_server server(r);
    QVERIFY(server.start());
    const QUrl url = server.url();
    const QByteArray encoded = url.toEncoded(QUrl::FullyEncoded);

    new trawlmere_kernel_url(url, false, 0.1, -1, m_kernel, ABORT_MS);

    QTRY_COMPARE_WITH_TIMEOUT(crawl_tables::visited(m_home->path(), encoded), 1, 3 * ABORT_MS);
    const QList<crawl_tables::parsed_row> parsed = crawl_tables::parsedRows(m_home->path());
    const QList<crawl_tables::broken_row> broken = crawl_tables::brokenRows(m_home->path());

    if (!page.isEmpty()) {
      QCOMPARE(broken.size(), 0);
      QCOMPARE(parsed.size(), 1);
      QVERIFY(parsed.at(0).content == page);
    } else {
      QCOMPARE(parsed.size(), 0);
      QCOMPARE(broken.size(), 1);
      QCOMPARE(broken.at(0).url, encoded);
      QCOMPARE(broken.at(0).error, QStringLiteral("Response larger than %1 bytes").arg(LIMIT));
    }

    QCOMPARE(logLines(QStringLiteral("Aborting ")), 0);

    if (!page.isEmpty())
      return;

    // The crawler closed the connection. Besides what it took in, the
    // socket buffers of both ends and Qt's buffers held the rest.
    QTRY_COMPARE_WITH_TIMEOUT(server.sentPerConnection().size(), 1, ABORT_MS);
    const qint64 buffers = socketBufferMax("tcp_rmem") + socketBufferMax("tcp_wmem") +
                           4 * trawlmere_kernel_url::READ_BUFFER_BYTES;
    const qint64 sent = server.sentPerConnection().at(0);
    QVERIFY2(sent <= bodyTakenIn + buffers,
             qPrintable(QStringLiteral("%1 bytes sent, at most %2 expected")
                            .arg(sent)
                            .arg(bodyTakenIn + buffers)));
  }
};

QTEST_MAIN(test_trawlmere_kernel_url_body)
#include "test_trawlmere_kernel_url_body.moc"
