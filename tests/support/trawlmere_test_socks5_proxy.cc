/*
 * Implements the test SOCKS5 proxy: each accepted socket gets a client_state in m_clients, and
 * readClient moves it through greeting, user name and password check, and CONNECT request as bytes
 * arrive, returning early while the buffer is still short. After a complete request the record is
 * stored, the client leaves m_clients, and a second socket to the target is opened. Once that
 * connects, bytes are relayed both ways, and a disconnect on either side closes the other.
 */
#include "trawlmere_test_socks5_proxy.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QtEndian>

trawlmere_test_socks5_proxy::trawlmere_test_socks5_proxy(QObject *parent) : QTcpServer(parent)
{
}

trawlmere_test_socks5_proxy::~trawlmere_test_socks5_proxy()
{
  close();
}

bool trawlmere_test_socks5_proxy::start(const QString &user, const QString &password)
{
  m_user = user;
  m_password = password;
  return listen(QHostAddress::LocalHost, 0);
}

void trawlmere_test_socks5_proxy::incomingConnection(qintptr descriptor)
{
  auto *client = new QTcpSocket(this);

  if (!client->setSocketDescriptor(descriptor)) {
    delete client;
    return;
  }

  // The destroyed handler drops the entry, so the hash never keeps a deleted socket.
  m_clients.insert(client, client_state());
  connect(client, &QTcpSocket::readyRead, this, [this, client]() { readClient(client); });
  connect(client, &QObject::destroyed, this, [this, client]() { m_clients.remove(client); });
  connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
}

void trawlmere_test_socks5_proxy::readClient(QTcpSocket *client)
{
  client_state &s = m_clients[client];

  s.buffer += client->readAll();

  // Reads a byte as unsigned, so lengths from 128 to 255 stay positive.
  const auto byte = [&s](int i) { return static_cast<quint8>(s.buffer.at(i)); };

  if (s.step == stage::greeting) {
    // The greeting is version, method count, then that many method bytes; wait until all have
    // arrived.
    if (s.buffer.size() < 2 || s.buffer.size() < 2 + byte(1))
      return;

    const bool offersPassword = s.buffer.mid(2, byte(1)).contains('\x02');

    s.buffer.remove(0, 2 + byte(1));

    if (!offersPassword) {
      client->write(QByteArray("\x05\xff", 2));
      client->disconnectFromHost();
      return;
    }

    client->write(QByteArray("\x05\x02", 2));
    s.step = stage::authentication;
  }

  if (s.step == stage::authentication) {
    // Version, user length, user, password length, password: user "ab" and password "xyz" need 3 +
    // 2 + 3 = 8 bytes.
    if (s.buffer.size() < 2 || s.buffer.size() < 3 + byte(1) ||
        s.buffer.size() < 3 + byte(1) + byte(2 + byte(1)))
      return;

    const int userLength = byte(1);
    const int passwordLength = byte(2 + userLength);

    s.r.user = QString::fromUtf8(s.buffer.mid(2, userLength));
    s.r.password = QString::fromUtf8(s.buffer.mid(3 + userLength, passwordLength));
    s.buffer.remove(0, 3 + userLength + passwordLength);

    // Failed attempts are recorded too, with an empty host.
    if (s.r.user != m_user || s.r.password != m_password) {
      m_records.append(s.r);
      client->write(QByteArray("\x01\x01", 2));
      client->disconnectFromHost();
      return;
    }

    client->write(QByteArray("\x01\x00", 2));
    s.step = stage::request;
  }

  // Five bytes are needed so that byte 4, the domain length, can be read.
  if (s.step != stage::request || s.buffer.size() < 5)
    return;

  int addressEnd = 0;

  // The address type at byte 3 sets where the address ends; two port bytes follow. A domain
  // "a.test" gives addressEnd 5 + 6 = 11, so 13 bytes are needed.
  switch (byte(3)) {
    case 1:
      addressEnd = 4 + 4;
      break;
    case 3:
      addressEnd = 5 + byte(4);
      break;
    case 4:
      addressEnd = 4 + 16;
      break;
    default:
      client->disconnectFromHost();
      return;
  }

  if (s.buffer.size() < addressEnd + 2)
    return;

  if (byte(3) == 1)
    s.r.host = QHostAddress(qFromBigEndian<quint32>(s.buffer.constData() + 4)).toString();
  else if (byte(3) == 4)
    s.r.host = QHostAddress(reinterpret_cast<const quint8 *>(s.buffer.constData() + 4)).toString();
  else
    s.r.host = QString::fromLatin1(s.buffer.mid(5, byte(4)));

  s.r.port = static_cast<quint16>(byte(addressEnd) << 8 | byte(addressEnd + 1));

  // Bytes sent right after the request go to the target once it connects.
  const QByteArray rest = s.buffer.mid(addressEnd + 2);
  const record r = s.r;

  m_records.append(r);
  // Cutting the signals to this removes the readyRead and destroyed handlers, hence the explicit
  // removal next.
  client->disconnect(this);
  m_clients.remove(client);

  auto *server = new QTcpSocket(this);

  connect(server, &QTcpSocket::connected, client, [client, server, rest]() {
    client->write(QByteArray("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10));
    server->write(rest);
    QObject::connect(client, &QTcpSocket::readyRead, server,
                     [client, server]() { server->write(client->readAll()); });
    QObject::connect(server, &QTcpSocket::readyRead, client,
                     [client, server]() { client->write(server->readAll()); });
    QObject::connect(server, &QTcpSocket::disconnected, client,
                     [client]() { client->disconnectFromHost(); });
    QObject::connect(client, &QTcpSocket::disconnected, server,
                     [server]() { server->disconnectFromHost(); });
    // Relays data that arrived before the relay handlers existed.
    if (client->bytesAvailable() > 0)
      server->write(client->readAll());
  });
  connect(server, &QTcpSocket::errorOccurred, client, [client]() {
    client->write(QByteArray("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    client->disconnectFromHost();
  });
  // The target socket is deleted along with its client.
  connect(client, &QObject::destroyed, server, [server]() { server->deleteLater(); });
  connect(server, &QTcpSocket::disconnected, server, &QObject::deleteLater);
  server->connectToHost(r.host, r.port);
}
