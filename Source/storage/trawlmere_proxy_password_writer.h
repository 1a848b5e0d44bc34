#ifndef TRAWLMERE_PROXY_PASSWORD_WRITER_H
#define TRAWLMERE_PROXY_PASSWORD_WRITER_H

#include <QObject>
#include <QPointer>
#include <QString>

namespace QKeychain {
class Job;
}

// Stores the proxy password in the credential store without blocking and
// without a time limit: the store may first show its own prompt (to unlock
// or create a keyring), which takes as long as the user takes. finished()
// tells how it ended.
class trawlmere_proxy_password_writer : public QObject
{
  Q_OBJECT

 public:
  enum outcome {
    Saved,
    // The store's prompt to unlock or create a keyring was cancelled, or
    // could not be shown.
    Cancelled,
    // No credential store: no session bus, or no Secret Service on it.
    NoStore,
    // Any other failure; errorText says what the store answered.
    Failed
  };

  explicit trawlmere_proxy_password_writer(QObject *parent = nullptr);

  // Starts storing password. Nothing happens while a write runs; false then.
  bool start(const QString &password);
  bool isRunning() const { return !m_job.isNull(); }

 signals:
  void finished(int outcome, const QString &errorText);

 private:
  QPointer<QKeychain::Job> m_job;

 private slots:
  void slotJobFinished(QKeychain::Job *job);
};

#endif
