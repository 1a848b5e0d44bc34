#ifndef TRAWLMERE_TEST_CREDENTIAL_STORE_H
#define TRAWLMERE_TEST_CREDENTIAL_STORE_H

#include <QString>

#include "trawlmere_proxy_password.h"

// Whether the credential store takes an entry and drops it again: false
// without a session bus or an unlocked keyring.
inline bool trawlmere_test_credential_store_works()
{
  if (!trawlmere_proxy_password::write(QStringLiteral("probe")))
    return false;
  trawlmere_proxy_password::remove();
  return true;
}

#endif
