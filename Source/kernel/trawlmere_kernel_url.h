#ifndef TRAWLMERE_KERNEL_URL_H
#define TRAWLMERE_KERNEL_URL_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include "trawlmere_kernel_inflater.h"
#include "trawlmere_kernel_outcome.h"

bool lengthGreaterThan(const QString &a, const QString &b);

// One crawler per search URL: requests its search URL, then at every load
// tick the first unvisited URL of the shared pool, one request at a time.
class trawlmere_kernel_url : public QObject
{
  Q_OBJECT

 public:
  // Redirects followed for one request at most; one more is recorded as a
  // broken URL.
  static constexpr int MAX_REDIRECTS = 10;
  // Largest response body kept, counted after its content coding is undone;
  // a larger one is dropped as soon as it passes this and recorded as broken.
  static constexpr int MAX_RESPONSE_BYTES = 16 * 1024 * 1024;
  // Largest response head, in header fields and in bytes; a larger one is
  // dropped and recorded as broken.
  static constexpr int MAX_HEADER_FIELDS = 512;
  static constexpr int MAX_HEADER_BYTES = 256 * 1024;
  // Body bytes Qt's network thread hands over for a reply before it waits
  // for the crawler to read them, and stops reading the socket meanwhile.
  // The crawler reads them at every readyRead, so a server that sends faster
  // than the event loop takes the data in fills no more than this.
  static constexpr int READ_BUFFER_BYTES = 1024 * 1024;

  // abortIntervalMs is the abort timer's period; only tests pass another value.
  trawlmere_kernel_url(const QUrl &url, bool paused, double requestInterval, int searchDepth,
                       QObject *parent, int abortIntervalMs = 10000);
  ~trawlmere_kernel_url() override;

  void setPaused(bool paused);
  void setRequestInterval(double seconds);

  bool isPaused() const { return m_paused; }
  double requestInterval() const { return m_requestInterval; }
  int loadInterval() const { return m_loadTimer.interval(); }
  bool isLoadTimerActive() const { return m_loadTimer.isActive(); }
  QUrl searchUrl() const { return m_searchUrl; }

  // Whether the visited URL database has grown past its size limit; while it
  // has, crawlers issue no requests.
  static bool isVisitedDatabaseFull();
  // Whether writes fail for lack of space, or writes or a read of the pool
  // find a file held by another connection: nothing fetched now could be
  // stored, so no request goes out.
  static bool isStorageBlocked();

  // Stores what an earlier request produced and could not store for lack of
  // space or a held file, its URL's mark last. Returns whether nothing is
  // kept any more.
  bool storeKeptOutcome() { return m_outcome.store(); }
  // Room that storing it takes, estimated; none when nothing is kept.
  trawlmere_common::room keptOutcomeRoom() const { return m_outcome.roomNeeded(); }

 private:
  QByteArray m_content;
  QTimer m_abortTimer;
  QTimer m_loadTimer;
  QUrl m_searchUrl;
  QUrl m_url;
  bool m_finished;
  bool m_paused;
  double m_requestInterval;
  int m_searchDepth;
  // The URL the current response came from: m_url, or the last target of
  // its redirect chain. Root-relative links of the page resolve against it.
  QUrl m_pageUrl;
  // Redirects followed since the request for m_url was issued.
  int m_redirects;
  // What the current request produced (broken records, the page and its
  // links, the mark of m_url), as far as it is not stored yet. While the
  // crawler keeps something that did not fit, it issues no request.
  trawlmere_kernel_outcome m_outcome;

  // The abort timer ticks this often per abort interval; time counts towards
  // the interval only while the event loop runs, so that a request is never
  // charged for a page that held up the whole kernel.
  static constexpr int ABORT_TICKS = 10;
  int m_abortIntervalMs;
  int m_awakeMs;
  QElapsedTimer m_lastAbortTick;
  // The reply whose head was last looked at, and its content coding.
  QPointer<QNetworkReply> m_headReply;
  trawlmere_kernel_inflater m_inflater;

  void connectReply(QNetworkReply *reply);
  void issueRequest(const QUrl &url);
  void startAbortTimer(void);
  bool acceptHead(QNetworkReply *reply, qint64 bytesTotal);
  void takeBody(QNetworkReply *reply, qint64 bytesTotal);
  void drop(QNetworkReply *reply, const QString &error);
  void recordBroken(const QString &error, const QUrl &url);
  void markVisited(void);
  void parseContent(void);

 private slots:
  void slotAbortTimeout(void);
  void slotDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
  void slotError(QNetworkReply::NetworkError code);
  void slotLoadNext(void);
  void slotReplyFinished(void);
  void slotSslErrors(const QList<QSslError> &errors);
  void slotReadyRead(void);
};

#endif
