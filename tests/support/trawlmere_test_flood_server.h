#ifndef TRAWLMERE_TEST_FLOOD_SERVER_H
#define TRAWLMERE_TEST_FLOOD_SERVER_H

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <atomic>
#include <condition_variable>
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
    // Kernel buffers of each connection, in bytes asked for; 0 leaves the
    // host's own, which grow as far as its TCP settings let them. The
    // receive buffer is the client's end of the connection, set before the
    // response is sent: only for a client in this process.
    int sendBuffer = 0;
    int clientReceiveBuffer = 0;
    // No response is sent before release() is called: a client in this
    // process can make ready for it after its request went out, which on
    // loopback a response could otherwise overtake.
    bool waitForRelease = false;
  };

  // A connection that has ended (the whole response sent, or the client
  // gone): the bytes its socket took, and the buffers the kernel gave its
  // ends for the sizes asked for (0 where none was asked for or found).
  struct ended_connection
  {
    qint64 sent = 0;
    int sendBuffer = 0;
    int clientReceiveBuffer = 0;
  };

  explicit trawlmere_test_flood_server(const response &r);
  // Stops listening, ends every connection and waits for its threads.
  ~trawlmere_test_flood_server();

  trawlmere_test_flood_server(const trawlmere_test_flood_server &) = delete;
  trawlmere_test_flood_server &operator=(const trawlmere_test_flood_server &) = delete;

  bool start();
  // Lets the responses go out, for waitForRelease.
  void release();
  // "http://127.0.0.1:<port>/"
  QUrl url() const;

  // The connections that have ended, in the order they ended.
  QList<ended_connection> endedConnections() const;
  // Bytes the sockets of all connections took so far.
  qint64 sentSoFar() const { return m_sentSoFar; }

 private:
  std::string m_head;
  std::string m_first;
  std::string m_block;
  qint64 m_repeats;
  std::string m_last;
  bool m_chunked;
  int m_sendBuffer;
  int m_clientReceiveBuffer;
  bool m_waitForRelease;

  int m_listener = -1;
  quint16 m_port = 0;
  std::atomic<bool> m_stopping{false};
  mutable std::mutex m_mutex;
  bool m_released = false;
  std::condition_variable m_releasedOrStopping;
  std::set<int> m_open;  // connections still served, to wake on stop
  QList<ended_connection> m_ended;
  std::atomic<qint64> m_sentSoFar{0};
  std::thread m_acceptThread;
  std::vector<std::thread> m_connectionThreads;  // added by the accepting thread

  void acceptLoop(void);
  void serve(int socket);
  // Sets the buffers of both ends of socket; returns the sizes the kernel set.
  ended_connection setBuffers(int socket);
  // A piece of the body, framed as a chunk when the body is chunked.
  bool sendBody(int socket, const std::string &piece, qint64 &sent);
  bool sendAll(int socket, const char *data, size_t size, qint64 &sent);
};

#endif
