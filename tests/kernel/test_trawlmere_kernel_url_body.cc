#include <QAbstractNetworkCache>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QThread>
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

// Kernel buffers asked for at both ends of the connection, so that the bytes
// on the way do not depend on the host's TCP settings.
constexpr int SOCKET_BUFFER = 256 * 1024;

// Counts the body bytes that Qt hands to replies: the access manager writes
// each of them into the device its cache prepares for the response, as it
// appends them to the reply, before the reply signals them.
class intake_counter : public QAbstractNetworkCache
{
 public:
  qint64 bytes() const { return m_bytes; }

  QNetworkCacheMetaData metaData(const QUrl &) override { return QNetworkCacheMetaData(); }
  void updateMetaData(const QNetworkCacheMetaData &) override {}
  QIODevice *data(const QUrl &) override { return nullptr; }
  bool remove(const QUrl &) override { return false; }
  qint64 cacheSize() const override { return 0; }
  QIODevice *prepare(const QNetworkCacheMetaData &) override { return new counter(&m_bytes, this); }
  void insert(QIODevice *) override {}
  void clear() override {}

 private:
  class counter : public QIODevice
  {
   public:
    counter(qint64 *bytes, QObject *parent) : QIODevice(parent), m_bytes(bytes)
    {
      open(QIODevice::WriteOnly);
    }

   protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 size) override
    {
      *m_bytes += size;
      return size;
    }

   private:
    qint64 *m_bytes;
  };

  qint64 m_bytes = 0;
};

// A field of /proc/self/status, in bytes; -1 when it cannot be read.
qint64 statusBytes(const QByteArray &field)
{
  QFile file(QStringLiteral("/proc/self/status"));

  if (!file.open(QIODevice::ReadOnly))
    return -1;

  for (const QByteArray &line : file.readAll().split('\n'))
    if (line.startsWith(field + ':'))
      return line.mid(field.size() + 1).simplified().split(' ').value(0).toLongLong() * 1024;

  return -1;
}

// Sets the peak of the resident memory back to what is resident now, and
// returns that; -1 when the kernel does not allow it.
qint64 resetResidentPeak()
{
  QFile file(QStringLiteral("/proc/self/clear_refs"));

  if (!file.open(QIODevice::WriteOnly) || file.write("5") != 1)
    return -1;

  file.close();
  return statusBytes("VmRSS");
}

// Holds the event loop up, as parsing a large page does, while the server
// gets rid of bytes: Qt's network thread reads ahead of the reply as far as
// it may, until the server has sent nothing for a while, or at most 2 s.
void holdEventLoop(const trawlmere_test_flood_server &server)
{
  QElapsedTimer held;
  QElapsedTimer still;
  qint64 sent = server.sentSoFar();

  held.start();
  still.start();

  while (held.elapsed() < 2000 && still.elapsed() < 200) {
    QThread::msleep(10);

    if (server.sentSoFar() != sent) {
      sent = server.sentSoFar();
      still.restart();
    }
  }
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
  // memory: Qt hands the crawler no more than the limit and its read buffer
  // (none of a body dropped on its head), and the server gets rid of no more
  // than that and what Qt and the socket buffers on the way hold. One within
  // the limit is stored whole.
  void fastBody_data()
  {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("first");  // body bytes sent once
    QTest::addColumn<QByteArray>("block");  // then these, repeats times
    QTest::addColumn<qint64>("repeats");    // -1: for ever
    QTest::addColumn<bool>("chunked");      // each piece one chunk
    QTest::addColumn<QByteArray>("page");   // stored as it reads; empty: dropped
    QTest::addColumn<qint64>("takenIn");    // body bytes Qt may hand a dropped response
    QTest::addColumn<bool>("held");         // event loop held up as the head arrives
    QTest::addColumn<qint64>("memory");     // memory the row may take; 0: not measured

    const QByteArray block = letters(16 * MiB);
    const qint64 pastLimit = LIMIT + 2 * trawlmere_kernel_url::READ_BUFFER_BYTES;

    QTest::newRow("endless chunked body, 16 MiB chunks")
        << head("Transfer-Encoding: chunked\r\n") << QByteArray("<html><body>") << block
        << qint64(-1) << true << QByteArray() << pastLimit << false << qint64(0);
    QTest::newRow("endless close-delimited body")
        << head("Connection: close\r\n") << QByteArray("<html><body>") << block << qint64(-1)
        << false << QByteArray() << pastLimit << false << qint64(0);

    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    const QByteArray gzipFirst = deflated(z, block.left(MiB), Z_FULL_FLUSH);
    const QByteArray gzipBlock = deflated(z, block.left(MiB), Z_FULL_FLUSH);
    deflateEnd(&z);
    QTest::newRow("endless gzip stream, chunked")
        << head("Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n") << gzipFirst
        << gzipBlock << qint64(-1) << true << QByteArray() << pastLimit << false << qint64(0);

    // Each 16 KiB chunk inflates to 16 MiB. With the event loop held up,
    // the crawler's first read is its whole read buffer, a gigabyte once
    // inflated: unless the inflater stops at the limit, the row takes far
    // more memory than the 8 limits that cover the growth of the crawler's
    // buffer and a sanitizer's bookkeeping.
    const QByteArray zeros(16 * MiB, '\0');
    z = z_stream{};
    deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    const QByteArray bombFirst = deflated(z, zeros, Z_FULL_FLUSH);
    const QByteArray bombBlock = deflated(z, zeros, Z_FULL_FLUSH);
    deflateEnd(&z);
    QTest::newRow("endless gzip bomb, chunked, event loop held up")
        << head("Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n") << bombFirst
        << bombBlock << qint64(-1) << true << QByteArray() << pastLimit << true
        << qint64(8 * LIMIT);

    // Dropped on its head: its body is not read, only what Qt handed the
    // reply before the crawler saw the head.
    QTest::newRow("100 MiB page with Content-Length")
        << head("Content-Length: 104857600\r\nConnection: close\r\n") << QByteArray()
        << block.left(MiB) << qint64(100) << false << QByteArray()
        << qint64(2 * trawlmere_kernel_url::READ_BUFFER_BYTES) << false << qint64(0);

    const QByteArray quarter = block.left(LIMIT / 4);
    const QByteArray title = "<html><title>whole</title><body>";
    const QByteArray first = title + quarter.mid(title.size());
    const QByteArray page = first + quarter + quarter + quarter;

    QTest::newRow("page at the limit, chunked in 4 MiB chunks")
        << head("Transfer-Encoding: chunked\r\n") << first << quarter << qint64(3) << true << page
        << qint64(0) << false << qint64(0);

    z = z_stream{};
    deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    const QByteArray gzipPage = deflated(z, page, Z_FINISH);
    deflateEnd(&z);
    QTest::newRow("gzip page inflating to the limit, close-delimited")
        << head("Content-Encoding: gzip\r\nConnection: close\r\n") << gzipPage << QByteArray()
        << qint64(0) << false << page << qint64(0) << false << qint64(0);
  }

  void fastBody()
  {
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, block);
    QFETCH(qint64, repeats);
    QFETCH(bool, chunked);
    QFETCH(QByteArray, page);
    QFETCH(qint64, takenIn);
    QFETCH(bool, held);
    QFETCH(qint64, memory);
    trawlmere_test_flood_server::response r;
    r.head = head;
    r.first = first;
    r.block = block;
    r.repeats = repeats;
    r.chunked = chunked;
    r.sendBuffer = SOCKET_BUFFER;
    r.clientReceiveBuffer = SOCKET_BUFFER;
    r.waitForRelease = true;
    trawlmere_test_flood_server server(r);
    QVERIFY(server.start());
    const QUrl url = server.url();
    const QByteArray encoded = url.toEncoded(QUrl::FullyEncoded);
    auto *intake = new intake_counter;  // owned by the access manager
    m_kernel->networkAccessManager()->setCache(intake);
    const qint64 resident = memory > 0 ? resetResidentPeak() : 0;
    QVERIFY2(resident >= 0, "the peak of resident memory cannot be reset");

    auto *crawler = new trawlmere_kernel_url(url, false, 0.1, -1, m_kernel, ABORT_MS);
    // The constructor issued the request and set the read buffer of its
    // reply, the crawler's child: the response may come now.
    auto *reply = crawler->findChild<QNetworkReply *>();
    QVERIFY(reply);
    QObject holdScope;  // goes before the server, and the hold with it
    if (held)
      connect(reply, &QNetworkReply::metaDataChanged, &holdScope,
              [&server]() { holdEventLoop(server); });
    server.release();

    QTRY_COMPARE_WITH_TIMEOUT(crawl_tables::visited(m_home->path(), encoded), 1, 3 * ABORT_MS);
    const qint64 taken = memory > 0 ? statusBytes("VmHWM") - resident : 0;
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

    if (!page.isEmpty()) {
      // The count covers every body byte sent.
      QCOMPARE(intake->bytes(), first.size() + block.size() * repeats);
      return;
    }

    QVERIFY2(intake->bytes() <= takenIn,
             qPrintable(QStringLiteral("%1 body bytes taken in, at most %2 expected")
                            .arg(intake->bytes())
                            .arg(takenIn)));
    if (memory > 0)
      QVERIFY2(taken <= memory,
               qPrintable(QStringLiteral("%1 bytes of memory taken, at most %2 expected")
                              .arg(taken)
                              .arg(memory)));

    // The crawler closed the connection. Besides what Qt handed it, Qt's
    // network thread held what it read ahead of the reply: bytes on their
    // way to the reply, up to the read buffer, and what it took from the
    // socket at once, up to the read buffer again or the rest of a chunk,
    // each with the piece that passed it. The socket buffers of both ends
    // held the rest.
    QTRY_COMPARE_WITH_TIMEOUT(server.endedConnections().size(), 1, ABORT_MS);
    const trawlmere_test_flood_server::ended_connection ended = server.endedConnections().at(0);
    QVERIFY(ended.sendBuffer > 0);
    QVERIFY(ended.clientReceiveBuffer > 0);
    const qint64 ahead = 4 * trawlmere_kernel_url::READ_BUFFER_BYTES +
                         (chunked ? qMax(first.size(), block.size()) : 0);
    const qint64 most = intake->bytes() + ahead + ended.sendBuffer + ended.clientReceiveBuffer;
    QVERIFY2(
        ended.sent <= most,
        qPrintable(QStringLiteral("%1 bytes sent, at most %2 expected").arg(ended.sent).arg(most)));
  }
};

QTEST_MAIN(test_trawlmere_kernel_url_body)
#include "test_trawlmere_kernel_url_body.moc"
