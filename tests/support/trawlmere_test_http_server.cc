/*
 * Serves canned HTTP or HTTPS responses on the Qt event loop, looked up by request path in
 * m_routes, which the setters fill. slotReadyRead splits each connection's buffered input into
 * request heads, records each and emits requestReceived, then calls answer() at once or after the
 * route's delay. answer() builds the status line and headers and writes the body whole with
 * Content-Length or, through sendChunks(), as timed chunks. A path without a route goes to
 * m_fallback and then to a 404 page.
 */
#include "trawlmere_test_http_server.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

namespace {

QByteArray reasonPhrase(int status)
{
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      // Any other status still gets a non-empty reason phrase.
      return "Status";
  }
}

QByteArray readFixture(const char *name)
{
  // TRAWLMERE_TEST_SUPPORT_DIR is a string literal joined to "/fixtures/"; a missing or unreadable
  // file gives an empty array.
  QFile file(QStringLiteral(TRAWLMERE_TEST_SUPPORT_DIR "/fixtures/") + QLatin1String(name));

  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

trawlmere_test_http_server::trawlmere_test_http_server(QObject *parent) : QTcpServer(parent)
{
}

trawlmere_test_http_server::~trawlmere_test_http_server()
{
  close();
}

bool trawlmere_test_http_server::start(bool tls)
{
  m_tls = tls;

  // Both fixtures are checked up front, so start() fails when either is missing or empty.
  if (tls && (readFixture("trawlmere_test_tls.crt").isEmpty() ||
              readFixture("trawlmere_test_tls.key").isEmpty()))
    return false;

  return listen(QHostAddress::LocalHost, 0);
}

QUrl trawlmere_test_http_server::url(const QString &path) const
{
  return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                  .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
                  .arg(serverPort())
                  .arg(path));
}

void trawlmere_test_http_server::setResponse(const QString &path, const response &r)
{
  m_routes.insert(path, r);
}

void trawlmere_test_http_server::setPage(const QString &path, const QByteArray &body,
                                         const QByteArray &contentType)
{
  response r;

  r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray(contentType)));
  r.body = body;
  setResponse(path, r);
}

void trawlmere_test_http_server::setStatus(const QString &path, int status, const QByteArray &body)
{
  response r;

  r.status = status;
  r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html")));
  r.body = body;
  setResponse(path, r);
}

void trawlmere_test_http_server::setRedirect(const QString &path, const QByteArray &location,
                                             int status)
{
  response r;

  r.status = status;
  r.headers.append(qMakePair(QByteArray("Location"), QByteArray(location)));
  r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html")));
  r.body = "<html><title>moved</title><a href=\"/from-redirect-body\">moved</a></html>";
  setResponse(path, r);
}

void trawlmere_test_http_server::setHanging(const QString &path)
{
  response r;

  r.hang = true;
  setResponse(path, r);
}

void trawlmere_test_http_server::setDelay(const QString &path, int delayMs)
{
  // operator[] creates a default-constructed route when path has none; a later setter replaces the
  // whole route, this delay included.
  m_routes[path].delayMs = delayMs;
}

QByteArray trawlmere_test_http_server::sitePage(const QString &path, const QStringList &links)
{
  QByteArray page = "<html><head><title>" + path.toUtf8() +
                    "</title><meta name=\"description\" content=\"page " + path.toUtf8() +
                    "\"></head><body>\n";

  for (const QString &link : links)
    page += "<a href=\"" + link.toUtf8() + "\">" + link.toUtf8() + "</a>\n";

  return page + "</body></html>\n";
}

void trawlmere_test_http_server::setSite(const QMap<QString, QStringList> &links)
{
  for (auto it = links.constBegin(); it != links.constEnd(); ++it)
    setPage(it.key(), sitePage(it.key(), it.value()));
}

int trawlmere_test_http_server::requestCount(const QString &path) const
{
  int count = 0;

  // Compares against the path with its query kept, so "/a" and "/a?x=1" are counted apart.
  for (const request &r : m_requests)
    count += r.path == path.toUtf8() ? 1 : 0;

  return count;
}

void trawlmere_test_http_server::incomingConnection(qintptr descriptor)
{
  QTcpSocket *socket = nullptr;

  if (m_tls) {
    auto *ssl = new QSslSocket(this);

    if (!ssl->setSocketDescriptor(descriptor)) {
      delete ssl;
      return;
    }

    ssl->setLocalCertificate(QSslCertificate(readFixture("trawlmere_test_tls.crt")));
    ssl->setPrivateKey(QSslKey(readFixture("trawlmere_test_tls.key"), QSsl::Rsa));
    ssl->startServerEncryption();
    socket = ssl;
  } else {
    socket = new QTcpSocket(this);

    if (!socket->setSocketDescriptor(descriptor)) {
      delete socket;
      return;
    }
  }

  m_buffers.insert(socket, QByteArray());
  connect(socket, SIGNAL(readyRead(void)), this, SLOT(slotReadyRead(void)));
  connect(socket, SIGNAL(disconnected(void)), socket, SLOT(deleteLater(void)));
  // The buffer entry goes when the socket is deleted after disconnecting.
  connect(socket, &QObject::destroyed, this, [this, socket]() { m_buffers.remove(socket); });
}

void trawlmere_test_http_server::slotReadyRead(void)
{
  auto *socket = qobject_cast<QTcpSocket *>(sender());

  if (!socket)
    return;

  QByteArray &buffer = m_buffers[socket];

  buffer += socket->readAll();

  // One or more complete request heads; a GET carries no body.
  for (int end = buffer.indexOf("\r\n\r\n"); end >= 0; end = buffer.indexOf("\r\n\r\n")) {
    const QList<QByteArray> lines = buffer.left(end).split('\n');

    // Removing the head before handling it lets pipelined requests from the same read be handled
    // in turn.
    buffer.remove(0, end + 4);

    request r;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');

    r.method = first.value(0);
    r.target = first.value(1);
    r.path = r.target;

    if (r.path.startsWith("http://") || r.path.startsWith("https://")) {
      const QUrl absolute = QUrl::fromEncoded(r.path);

      r.path = absolute.path(QUrl::FullyEncoded).toUtf8();

      if (absolute.hasQuery())
        r.path += "?" + absolute.query(QUrl::FullyEncoded).toUtf8();
    }

    for (int i = 1; i < lines.size(); ++i) {
      const int colon = lines.at(i).indexOf(':');

      // Header names are lower-cased for lookup; lines without a colon, or with one at the start,
      // are skipped.
      if (colon > 0)
        r.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                         lines.at(i).mid(colon + 1).trimmed());
    }

    m_requests.append(r);
    emit requestReceived();

    // m_silent records requests but answers none.
    if (m_silent)
      continue;

    const bool close = r.headers.value("connection").toLower() == "close";
    // The route is read here only for hang and delay; answer() looks it up again, so a route
    // changed during the delay is the one sent.
    const response route = m_routes.value(QString::fromUtf8(r.path));

    if (route.hang)
      continue;

    if (route.delayMs > 0) {
      // QPointer becomes null if the socket is deleted before the timer fires, so a client gone
      // during the delay gets no answer.
      QPointer<QTcpSocket> guarded(socket);

      QTimer::singleShot(route.delayMs, this, [this, guarded, r, close]() {
        if (guarded)
          answer(guarded, r, close);
      });
    } else {
      answer(socket, r, close);
    }

    // After a Connection: close request, any further heads left in the buffer are not handled.
    if (close)
      break;
  }
}

void trawlmere_test_http_server::answer(QTcpSocket *socket, const request &r, bool close)
{
  const QString path = QString::fromUtf8(r.path);
  response route;

  if (m_routes.contains(path)) {
    route = m_routes.value(path);
  } else if (!m_fallback || !m_fallback(path, &route)) {
    route = response();
    route.status = 404;
    route.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html")));
    route.body = "<html><title>not found</title><a href=\"/from-404-body\">x</a></html>";
  }

  QByteArray head =
      "HTTP/1.1 " + QByteArray::number(route.status) + " " + reasonPhrase(route.status) + "\r\n";

  for (const auto &header : route.headers)
    head += header.first + ": " + header.second + "\r\n";

  // Content-Length when no chunk sizes are set, chunked transfer otherwise.
  if (route.chunks.isEmpty())
    head += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
  else
    head += "Transfer-Encoding: chunked\r\n";

  head += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";

  if (route.chunks.isEmpty()) {
    socket->write(head + route.body);

    if (close)
      socket->disconnectFromHost();

    return;
  }

  QList<QByteArray> pieces;
  int at = 0;

  // chunks lists piece sizes taken in order from body, and whatever follows is one more piece,
  // e.g. a 10-byte body with chunks {3, 4} gives pieces of 3, 4 and 3 bytes.
  for (int size : route.chunks) {
    pieces.append(route.body.mid(at, size));
    at += size;
  }

  pieces.append(route.body.mid(at));
  // An empty chunk would end the body early.
  pieces.removeAll(QByteArray());
  socket->write(head);
  sendChunks(socket, pieces, route.chunkGapMs, close);
}

void trawlmere_test_http_server::sendChunks(QTcpSocket *socket, QList<QByteArray> pieces, int gapMs,
                                            bool close)
{
  if (!pieces.isEmpty()) {
    const QByteArray piece = pieces.takeFirst();

    socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
  }

  if (!pieces.isEmpty()) {
    QPointer<QTcpSocket> guarded(socket);

    // The remaining pieces are copied into the lambda, so each timer step sends one chunk and
    // schedules the next one gapMs later.
    QTimer::singleShot(gapMs, this, [this, guarded, pieces, gapMs, close]() {
      if (guarded)
        sendChunks(guarded, pieces, gapMs, close);
    });
    return;
  }

  // The zero-size last chunk ends the body once no pieces remain; when pieces was empty from the
  // start it follows the head at once.
  socket->write("0\r\n\r\n");

  if (close)
    socket->disconnectFromHost();
}
