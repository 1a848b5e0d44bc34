#include "trawlmere_proxy_password_writer.h"

#include <qt5keychain/keychain.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include "trawlmere_names.h"

namespace {

const char SECRETS_SERVICE[] = "org.freedesktop.secrets";
const char SECRETS_PATH[] = "/org/freedesktop/secrets";
// The store has answered already when these are asked: they only read, and
// never prompt.
constexpr int QUESTION_TIMEOUT_MS = 1000;

// Whether the session bus offers a Secret Service, running or startable.
bool secretServiceReachable()
{
  QDBusConnection bus = QDBusConnection::sessionBus();

  if (!bus.isConnected() || !bus.interface())
    return false;

  const QString name = QString::fromLatin1(SECRETS_SERVICE);

  if (bus.interface()->isServiceRegistered(name).value())
    return true;

  const QDBusReply<QStringList> activatable =
      bus.interface()->call(QStringLiteral("ListActivatableNames"));

  return activatable.isValid() && activatable.value().contains(name);
}

// Whether the store's default keyring is missing or locked, as it stays when
// the prompt to create or unlock it is cancelled (or cannot be shown).
bool defaultKeyringUnavailable()
{
  QDBusConnection bus = QDBusConnection::sessionBus();
  QDBusMessage alias = QDBusMessage::createMethodCall(
      QString::fromLatin1(SECRETS_SERVICE), QString::fromLatin1(SECRETS_PATH),
      QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"));

  alias << QStringLiteral("default");

  const QDBusReply<QDBusObjectPath> collection = bus.call(alias, QDBus::Block, QUESTION_TIMEOUT_MS);

  if (!collection.isValid())
    return false;
  if (collection.value().path() == QLatin1String("/"))
    return true;

  QDBusMessage locked = QDBusMessage::createMethodCall(
      QString::fromLatin1(SECRETS_SERVICE), collection.value().path(),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));

  locked << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");

  const QDBusReply<QDBusVariant> reply = bus.call(locked, QDBus::Block, QUESTION_TIMEOUT_MS);

  return reply.isValid() && reply.value().variant().toBool();
}

trawlmere_proxy_password_writer::outcome outcomeOf(QKeychain::Error error)
{
  switch (error) {
    case QKeychain::NoError:
      return trawlmere_proxy_password_writer::Saved;
    case QKeychain::AccessDeniedByUser:
      return trawlmere_proxy_password_writer::Cancelled;
    case QKeychain::NoBackendAvailable:
      return trawlmere_proxy_password_writer::NoStore;
    default:
      break;
  }

  // The Secret Service reports neither case by a code of its own: a write
  // into a keyring that stayed locked is refused, and one into a keyring
  // that was never created fails on its missing path.
  if (!secretServiceReachable())
    return trawlmere_proxy_password_writer::NoStore;
  if (defaultKeyringUnavailable())
    return trawlmere_proxy_password_writer::Cancelled;
  return trawlmere_proxy_password_writer::Failed;
}

}  // namespace

trawlmere_proxy_password_writer::trawlmere_proxy_password_writer(QObject *parent) : QObject(parent)
{
}

bool trawlmere_proxy_password_writer::start(const QString &password)
{
  if (m_job)
    return false;

  // No parent: the job deletes itself once the store has answered, also when
  // this object is gone by then (the store may still call into a job).
  auto *job = new QKeychain::WritePasswordJob(trawlmere_names::PASSWORD_STORE_SERVICE);

  job->setKey(trawlmere_names::PASSWORD_STORE_KEY);
  job->setTextData(password);
  connect(job, SIGNAL(finished(QKeychain::Job *)), this, SLOT(slotJobFinished(QKeychain::Job *)));
  m_job = job;
  job->start();
  return true;
}

void trawlmere_proxy_password_writer::slotJobFinished(QKeychain::Job *job)
{
  if (!job || job != m_job)
    return;

  m_job.clear();

  const outcome result = outcomeOf(job->error());

  emit finished(result, result == Saved ? QString() : job->errorString());
}
