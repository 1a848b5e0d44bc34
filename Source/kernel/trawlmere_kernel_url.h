#ifndef TRAWLMERE_KERNEL_URL_H
#define TRAWLMERE_KERNEL_URL_H

#include <QByteArray>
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
  // abortIntervalMs is the abort timer's period; only tests pass another value.
  trawlmere_kernel_url(const QUrl &url,
                       bool paused,
                       double requestInterval,
                       int searchDepth,
                       QObject *parent,
                       int abortIntervalMs = 10000);
  ~trawlmere_kernel_url() override;

  void setPaused(bool paused);
  void setRequestInterval(double seconds);

  bool isPaused() const { return m_paused; }
  double requestInterval() const { return m_requestInterval; }
  int loadInterval() const { return m_loadTimer.interval(); }
  bool isLoadTimerActive() const { return m_loadTimer.isActive(); }
  QUrl searchUrl() const { return m_searchUrl; }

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

  void connectReply(QNetworkReply *reply);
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
