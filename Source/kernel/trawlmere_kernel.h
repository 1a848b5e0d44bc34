#ifndef TRAWLMERE_KERNEL_H
#define TRAWLMERE_KERNEL_H

#include <QElapsedTimer>
#include <QHash>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <csignal>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class trawlmere_kernel_url;

// The proxy the kernel's access manager uses, read afresh from the shared
// settings file (and the credential store for the password).
QNetworkProxy proxyFromSettings();

// The one kernel object of trawlmere-kernel: registers the process in the
// kernel command table, stops when its row disappears, and keeps one crawler
// per search URL.
class trawlmere_kernel : public QObject
{
  Q_OBJECT

 public:
  // The intervals are the control and roving tick periods; only tests pass
  // anything but the defaults.
  explicit trawlmere_kernel(int controlIntervalMs = 2500, int rovingIntervalMs = 2500,
                            int abortIntervalMs = 10000);
  ~trawlmere_kernel() override;

  // Issues a GET with the kernel's fixed request headers on the one access
  // manager of the process. Valid only while the kernel object exists.
  static QNetworkReply *get(const QNetworkRequest &request);

  static trawlmere_kernel *instance() { return s_instance; }
  QNetworkAccessManager *networkAccessManager() const { return m_networkAccessManager; }
  const QHash<QUrl, QPointer<trawlmere_kernel_url>> &crawlers() const { return m_urls; }

  // The process identifier, recorded by main for the signal handling.
  static qint64 s_processId;
  // 0, or the number of the first SIGINT or SIGTERM; written only by the
  // signal handler.
  static volatile sig_atomic_t s_pendingSignal;

 private:
  QHash<QUrl, QPointer<trawlmere_kernel_url>> m_urls;
  QNetworkAccessManager *m_networkAccessManager;
  QTimer m_controlTimer;
  QTimer m_rovingTimer;
  int m_abortIntervalMs;
  // Times the probe of a full disk has doubled its size: each time the room
  // it found proved too little for what the crawlers kept.
  int m_probeDoublings = 0;
  // Since the kernel last saw a write give up on a file held by another
  // connection; invalid while none is held.
  QElapsedTimer m_heldWait;
  static trawlmere_kernel *s_instance;

  bool storeKeptOutcomes(void);

 private slots:
  void slotControlTimeout(void);
  void slotRovingTimeout(void);
};

#endif
