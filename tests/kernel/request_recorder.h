#ifndef REQUEST_RECORDER_H
#define REQUEST_RECORDER_H

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

// Accepts HTTP requests on 127.0.0.1, records the request line and headers
// of each, and answers every one with a short 200 page. Serves as origin
// server and, since it records the absolute target, as HTTP proxy.
class request_recorder : public QTcpServer
{
 public:
  struct request
  {
    QByteArray line;
    QHash<QByteArray, QByteArray> headers;  // names lowercased
  };

  bool start() { return listen(QHostAddress::LocalHost, 0); }
  QByteArray origin() const { return "http://127.0.0.1:" + QByteArray::number(serverPort()); }
  QList<request> requests() const { return m_requests; }

 protected:
  void incomingConnection(qintptr descriptor) override
  {
    auto *socket = new QTcpSocket(this);
    socket->setSocketDescriptor(descriptor);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { readHead(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }

 private:
  QList<request> m_requests;
  QHash<QTcpSocket *, QByteArray> m_buffers;

  void readHead(QTcpSocket *socket)
  {
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();

    int end;
    while ((end = buffer.indexOf("\r\n\r\n")) >= 0) {
      const QList<QByteArray> lines = buffer.left(end).split('\n');
      buffer.remove(0, end + 4);

      request r;
      r.line = lines.value(0).trimmed();
      for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
          r.headers.insert(lines[i].left(colon).trimmed().toLower(),
                           lines[i].mid(colon + 1).trimmed());
      }
      m_requests.append(r);
      socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\n\r\nok");
    }
  }
};

#endif
