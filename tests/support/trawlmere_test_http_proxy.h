#ifndef TRAWLMERE_TEST_HTTP_PROXY_H
#define TRAWLMERE_TEST_HTTP_PROXY_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>

class QTcpSocket;

// A minimal HTTP proxy on 127.0.0.1 for tests. It forwards requests in
// absolute form ("GET http://host:port/path HTTP/1.1") to their server, one
// request per connection, and tunnels CONNECT requests. It records the
// request line and the Proxy-Authorization header of every request.
class trawlmere_test_http_proxy : public QTcpServer
{
  Q_OBJECT

 public:
  struct record
  {
    QByteArray requestLine;
    QByteArray proxyAuthorization;
  };

  explicit trawlmere_test_http_proxy(QObject *parent = nullptr);
  ~trawlmere_test_http_proxy() override;

  bool start();
  QList<record> records() const { return m_records; }

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  QList<record> m_records;
  QHash<QTcpSocket *, QByteArray> m_heads;

  void readHead(QTcpSocket *client);
};

#endif
