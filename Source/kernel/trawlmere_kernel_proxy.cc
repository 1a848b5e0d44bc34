#include <QSettings>

#include "trawlmere_kernel.h"
#include "trawlmere_proxy_password.h"

namespace {

// How long one control tick waits for the credential store at most. A store
// that does not answer in time is treated as holding no entry.
constexpr int PASSWORD_READ_TIMEOUT_MS = 2000;

}  // namespace

QNetworkProxy proxyFromSettings()
{
  QNetworkProxy proxy;
  const QSettings settings;

  switch (settings.value(QStringLiteral("trawlmere_proxy_type"), -1).toInt()) {
    case 0:
      proxy.setType(QNetworkProxy::HttpProxy);
      break;
    case 1:
      proxy.setType(QNetworkProxy::Socks5Proxy);
      break;
    default:
      proxy.setType(QNetworkProxy::NoProxy);
      break;
  }

  proxy.setHostName(settings.value(QStringLiteral("trawlmere_proxy_address")).toString());
  proxy.setPort(
      static_cast<quint16>(settings.value(QStringLiteral("trawlmere_proxy_port"), 0).toInt()));
  proxy.setUser(settings.value(QStringLiteral("trawlmere_proxy_user")).toString());
  proxy.setPassword(trawlmere_proxy_password::read(PASSWORD_READ_TIMEOUT_MS));
  return proxy;
}
