#include "trawlmere_test_flood_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

std::string bytes(const QByteArray &array)
{
  return std::string(array.constData(), static_cast<size_t>(array.size()));
}

}  // namespace

trawlmere_test_flood_server::trawlmere_test_flood_server(const response &r)
    : m_head(bytes(r.head)),
      m_first(bytes(r.first)),
      m_block(bytes(r.block)),
      m_repeats(r.repeats),
      m_last(bytes(r.last)),
      m_chunked(r.chunked)
{
}

trawlmere_test_flood_server::~trawlmere_test_flood_server()
{
  m_stopping = true;

  if (m_listener >= 0)
    ::shutdown(m_listener, SHUT_RDWR);  // wakes the blocked accept()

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

QUrl trawlmere_test_flood_server::url() const
{
  return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_port));
}

QList<qint64> trawlmere_test_flood_server::sentPerConnection() const
{
  std::lock_guard<std::mutex> lock(m_mutex);

  return m_sent;
}

void trawlmere_test_flood_server::acceptLoop(void)
{
  while (!m_stopping) {
    const int socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);

    if (socket < 0) {
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      return;
    }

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

  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);

    if (got <= 0)
      break;

    request.append(buffer, static_cast<size_t>(got));
  }

  bool open = request.find("\r\n\r\n") != std::string::npos &&
              sendAll(socket, m_head.data(), m_head.size(), sent) &&
              sendBody(socket, m_first, sent);

  for (qint64 i = 0; open && !m_stopping && (m_repeats < 0 || i < m_repeats); ++i)
    open = sendBody(socket, m_block, sent);

  if (open && sendBody(socket, m_last, sent) && m_chunked)
    sendAll(socket, "0\r\n\r\n", 5, sent);

  std::lock_guard<std::mutex> lock(m_mutex);

  m_sent.append(sent);
  m_open.erase(socket);
  ::close(socket);
}

bool trawlmere_test_flood_server::sendBody(int socket, const std::string &piece, qint64 &sent)
{
  if (piece.empty())
    return true;  // an empty chunk would end the body

  if (!m_chunked)
    return sendAll(socket, piece.data(), piece.size(), sent);

  char size[32];
  const int sizeLength = std::snprintf(size, sizeof size, "%zx\r\n", piece.size());

  return sendAll(socket, size, static_cast<size_t>(sizeLength), sent) &&
         sendAll(socket, piece.data(), piece.size(), sent) && sendAll(socket, "\r\n", 2, sent);
}

bool trawlmere_test_flood_server::sendAll(int socket, const char *data, size_t size, qint64 &sent)
{
  while (size > 0) {
    const ssize_t written = ::send(socket, data, size, MSG_NOSIGNAL);

    if (written < 0 && errno == EINTR)
      continue;

    if (written <= 0)
      return false;  // the client is gone, or the server stops

    data += written;
    size -= static_cast<size_t>(written);
    sent += written;
  }

  return true;
}
