#include "trawlmere_kernel_url.h"

#include <QNetworkRequest>
#include <QtDebug>

#include "trawlmere_common.h"
#include "trawlmere_kernel.h"
#include "trawlmere_names.h"

namespace {

bool isHttpScheme(const QUrl &url)
{
  const QString scheme = url.scheme().toLower().trimmed();

  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

}  // namespace

trawlmere_kernel_url::trawlmere_kernel_url(const QUrl &url, bool paused, double requestInterval,
                                           int searchDepth, QObject *parent, int abortIntervalMs)
    : QObject(parent), m_redirects(0), m_abortIntervalMs(abortIntervalMs), m_awakeMs(0)
{
  m_abortTimer.setInterval(qMax(1, abortIntervalMs / ABORT_TICKS));
  m_finished = false;
  m_paused = paused;

  if (requestInterval > 100.0)
    m_requestInterval = 100.0;
  else if (requestInterval > 0.1)
    m_requestInterval = requestInterval;
  else
    m_requestInterval = 0.1;  // also for a value that is not a number

  m_searchDepth = searchDepth;
  m_url = url;
  m_searchUrl = url;
  m_pageUrl = url;
  connect(&m_abortTimer, SIGNAL(timeout(void)), this, SLOT(slotAbortTimeout(void)));
  connect(&m_loadTimer, SIGNAL(timeout(void)), this, SLOT(slotLoadNext(void)));

  if (!m_paused) {
    startAbortTimer();
    issueRequest(m_searchUrl);
  }

  // The next roving tick starts the timer through setPaused(false).
  m_loadTimer.setInterval(static_cast<int>(m_requestInterval * 1000.0));
}

trawlmere_kernel_url::~trawlmere_kernel_url()
{
}

bool trawlmere_kernel_url::isVisitedDatabaseFull()
{
  return trawlmere_common::homeFileSize(trawlmere_names::VISITED_URLS_FILE) >
         trawlmere_names::DATABASE_SIZE_LIMIT;
}

bool trawlmere_kernel_url::isStorageBlocked()
{
  return trawlmere_common::isStorageFull() || trawlmere_common::isStorageHeld();
}

void trawlmere_kernel_url::connectReply(QNetworkReply *reply)
{
  if (!reply)
    return;

  connect(reply, SIGNAL(downloadProgress(qint64, qint64)), this,
          SLOT(slotDownloadProgress(qint64, qint64)), Qt::UniqueConnection);
  connect(reply, SIGNAL(error(QNetworkReply::NetworkError)), this,
          SLOT(slotError(QNetworkReply::NetworkError)), Qt::UniqueConnection);
  connect(reply, SIGNAL(finished(void)), this, SLOT(slotReplyFinished(void)), Qt::UniqueConnection);
  connect(reply, SIGNAL(sslErrors(const QList<QSslError> &)), this,
          SLOT(slotSslErrors(const QList<QSslError> &)), Qt::UniqueConnection);
  // Qt emits readyRead for every batch of body bytes, downloadProgress only
  // now and then: the body is taken in as it arrives.
  connect(reply, SIGNAL(readyRead(void)), this, SLOT(slotReadyRead(void)), Qt::UniqueConnection);
}

void trawlmere_kernel_url::issueRequest(const QUrl &url)
{
  QNetworkReply *reply = trawlmere_kernel::get(QNetworkRequest(url));

  if (reply) {
    reply->setParent(this);
    // Qt hands the size to its network thread queued behind the request's
    // start, so it holds from the first body byte on.
    reply->setReadBufferSize(READ_BUFFER_BYTES);
    connectReply(reply);
  }
}

void trawlmere_kernel_url::startAbortTimer(void)
{
  m_awakeMs = 0;
  m_lastAbortTick.start();
  m_abortTimer.start();
}

bool trawlmere_kernel_url::acceptHead(QNetworkReply *reply, qint64 bytesTotal)
{
  if (m_headReply == reply)
    return true;

  m_headReply = reply;

  const QList<QNetworkReply::RawHeaderPair> &headers = reply->rawHeaderPairs();
  qint64 headerBytes = 0;

  for (const QNetworkReply::RawHeaderPair &header : headers)
    headerBytes += header.first.size() + header.second.size() + 4;

  if (headers.size() > MAX_HEADER_FIELDS || headerBytes > MAX_HEADER_BYTES) {
    drop(reply, QStringLiteral("Response headers larger than %1 fields or %2 bytes")
                    .arg(MAX_HEADER_FIELDS)
                    .arg(MAX_HEADER_BYTES));
    return false;
  }

  const QByteArray coding = reply->rawHeader("Content-Encoding");

  // Without a content coding the announced length is the body's own.
  if ((coding.isEmpty() || coding.trimmed().toLower() == "identity") &&
      bytesTotal > MAX_RESPONSE_BYTES) {
    drop(reply, QStringLiteral("Response larger than %1 bytes").arg(MAX_RESPONSE_BYTES));
    return false;
  }

  m_inflater.reset(coding);
  return true;
}

void trawlmere_kernel_url::drop(QNetworkReply *reply, const QString &error)
{
  // Nothing of the dropped request may reach the slots any more.
  disconnect(reply, nullptr, this, nullptr);
  reply->abort();
  reply->deleteLater();
  m_abortTimer.stop();
  m_finished = true;
  m_content.clear();
  // Marked visited, so that it leaves the head of the pool.
  recordBroken(error, m_url);
  markVisited();
}

void trawlmere_kernel_url::recordBroken(const QString &error, const QUrl &url)
{
  m_outcome.addBrokenRecord(error, url, m_searchUrl);
}

void trawlmere_kernel_url::markVisited(void)
{
  // Stores what the request produced, then marks m_url. What does not fit
  // for lack of space is kept, with the mark, and stored once the roving
  // tick finds room again: the URL stays unvisited in its place meanwhile,
  // and is not fetched again.
  m_outcome.addMark(m_url);
  m_outcome.store();
}

void trawlmere_kernel_url::setPaused(bool paused)
{
  m_paused = paused;

  if (m_paused)
    m_loadTimer.stop();
  else if (!m_loadTimer.isActive())
    m_loadTimer.start();
}

void trawlmere_kernel_url::setRequestInterval(double seconds)
{
  int ms = 100;

  if (seconds > 100.0) {
    ms = 100000;
    m_requestInterval = 100.0;
  } else if (seconds > 0.1) {
    ms = static_cast<int>(seconds * 1000.0);
    m_requestInterval = seconds;
  } else {
    m_requestInterval = 0.1;  // also for a value that is not a number
  }

  if (ms != m_loadTimer.interval())
    m_loadTimer.start(ms);
}

void trawlmere_kernel_url::slotAbortTimeout(void)
{
  if (m_finished) {
    m_abortTimer.stop();
    return;
  }

  // A tick that came late found the event loop held up: only one tick's
  // time counts, the server is not to blame for the rest.
  m_awakeMs += static_cast<int>(qMin<qint64>(m_lastAbortTick.restart(), m_abortTimer.interval()));

  if (m_awakeMs < m_abortIntervalMs)
    return;

  m_content.clear();

  auto *reply = findChild<QNetworkReply *>();

  if (!reply) {
    m_abortTimer.stop();
    return;
  }

  qDebug() << "Aborting " << reply->url() << "!";
  // Recorded on the first drop: a URL that never answers would otherwise stay
  // at the head of the pool and be taken by every crawler again and again.
  drop(reply, QStringLiteral("Request timed out after %1 ms").arg(m_abortIntervalMs));
}

void trawlmere_kernel_url::slotDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
  Q_UNUSED(bytesReceived);

  auto *reply = qobject_cast<QNetworkReply *>(sender());

  if (reply)
    takeBody(reply, bytesTotal);
}

void trawlmere_kernel_url::slotReadyRead(void)
{
  auto *reply = qobject_cast<QNetworkReply *>(sender());

  if (!reply)
    return;

  const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);

  takeBody(reply, length.isValid() ? length.toLongLong() : -1);
}

void trawlmere_kernel_url::takeBody(QNetworkReply *reply, qint64 bytesTotal)
{
  // The head is looked at before the first body byte is taken.
  if (!acceptHead(reply, bytesTotal))
    return;

  // Reading everything lets the network thread go on with the next bytes.
  if (!m_inflater.decode(reply->readAll(), m_content, MAX_RESPONSE_BYTES))
    drop(reply, QStringLiteral("Response body is not valid %1 data")
                    .arg(QString::fromLatin1(reply->rawHeader("Content-Encoding"))));
  else if (m_content.size() > MAX_RESPONSE_BYTES)
    drop(reply, QStringLiteral("Response larger than %1 bytes").arg(MAX_RESPONSE_BYTES));
}

void trawlmere_kernel_url::slotError(QNetworkReply::NetworkError code)
{
  m_abortTimer.stop();
  m_content.clear();
  m_finished = true;

  auto *reply = qobject_cast<QNetworkReply *>(sender());

  if (reply) {
    recordBroken(reply->errorString(), reply->url());
    qDebug() << "Network error " << code << "!" << reply->url();
    reply->deleteLater();
  } else {
    qDebug() << "Network error " << code << "!";
  }
}

void trawlmere_kernel_url::slotLoadNext(void)
{
  if (m_paused)
    return;

  if (findChild<QNetworkReply *>())
    return;

  // Nothing fetched could be marked visited any more, so the same first
  // unvisited URL would be fetched again and again: stay idle until the
  // file shrinks (the GUI removes it), or until writes find space again or
  // their files free (the roving tick checks).
  if (isVisitedDatabaseFull() || isStorageBlocked())
    return;

  // What an earlier request produced comes first (the roving tick normally
  // stores it as soon as it finds room or the file free).
  if (!m_outcome.store())
    return;

  QUrl next = trawlmere_common::nextUnvisitedUrl();

  // Reading the pool found it held by another connection (or marking rows of
  // it failed for lack of space): there is no answer to go by, and the search
  // URL is no stand-in for one.
  if (isStorageBlocked())
    return;

  const bool fromPool = !next.isEmpty() && next.isValid();

  if (!fromPool)
    next = m_searchUrl;

  if (next.isEmpty() || !next.isValid())
    return;

  if (!isHttpScheme(next)) {
    // Marked visited without a request, so that the URLs behind it in the
    // pool are still loaded.
    if (fromPool)
      trawlmere_common::saveVisitedUrl(next, true);

    return;
  }

  startAbortTimer();
  m_content.clear();
  m_finished = false;
  m_url = next;
  m_pageUrl = next;
  m_redirects = 0;
  issueRequest(m_url);
}

void trawlmere_kernel_url::slotReplyFinished(void)
{
  auto *reply = qobject_cast<QNetworkReply *>(sender());
  QUrl target;

  // A reply without a body has not been looked at yet.
  if (reply && !acceptHead(reply, 0))
    return;

  if (reply) {
    const QVariant attribute = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);

    if (attribute.isValid()) {
      target = attribute.toUrl();

      // Relative to the request that was redirected.
      if (target.isRelative())
        target = reply->url().resolved(target);
    }
  }

  const bool follow = !target.isEmpty() && target.isValid();

  // A redirect chain runs under the abort timer of its first request.
  if (!follow) {
    m_abortTimer.stop();
    m_finished = true;
  }

  if (!reply) {
    markVisited();
    return;
  }

  const QNetworkReply::NetworkError error = reply->error();
  const QUrl replyUrl = reply->url();

  reply->deleteLater();

  if (follow) {
    QString failure;

    if (m_redirects >= MAX_REDIRECTS)
      failure = QStringLiteral("Too many redirects: more than %1 followed from %2")
                    .arg(MAX_REDIRECTS)
                    .arg(m_url.toString());
    else if (!isHttpScheme(target))
      // Another scheme could read local files or other services into the
      // page store.
      failure = QStringLiteral("Redirect to %1 refused: only http and https are followed")
                    .arg(target.toString());

    if (!failure.isEmpty()) {
      m_abortTimer.stop();
      m_finished = true;
      m_content.clear();
      recordBroken(failure, m_url);
      markVisited();
      return;
    }

    // No request goes out while writes fail for lack of space or find their
    // file held: the URL is left unvisited, to be fetched again once they
    // succeed.
    if (isStorageBlocked()) {
      m_abortTimer.stop();
      m_finished = true;
      m_content.clear();
      // Whatever the chain recorded is stored; m_url itself stays unvisited.
      m_outcome.store();
      return;
    }

    ++m_redirects;
    // The body of a redirect response is not part of the page.
    m_content.clear();
    m_pageUrl = target;

    if (!m_abortTimer.isActive())
      startAbortTimer();  // stopped by an error signal of the redirect

    m_finished = false;
    issueRequest(target);
    return;
  }

  if (error == QNetworkReply::NoError) {
    m_pageUrl = replyUrl;
    parseContent();
  } else {
    m_content.clear();
  }

  // Marked only now, once the page or the broken record is stored.
  markVisited();
}

void trawlmere_kernel_url::slotSslErrors(const QList<QSslError> &errors)
{
  qDebug() << "SSL errors " << errors << "!";
}
