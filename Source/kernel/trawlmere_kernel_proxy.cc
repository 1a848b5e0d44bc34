#include <QSettings>

#include "trawlmere_kernel.h"
#include "trawlmere_names.h"
#include "trawlmere_proxy_password.h"

namespace {

// How long one control tick waits for the credential store at most. A store
// that does not answer in time is treated as holding no entry.
constexpr int PASSWORD_READ_TIMEOUT_MS = 2000;

// The proxy type as stored: exactly "0" is an HTTP proxy and exactly "1" a
// SOCKS5 proxy. Anything else (a missing key, an empty value, text, blanks
// around the digit) means no proxy: a lenient number conversion would turn
// such values into 0 and send every request to the stored address.
QNetworkProxy::ProxyType proxyType(const QVariant &value)
{
  const QString text = value.toString();

  if (text == QLatin1String("0"))
    return QNetworkProxy::HttpProxy;
  if (text == QLatin1String("1"))
    return QNetworkProxy::Socks5Proxy;
  return QNetworkProxy::NoProxy;
}

}  // namespace

QNetworkProxy proxyFromSettings()
{
  QNetworkProxy proxy;
  const QSettings settings;

  proxy.setType(proxyType(settings.value(trawlmere_names::PROXY_TYPE_KEY)));
  proxy.setHostName(settings.value(trawlmere_names::PROXY_ADDRESS_KEY).toString());
  proxy.setPort(static_cast<quint16>(settings.value(trawlmere_names::PROXY_PORT_KEY, 0).toInt()));
  proxy.setUser(settings.value(trawlmere_names::PROXY_USER_KEY).toString());

  // The store is asked only while a proxy is in use: a locked store may
  // prompt the user, and this runs at every control tick.
  if (proxy.type() != QNetworkProxy::NoProxy)
    proxy.setPassword(trawlmere_proxy_password::read(PASSWORD_READ_TIMEOUT_MS));
  return proxy;
}
