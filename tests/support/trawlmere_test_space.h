#ifndef TRAWLMERE_TEST_SPACE_H
#define TRAWLMERE_TEST_SPACE_H

#include <QtTest>

#include "trawlmere_common.h"
#include "trawlmere_common_internal.h"
#include "trawlmere_test_home.h"

// Lifts the storage layer's simulated lack of space and ends the full state
// it left behind, which outlives a test otherwise: the probe that ends it
// runs in a home of its own.
inline void trawlmere_test_restore_space()
{
  trawlmere_storage::setFreeSpaceForWrites(trawlmere_storage::NO_SPACE_LIMIT);

  const trawlmere_test_home scratch;

  QVERIFY(!trawlmere_common::recheckStorageFull());
}

#endif
