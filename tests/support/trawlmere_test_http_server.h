#ifndef TRAWLMERE_TEST_HTTP_SERVER_H
#define TRAWLMERE_TEST_HTTP_SERVER_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

#include <functional>

class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 for tests: fixed routes with status,
// headers and body, redirects, delayed or never-answered routes, bodies sent
// chunked in timed pieces, optionally over TLS with the throwaway certificate
// of tests/support. Every request is recorded. Keep-alive connections are
// served; unknown paths answer 404.
//
//   trawlmere_test_http_server server;
//   QVERIFY(server.start());
//   server.setPage("/", "<a href=\"/b\">b</a></a>");
//   server.setRedirect("/old", "/");
//   QUrl start = server.url("/");
class trawlmere_test_http_server : public QTcpServer
{
  Q_OBJECT

 public:
  struct response
  {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;    // answer this much later
    bool hang = false;  // read the request, never answer
    // When not empty, the body is sent chunked: a chunk of each of these
    // sizes, then the rest, each chunk chunkGapMs after the one before.
    QList<int> chunks;
    int chunkGapMs = 0;
  };

  struct request
  {
    QByteArray method;
    QByteArray target;                      // as sent: a path, or an absolute URL through a proxy
    QByteArray path;                        // path and query
    QHash<QByteArray, QByteArray> headers;  // names lowercased
  };

  explicit trawlmere_test_http_server(QObject *parent = nullptr);
  ~trawlmere_test_http_server() override;

  // Listens on 127.0.0.1 at a free port. With tls, connections are
  // encrypted with the certificate and key of tests/support (CN 127.0.0.1,
  // self-signed, so a client that verifies refuses it).
  bool start(bool tls = false);

  // Never answers any request (connections are accepted and kept open).
  void setSilent(bool silent) { m_silent = silent; }

  // "http://127.0.0.1:<port>" (or https) followed by the path.
  QUrl url(const QString &path = QStringLiteral("/")) const;

  void setResponse(const QString &path, const response &r);
  void setPage(const QString &path, const QByteArray &body,
               const QByteArray &contentType = "text/html; charset=utf-8");
  void setStatus(const QString &path, int status, const QByteArray &body = QByteArray());
  void setRedirect(const QString &path, const QByteArray &location, int status = 302);
  void setHanging(const QString &path);
  void setDelay(const QString &path, int delayMs);

  // Answers paths without a route: fills the response and returns true, or
  // returns false for a 404. Lets a benchmark serve a large generated site.
  void setFallback(std::function<bool(const QString &path, response *r)> fallback)
  {
    m_fallback = std::move(fallback);
  }

  // A site of linked pages: for each path of the map, a page titled with
  // the path whose anchors link (root-relative) to the listed paths.
  void setSite(const QMap<QString, QStringList> &links);
  static QByteArray sitePage(const QString &path, const QStringList &links);

  QList<request> requests() const { return m_requests; }
  // Requests whose path (with query) is exactly path.
  int requestCount(const QString &path) const;
  void clearRequests() { m_requests.clear(); }

 signals:
  void requestReceived(void);

 protected:
  void incomingConnection(qintptr descriptor) override;

 private slots:
  void slotReadyRead(void);

 private:
  QHash<QString, response> m_routes;
  QList<request> m_requests;
  QHash<QTcpSocket *, QByteArray> m_buffers;
  std::function<bool(const QString &, response *)> m_fallback;
  bool m_tls = false;
  bool m_silent = false;

  void answer(QTcpSocket *socket, const request &r, bool close);
  // Writes the first piece as a chunk, each next one gapMs later, then the
  // last (empty) chunk.
  void sendChunks(QTcpSocket *socket, QList<QByteArray> pieces, int gapMs, bool close);
};

#endif
