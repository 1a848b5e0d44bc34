#ifndef KERNEL_TEST_H
#define KERNEL_TEST_H

#include <QObject>
#include <QString>

#include <memory>

#include "trawlmere_kernel.h"
#include "trawlmere_test_debug_lines.h"
#include "trawlmere_test_home.h"
#include "trawlmere_test_space.h"

// What the tests of crawlers in the test's own process share: a home of their
// own, also used for the settings, one kernel object with the ticks the test
// asks for, and the debug lines written meanwhile.
class kernel_test : public QObject
{
 protected:
  std::unique_ptr<trawlmere_test_home> m_home;
  trawlmere_kernel *m_kernel = nullptr;
  std::unique_ptr<trawlmere_test_debug_lines> m_debug;

  // For init(); false when the home could not be made.
  bool startKernel(int controlMs, int rovingMs, int abortMs)
  {
    m_home = std::make_unique<trawlmere_test_home>();
    if (!m_home->isValid())
      return false;
    m_home->useForSettings();
    m_kernel = new trawlmere_kernel(controlMs, rovingMs, abortMs);
    m_debug = std::make_unique<trawlmere_test_debug_lines>();
    return true;
  }

  // For cleanup(); also ends a lack of space or a held file the test left
  // behind.
  void stopKernel()
  {
    trawlmere_test_restore_space();
    trawlmere_common::endStorageHeld();
    delete m_kernel;
    m_kernel = nullptr;
    m_debug.reset();
    m_home.reset();
  }

  // How many debug lines of this test contain text.
  int logLines(const QString &text) const
  {
    int count = 0;

    for (const QString &line : m_debug->lines())
      count += line.contains(text) ? 1 : 0;

    return count;
  }
};

#endif
