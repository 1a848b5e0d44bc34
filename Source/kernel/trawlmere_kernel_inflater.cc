#include "trawlmere_kernel_inflater.h"

#include <zlib.h>

namespace {

// Decoded bytes made per step: the most a body can pass its limit by.
constexpr int STEP = 64 * 1024;
// Body bytes kept for a restart without a header. A real stream makes
// output within its first block, long before this.
constexpr int KEPT_BYTES = 64 * 1024;

void setInput(z_stream &z, const QByteArray &bytes)
{
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
  z.avail_in = static_cast<uInt>(bytes.size());
}

}  // namespace

struct trawlmere_kernel_inflater::stream
{
  z_stream z{};
  bool rawFallback = false;  // "deflate" sent without its zlib header
  bool started = false;      // any output made yet
  bool ended = false;        // bytes after the last stream, ignored
  int membersRead = 0;       // complete streams read so far
  QByteArray kept;           // bytes taken while rawFallback may still happen

  explicit stream(bool deflate) : rawFallback(deflate)
  {
    // 15 + 32: a gzip or a zlib header, recognised by itself.
    inflateInit2(&z, 15 + 32);
  }

  ~stream() { inflateEnd(&z); }
};

trawlmere_kernel_inflater::trawlmere_kernel_inflater() = default;

trawlmere_kernel_inflater::~trawlmere_kernel_inflater() = default;

void trawlmere_kernel_inflater::reset(const QByteArray &contentEncoding)
{
  const QByteArray coding = contentEncoding.trimmed().toLower();

  if (coding == "gzip" || coding == "x-gzip" || coding == "deflate")
    m_stream = std::make_unique<stream>(coding == "deflate");
  else
    m_stream.reset();
}

bool trawlmere_kernel_inflater::decode(const QByteArray &bytes, QByteArray &out, int limit)
{
  if (!m_stream) {
    out += bytes;
    return true;
  }

  if (m_stream->ended)
    return true;

  z_stream &z = m_stream->z;
  QByteArray restart;  // the body from its first byte, once it starts again

  setInput(z, bytes);

  while (out.size() <= limit) {
    const int before = out.size();

    out.resize(before + STEP);
    z.next_out = reinterpret_cast<Bytef *>(out.data() + before);
    z.avail_out = STEP;

    const int status = inflate(&z, Z_NO_FLUSH);

    out.resize(before + STEP - static_cast<int>(z.avail_out));

    if (status == Z_DATA_ERROR && m_stream->rawFallback && !m_stream->started) {
      // Some servers send "deflate" as a bare stream: start again without
      // a header, from the body's first byte.
      m_stream->rawFallback = false;
      restart = m_stream->kept + bytes;
      m_stream->kept = QByteArray();
      inflateEnd(&z);
      z = z_stream{};
      inflateInit2(&z, -15);
      setInput(z, restart);
      continue;
    }

    if (status == Z_DATA_ERROR && m_stream->membersRead > 0) {
      m_stream->ended = true;  // not another gzip member: trailing bytes
      return true;
    }

    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
      return false;

    m_stream->started = m_stream->started || out.size() > before;

    if (status == Z_STREAM_END) {
      // gzip members may follow each other. A whole stream read settles
      // the header.
      ++m_stream->membersRead;
      m_stream->rawFallback = false;
      m_stream->kept = QByteArray();
      inflateReset(&z);

      if (z.avail_in == 0)
        return true;

      continue;
    }

    // Everything given is used, and the last step did not fill its space.
    if (z.avail_in == 0 && z.avail_out > 0)
      break;
  }

  if (m_stream->rawFallback && !m_stream->started) {
    // The header may still prove wrong: keep what was taken, up to a bound.
    const int used = bytes.size() - static_cast<int>(z.avail_in);

    if (m_stream->kept.size() + used <= KEPT_BYTES) {
      m_stream->kept += bytes.left(used);
      return true;
    }

    m_stream->rawFallback = false;
  }

  m_stream->kept = QByteArray();
  return true;
}
