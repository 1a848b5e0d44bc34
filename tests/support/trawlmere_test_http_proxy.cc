/*
 * Runs a loopback HTTP proxy on the Qt event loop: each client's bytes are buffered until its
 * request head is complete, then the head is recorded and the client is either tunnelled for
 * CONNECT or forwarded to the origin server in origin form with Connection: close. After that,
 * relay() pipes bytes both ways until either side disconnects.
 */
#include "trawlmere_test_http_proxy.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

namespace {

// Copies everything either side sends to the other; closing one side closes
// the other once its output is written.
void relay(QTcpSocket *a, QTcpSocket *b)
{
  QObject::connect(a, &QTcpSocket::readyRead, b, [a, b]() { b->write(a->readAll()); });
  QObject::connect(b, &QTcpSocket::readyRead, a, [a, b]() { a->write(b->readAll()); });
  QObject::connect(a, &QTcpSocket::disconnected, b, [b]() { b->disconnectFromHost(); });
  QObject::connect(b, &QTcpSocket::disconnected, a, [a]() { a->disconnectFromHost(); });
  // Each socket deletes itself on disconnect; the other side's lambdas use it as context object,
  // so they are dropped with it.
  QObject::connect(a, &QTcpSocket::disconnected, a, &QObject::deleteLater);
  QObject::connect(b, &QTcpSocket::disconnected, b, &QObject::deleteLater);
}

}  // namespace

trawlmere_test_http_proxy::trawlmere_test_http_proxy(QObject *parent) : QTcpServer(parent)
{
}

trawlmere_test_http_proxy::~trawlmere_test_http_proxy()
{
  close();
}

bool trawlmere_test_http_proxy::start()
{
  return listen(QHostAddress::LocalHost, 0);
}

void trawlmere_test_http_proxy::incomingConnection(qintptr descriptor)
{
  auto *client = new QTcpSocket(this);

  if (!client->setSocketDescriptor(descriptor)) {
    delete client;
    return;
  }

  // m_heads holds the bytes read so far from each client until its head is complete.
  m_heads.insert(client, QByteArray());
  connect(client, &QTcpSocket::readyRead, this, [this, client]() { readHead(client); });
  connect(client, &QObject::destroyed, this, [this, client]() { m_heads.remove(client); });
  connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
}

void trawlmere_test_http_proxy::readHead(QTcpSocket *client)
{
  QByteArray &head = m_heads[client];

  head += client->readAll();

  const int end = head.indexOf("\r\n\r\n");

  if (end < 0)
    return;

  // Bytes after the blank line, such as a request body, are appended to the forwarded request; a
  // CONNECT request drops them.
  const QByteArray rest = head.mid(end + 4);
  QList<QByteArray> lines = head.left(end).split('\n');
  record r;

  r.requestLine = lines.value(0).trimmed();

  for (const QByteArray &line : lines)
    if (line.toLower().startsWith("proxy-authorization:"))
      r.proxyAuthorization = line.mid(line.indexOf(':') + 1).trimmed();

  m_records.append(r);
  // Drops the readyRead connection to readHead, so later bytes are left to relay() once the server
  // side is connected.
  client->disconnect(this);
  m_heads.remove(client);

  const QList<QByteArray> parts = r.requestLine.split(' ');
  const QByteArray method = parts.value(0);
  auto *server = new QTcpSocket(this);

  if (method == "CONNECT") {
    const QByteArray authority = parts.value(1);
    // The last colon separates the port, e.g. "example.org:443" gives host "example.org" and port
    // 443.
    const int colon = authority.lastIndexOf(':');

    connect(server, &QTcpSocket::connected, client, [client, server]() {
      client->write("HTTP/1.1 200 Connection established\r\n\r\n");
      // Relaying starts only after the 200 reply is queued, so the client receives that reply
      // before any tunnelled byte.
      relay(client, server);
    });
    server->connectToHost(QString::fromLatin1(authority.left(colon)),
                          authority.mid(colon + 1).toUShort());
  } else {
    // Origin form towards the server, one request per connection.
    const QUrl target = QUrl::fromEncoded(parts.value(1));
    QByteArray forwarded = method + " " + target.path(QUrl::FullyEncoded).toUtf8();

    if (target.hasQuery())
      forwarded += "?" + target.query(QUrl::FullyEncoded).toUtf8();

    forwarded += " HTTP/1.1\r\n";

    // Hop-by-hop fields (Proxy-*, Connection, Keep-Alive) are dropped; every other header line is
    // passed on trimmed.
    for (int i = 1; i < lines.size(); ++i) {
      const QByteArray lower = lines.at(i).trimmed().toLower();

      if (!lower.startsWith("proxy-") && !lower.startsWith("connection:") &&
          !lower.startsWith("keep-alive:"))
        forwarded += lines.at(i).trimmed() + "\r\n";
    }

    forwarded += "Connection: close\r\n\r\n" + rest;
    connect(server, &QTcpSocket::connected, client, [client, server, forwarded]() {
      server->write(forwarded);
      relay(client, server);
    });
    server->connectToHost(target.host(), static_cast<quint16>(target.port(80)));
  }

  // A failed connection to the server closes the client, whose destruction then deletes the server
  // socket.
  connect(server, &QTcpSocket::errorOccurred, client, [client]() { client->disconnectFromHost(); });
  connect(client, &QObject::destroyed, server, [server]() { server->deleteLater(); });
}
