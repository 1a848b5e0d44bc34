#ifndef TRAWLMERE_TEST_SOCKS5_PROXY_H
#define TRAWLMERE_TEST_SOCKS5_PROXY_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

// A minimal SOCKS5 proxy on 127.0.0.1 for tests: it demands user name and
// password authentication, accepts only the expected pair, serves CONNECT
// to IPv4, IPv6 and domain addresses, and records what each client sent.
class trawlmere_test_socks5_proxy : public QTcpServer
{
  Q_OBJECT

 public:
  struct record
  {
    QString user;
    QString password;
    QString host;  // the CONNECT target
    quint16 port = 0;
  };

  explicit trawlmere_test_socks5_proxy(QObject *parent = nullptr);
  ~trawlmere_test_socks5_proxy() override;

  bool start(const QString &user, const QString &password);
  QList<record> records() const { return m_records; }

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  enum class stage { greeting, authentication, request };

  struct client_state
  {
    stage step = stage::greeting;
    QByteArray buffer;
    record r;
  };

  QString m_user;
  QString m_password;
  QList<record> m_records;
  QHash<QTcpSocket *, client_state> m_clients;

  void readClient(QTcpSocket *client);
};

#endif
