#ifndef TRAWLMERE_KERNEL_INFLATER_H
#define TRAWLMERE_KERNEL_INFLATER_H

#include <QByteArray>

#include <memory>

// Undoes a response's gzip or deflate content coding as its bytes arrive, a
// bounded piece at a time, so that a small compressed body can never make
// more than a little over the caller's limit of bytes.
class trawlmere_kernel_inflater
{
 public:
  trawlmere_kernel_inflater();
  ~trawlmere_kernel_inflater();

  // Starts a new body with the value of its Content-Encoding header. Bodies
  // without a coding, or with one other than gzip and deflate, pass through
  // unchanged.
  void reset(const QByteArray &contentEncoding);

  // Appends the decoded bytes to out, stopping as soon as out holds more than
  // limit bytes. False when the bytes are not of the announced coding.
  bool decode(const QByteArray &bytes, QByteArray &out, int limit);

 private:
  struct stream;
  std::unique_ptr<stream> m_stream;
};

#endif
