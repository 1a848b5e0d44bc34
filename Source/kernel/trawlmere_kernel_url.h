#ifndef TRAWLMERE_KERNEL_URL_H
#define TRAWLMERE_KERNEL_URL_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QSslError>
#include <QTimer>
#include <QUrl>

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
  // A URL whose request the abort timer dropped this often is recorded as
  // broken and marked visited, so that it leaves the head of the pool.
  static constexpr int MAX_ABORTED_ATTEMPTS = 3;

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

  // Requests dropped by the abort timer, per URL, shared by all crawlers
  // since they all draw from the same pool.
  static QHash<QUrl, int> s_abortedAttempts;

  void connectReply(QNetworkReply *reply);
  void issueRequest(const QUrl &url);
  void parseContent(void);

 private slots:
  void slotAbortTimeout(void);
  void slotDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
  void slotError(QNetworkReply::NetworkError code);
  void slotLoadNext(void);
  void slotReplyFinished(void);
  void slotSslErrors(const QList<QSslError> &errors);
};

#endif
