#include "trawlmere_proxy_password.h"

#include <qt5keychain/keychain.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <memory>

#include "trawlmere_names.h"

using trawlmere_names::PASSWORD_STORE_KEY;
using trawlmere_names::PASSWORD_STORE_SERVICE;

namespace {

// A job that outlived its bound is left to finish on its own and deletes
// itself then: the store may still call back into it, so deleting it early is
// unsafe. Jobs run one after another, so while it hangs any new job would
// only wait behind it; the store is not asked again until it is done.
QPointer<QKeychain::Job> s_pendingJob;

QString timeoutText()
{
  return QObject::tr("The credential store did not answer in time.");
}

// Runs job in a local event loop for at most timeoutMs. True when it finished
// in time; the caller then still owns it. False when it did not: the job then
// owns itself.
bool runJob(std::unique_ptr<QKeychain::Job> &job, int timeoutMs)
{
  if (s_pendingJob || !QCoreApplication::instance())
    return false;

  bool finished = false;
  QEventLoop loop;
  QTimer timer;

  job->setAutoDelete(false);
  timer.setSingleShot(true);
  QObject::connect(job.get(), &QKeychain::Job::finished, &loop, [&finished, &loop]() {
    finished = true;
    loop.quit();
  });
  QObject::connect(&timer, SIGNAL(timeout(void)), &loop, SLOT(quit(void)));
  timer.start(qMax(0, timeoutMs));
  job->start();
  if (!finished)
    loop.exec(QEventLoop::ExcludeUserInputEvents);

  if (finished)
    return true;

  QObject::disconnect(job.get(), nullptr, &loop, nullptr);
  job->setAutoDelete(true);
  s_pendingJob = job.release();
  return false;
}

void setErrorText(QString *errorText, const QString &text)
{
  if (errorText)
    *errorText = text;
}

}  // namespace

QString trawlmere_proxy_password::read(int timeoutMs)
{
  std::unique_ptr<QKeychain::Job> job(new QKeychain::ReadPasswordJob(PASSWORD_STORE_SERVICE));

  job->setKey(PASSWORD_STORE_KEY);
  if (runJob(job, timeoutMs) && job->error() == QKeychain::NoError)
    return static_cast<QKeychain::ReadPasswordJob *>(job.get())->textData();

  // No entry, or no store that answers: a plain value that an older
  // settings file still holds.
  const QSettings settings;

  return settings.value(trawlmere_names::PROXY_PASSWORD_KEY).toString();
}

bool trawlmere_proxy_password::write(const QString &password, QString *errorText, int timeoutMs)
{
  auto *writeJob = new QKeychain::WritePasswordJob(PASSWORD_STORE_SERVICE);
  std::unique_ptr<QKeychain::Job> job(writeJob);

  writeJob->setKey(PASSWORD_STORE_KEY);
  writeJob->setTextData(password);
  if (!runJob(job, timeoutMs)) {
    setErrorText(errorText, timeoutText());
    return false;
  }
  if (job->error() != QKeychain::NoError) {
    setErrorText(errorText, job->errorString());
    return false;
  }
  setErrorText(errorText, QString());
  return true;
}

bool trawlmere_proxy_password::remove(QString *errorText, int timeoutMs)
{
  std::unique_ptr<QKeychain::Job> job(new QKeychain::DeletePasswordJob(PASSWORD_STORE_SERVICE));

  job->setKey(PASSWORD_STORE_KEY);
  if (!runJob(job, timeoutMs)) {
    setErrorText(errorText, timeoutText());
    return false;
  }
  if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
    setErrorText(errorText, job->errorString());
    return false;
  }
  setErrorText(errorText, QString());
  return true;
}
