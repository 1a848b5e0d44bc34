#ifndef TRAWLMERE_TEST_FLOOD_SERVER_H
#define TRAWLMERE_TEST_FLOOD_SERVER_H

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// An HTTP server on 127.0.0.1 that runs on threads of its own, with blocking
// sockets, never on the test's event loop: it answers every request with one
// fixed response and writes it as fast as the socket takes it, so that it
// can send faster than the client's event loop takes the data in.
//
//   trawlmere_test_flood_server::response r;
//   r.head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
//   r.block = QByteArray(16 << 20, 'x');  // sent for ever, one chunk each
//   r.chunked = true;
//   trawlmere_test_flood_server server(r);
//   QVERIFY(server.start());
class trawlmere_test_flood_server
{
 public:
  struct response
  {
    QByteArray head;       // status line and header fields, up to the blank line
    QByteArray first;      // body bytes sent once before the blocks
    QByteArray block;      // body bytes sent repeats times
    qint64 repeats = -1;   // -1: for ever
    QByteArray last;       // body bytes sent once after the blocks
    bool chunked = false;  // each piece one chunk, and the last chunk at the end
  };

  explicit trawlmere_test_flood_server(const response &r);
  // Stops listening, ends every connection and waits for its threads.
  ~trawlmere_test_flood_server();

  trawlmere_test_flood_server(const trawlmere_test_flood_server &) = delete;
  trawlmere_test_flood_server &operator=(const trawlmere_test_flood_server &) = delete;

  bool start();
  // "http://127.0.0.1:<port>/"
  QUrl url() const;

  // For each connection that has ended (the whole response sent, or the
  // client gone), the bytes the socket took on it, in the order they ended.
  QList<qint64> sentPerConnection() const;

 private:
  std::string m_head;
  std::string m_first;
  std::string m_block;
  qint64 m_repeats;
  std::string m_last;
  bool m_chunked;

  int m_listener = -1;
  quint16 m_port = 0;
  std::atomic<bool> m_stopping{false};
  mutable std::mutex m_mutex;
  std::set<int> m_open;  // connections still served, to wake on stop
  QList<qint64> m_sent;
  std::thread m_acceptThread;
  std::vector<std::thread> m_connectionThreads;  // added by the accepting thread

  void acceptLoop(void);
  void serve(int socket);
  // A piece of the body, framed as a chunk when the body is chunked.
  bool sendBody(int socket, const std::string &piece, qint64 &sent);
  bool sendAll(int socket, const char *data, size_t size, qint64 &sent);
};

#endif
