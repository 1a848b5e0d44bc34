#include "trawlmere_kernel.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "trawlmere_common.h"

qint64 trawlmere_kernel::s_processId = 0;
volatile sig_atomic_t trawlmere_kernel::s_pendingSignal = 0;
trawlmere_kernel *trawlmere_kernel::s_instance = nullptr;

trawlmere_kernel::trawlmere_kernel(int controlIntervalMs, int rovingIntervalMs, int abortIntervalMs)
    : QObject(nullptr), m_networkAccessManager(nullptr), m_abortIntervalMs(abortIntervalMs)
{
  s_instance = this;
  m_networkAccessManager = new QNetworkAccessManager(this);
  m_networkAccessManager->setProxy(proxyFromSettings());
  connect(&m_controlTimer, SIGNAL(timeout(void)), this, SLOT(slotControlTimeout(void)));
  connect(&m_rovingTimer, SIGNAL(timeout(void)), this, SLOT(slotRovingTimeout(void)));
  m_controlTimer.start(controlIntervalMs);
  m_rovingTimer.start(rovingIntervalMs);
  trawlmere_common::createDatabases();
  trawlmere_common::registerRovingKernel(QCoreApplication::applicationPid());
}

trawlmere_kernel::~trawlmere_kernel()
{
  s_instance = nullptr;
  trawlmere_common::removeKernelCommand(QCoreApplication::applicationPid());
  QCoreApplication::quit();
}

QNetworkReply *trawlmere_kernel::get(const QNetworkRequest &request)
{
  QNetworkRequest copy(request);

  copy.setRawHeader("Accept", "text/html");
  copy.setRawHeader("User-Agent", "Trawlmere");
  // The codings the access manager would ask for itself; named here, the
  // crawler undoes them, bounded, instead of the access manager, which would
  // inflate a whole compressed body at once.
  copy.setRawHeader("Accept-Encoding", "gzip, deflate");
  return s_instance->m_networkAccessManager->get(copy);
}

void trawlmere_kernel::slotControlTimeout(void)
{
  if (trawlmere_common::shouldKernelTerminate(QCoreApplication::applicationPid()))
    deleteLater();

  // Re-read on every tick so that a proxy saved in the GUI reaches the
  // kernel; requests already in flight keep the proxy they started with.
  m_networkAccessManager->setProxy(proxyFromSettings());
}
