#ifndef TRAWLMERE_TEST_CREDENTIAL_STORE_H
#define TRAWLMERE_TEST_CREDENTIAL_STORE_H

#include <QString>
#include <QtTest>

#include <memory>

#include "trawlmere_proxy_password.h"
#include "trawlmere_test_home.h"

// Whether the credential store takes an entry and drops it again: false
// without a session bus or an unlocked keyring.
inline bool trawlmere_test_credential_store_works()
{
  if (!trawlmere_proxy_password::write(QStringLiteral("probe")))
    return false;
  trawlmere_proxy_password::remove();
  return true;
}

// The shared part of the test cases that use the credential store beside the
// settings file of a temporary home. Before the first test the store must
// answer (it runs in the test session's unlocked keyring) and hold no entry;
// each test gets a fresh home for its settings; after each test the entry is
// removed again. The test case calls these from its initTestCase, init and
// cleanup slots.
class trawlmere_test_store_fixture
{
 protected:
  std::unique_ptr<trawlmere_test_home> m_home;

  void emptyStore()
  {
    QString error;
    QVERIFY2(trawlmere_proxy_password::remove(&error),
             qPrintable(QStringLiteral("no usable credential store: ") + error));
  }

  void freshHome()
  {
    m_home.reset(new trawlmere_test_home);
    QVERIFY(m_home->isValid());
    m_home->useForSettings();
  }

  void dropEntryAndHome()
  {
    QVERIFY(trawlmere_proxy_password::remove());
    m_home.reset();
  }
};

#endif
