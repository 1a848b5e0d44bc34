/*
 * Serves one fixed HTTP response to every loopback connection from plain threads: start() binds a
 * kernel-chosen port and starts the accepting thread, which starts one serving thread per
 * connection. Each serving thread reads the request head, may resize kernel buffers, may wait for
 * release(), then writes head, first piece, repeated blocks and last piece, as chunks when asked.
 * m_mutex guards the open-socket set, the ended list, the thread list and the release flag; the
 * destructor sets m_stopping, shuts sockets down to wake blocked calls and joins every thread.
 */
#include "trawlmere_test_flood_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

std::string bytes(const QByteArray &array)
{
  return std::string(array.constData(), static_cast<size_t>(array.size()));
}

// The client's end of socket, among the sockets of this process: the one
// whose own address is socket's peer and whose peer is socket's own address.
// -1 when the client is in another process.
int clientEnd(int socket)
{
  sockaddr_in own{};
  sockaddr_in peer{};
  socklen_t length = sizeof own;

  if (::getsockname(socket, reinterpret_cast<sockaddr *>(&own), &length) != 0)
    return -1;

  length = sizeof peer;

  if (::getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
    return -1;

  // Each entry of /proc/self/fd names an open descriptor of this process, so walking it visits
  // every socket the process holds.
  DIR *descriptors = ::opendir("/proc/self/fd");

  if (!descriptors)
    return -1;

  int found = -1;

  while (const dirent *entry = ::readdir(descriptors)) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_in a{};
    sockaddr_in b{};
    socklen_t aLength = sizeof a;
    socklen_t bLength = sizeof b;

    // Skips socket itself, the "." and ".." entries (names not starting with a digit), descriptors
    // that are not IPv4 sockets, and sockets without a peer such as listeners.
    if (fd == socket || entry->d_name[0] < '0' || entry->d_name[0] > '9' ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &aLength) != 0 ||
        a.sin_family != AF_INET ||
        ::getpeername(fd, reinterpret_cast<sockaddr *>(&b), &bLength) != 0)
      continue;

    if (a.sin_port == peer.sin_port && a.sin_addr.s_addr == peer.sin_addr.s_addr &&
        b.sin_port == own.sin_port && b.sin_addr.s_addr == own.sin_addr.s_addr) {
      found = fd;
      break;
    }
  }

  ::closedir(descriptors);
  return found;
}

// Asks for size bytes of the buffer option of fd; returns what the kernel set.
int setBuffer(int fd, int option, int size)
{
  int value = 0;
  socklen_t length = sizeof value;

  // The value is read back because the kernel may adjust the size asked for; 0 also stands for a
  // failed call or for fd -1 from clientEnd.
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, option, &size, sizeof size) != 0 ||
      ::getsockopt(fd, SOL_SOCKET, option, &value, &length) != 0)
    return 0;

  return value;
}

}  // namespace

trawlmere_test_flood_server::trawlmere_test_flood_server(const response &r)
    : m_head(bytes(r.head)),
      m_first(bytes(r.first)),
      m_block(bytes(r.block)),
      m_repeats(r.repeats),
      m_last(bytes(r.last)),
      m_chunked(r.chunked),
      m_sendBuffer(r.sendBuffer),
      m_clientReceiveBuffer(r.clientReceiveBuffer),
      m_waitForRelease(r.waitForRelease)
{
}

trawlmere_test_flood_server::~trawlmere_test_flood_server()
{
  {
    std::lock_guard<std::mutex> lock(m_mutex);

    m_stopping = true;
  }

  m_releasedOrStopping.notify_all();

  if (m_listener >= 0)
    ::shutdown(m_listener, SHUT_RDWR);  // wakes the blocked accept()

  // Joined before the connection threads are walked: only the accepting thread adds to
  // m_connectionThreads, so the vector no longer changes once it has returned.
  if (m_acceptThread.joinable())
    m_acceptThread.join();

  {
    std::lock_guard<std::mutex> lock(m_mutex);

    // Wakes blocked sends and receives; each thread closes its own socket.
    for (int socket : m_open)
      ::shutdown(socket, SHUT_RDWR);
  }

  for (std::thread &thread : m_connectionThreads)
    thread.join();

  // Closed only after the accepting thread has returned, so accept4 never runs on a closed
  // descriptor.
  if (m_listener >= 0)
    ::close(m_listener);
}

bool trawlmere_test_flood_server::start()
{
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

  if (m_listener < 0)
    return false;

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;

  if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(m_listener, 16) != 0 ||
      ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
    return false;

  m_port = ntohs(address.sin_port);
  m_acceptThread = std::thread(&trawlmere_test_flood_server::acceptLoop, this);
  return true;
}

void trawlmere_test_flood_server::release()
{
  {
    std::lock_guard<std::mutex> lock(m_mutex);

    m_released = true;
  }

  m_releasedOrStopping.notify_all();
}

QUrl trawlmere_test_flood_server::url() const
{
  return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_port));
}

QList<trawlmere_test_flood_server::ended_connection> trawlmere_test_flood_server::endedConnections()
    const
{
  std::lock_guard<std::mutex> lock(m_mutex);

  return m_ended;
}

void trawlmere_test_flood_server::acceptLoop(void)
{
  // After the destructor's shutdown, accept4 fails with an error other than EINTR or ECONNABORTED
  // and the loop returns.
  while (!m_stopping) {
    const int socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);

    if (socket < 0) {
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      return;
    }

    // The socket is registered under the lock before its thread starts, so a destructor that takes
    // the lock afterwards shuts it down too.
    std::lock_guard<std::mutex> lock(m_mutex);

    m_open.insert(socket);
    m_connectionThreads.emplace_back(&trawlmere_test_flood_server::serve, this, socket);
  }
}

void trawlmere_test_flood_server::serve(int socket)
{
  std::string request;
  char buffer[4096];
  qint64 sent = 0;

  // Reads until the blank line ending the head; any request body is left unread. End of stream or
  // an error leaves the head incomplete, and then no response is sent.
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);

    if (got <= 0)
      break;

    request.append(buffer, static_cast<size_t>(got));
  }

  // The client waits for the response: its end is still open.
  ended_connection ended = setBuffers(socket);

  if (m_waitForRelease) {
    std::unique_lock<std::mutex> lock(m_mutex);

    m_releasedOrStopping.wait(lock, [this]() { return m_released || m_stopping; });
  }

  bool open = !m_stopping && request.find("\r\n\r\n") != std::string::npos &&
              sendAll(socket, m_head.data(), m_head.size(), sent) &&
              sendBody(socket, m_first, sent);

  // With repeats -1 the blocks go on until a send fails because the client is gone or m_stopping
  // is set.
  for (qint64 i = 0; open && !m_stopping && (m_repeats < 0 || i < m_repeats); ++i)
    open = sendBody(socket, m_block, sent);

  // The terminating zero-size chunk goes out only if every piece before it was written in full, so
  // a cut-off response never looks complete.
  if (open && sendBody(socket, m_last, sent) && m_chunked)
    sendAll(socket, "0\r\n\r\n", 5, sent);

  // Closed under the lock and after leaving m_open, so the destructor never shuts down a
  // descriptor number that was already closed and reused.
  std::lock_guard<std::mutex> lock(m_mutex);

  ended.sent = sent;
  m_ended.append(ended);
  m_open.erase(socket);
  ::close(socket);
}

trawlmere_test_flood_server::ended_connection trawlmere_test_flood_server::setBuffers(int socket)
{
  ended_connection buffers;

  if (m_sendBuffer > 0)
    buffers.sendBuffer = setBuffer(socket, SO_SNDBUF, m_sendBuffer);

  // clientEnd gives -1 for a client in another process, and setBuffer then reports 0.
  if (m_clientReceiveBuffer > 0)
    buffers.clientReceiveBuffer = setBuffer(clientEnd(socket), SO_RCVBUF, m_clientReceiveBuffer);

  return buffers;
}

bool trawlmere_test_flood_server::sendBody(int socket, const std::string &piece, qint64 &sent)
{
  if (piece.empty())
    return true;  // an empty chunk would end the body

  if (!m_chunked)
    return sendAll(socket, piece.data(), piece.size(), sent);

  char size[32];
  // The chunk size line is hexadecimal, e.g. a 16 MiB block of 16777216 bytes gives "1000000\r\n".
  const int sizeLength = std::snprintf(size, sizeof size, "%zx\r\n", piece.size());

  return sendAll(socket, size, static_cast<size_t>(sizeLength), sent) &&
         sendAll(socket, piece.data(), piece.size(), sent) && sendAll(socket, "\r\n", 2, sent);
}

bool trawlmere_test_flood_server::sendAll(int socket, const char *data, size_t size, qint64 &sent)
{
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the test process.
    const ssize_t written = ::send(socket, data, size, MSG_NOSIGNAL);

    if (written < 0 && errno == EINTR)
      continue;

    if (written <= 0)
      return false;  // the client is gone, or the server stops

    data += written;
    size -= static_cast<size_t>(written);
    sent += written;
    m_sentSoFar += written;
  }

  return true;
}
