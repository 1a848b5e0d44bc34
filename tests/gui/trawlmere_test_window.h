#ifndef TRAWLMERE_TEST_WINDOW_H
#define TRAWLMERE_TEST_WINDOW_H

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QPointer>
#include <QSettings>
#include <QSharedPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

#include "trawlmere_gui.h"
#include "trawlmere_test_home.h"

// What trawlmere-gui's main does before it builds the window: the embedded
// images, the program's names and the INI settings store in the home
// directory.
inline void trawlmere_test_prepare_application(const QString &home)
{
  Q_INIT_RESOURCE(icons);
  Q_INIT_RESOURCE(images);
  trawlmere_test_use_settings(home);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// Placed inside a test class that trawlmere_gui names as a friend (these
// reach the window's timers and statistics run): gui_ptr owns a window,
// makeGui() makes one. The window's destructor waits for nothing, so the
// deleter first stops its ticks, awaits a statistics run still going and
// drops the records still queued for it. makeQuietGui() makes a window whose
// highlight and statistics ticks are stopped, so that no record overwrites
// what a test set and nothing runs behind its back.
#define TRAWLMERE_TEST_GUI_OWNER                               \
  struct gui_deleter                                           \
  {                                                            \
    void operator()(trawlmere_gui *gui) const                  \
    {                                                          \
      gui->m_highlightTimer.stop();                            \
      gui->m_kernelDatabaseTimer.stop();                       \
      gui->m_tableListTimer.stop();                            \
      gui->m_statisticsFuture.waitForFinished();               \
      QCoreApplication::removePostedEvents(gui);               \
      delete gui;                                              \
    }                                                          \
  };                                                           \
                                                               \
  using gui_ptr = std::unique_ptr<trawlmere_gui, gui_deleter>; \
                                                               \
  static gui_ptr makeGui()                                     \
  {                                                            \
    return gui_ptr(new trawlmere_gui());                       \
  }                                                            \
                                                               \
  static gui_ptr makeQuietGui()                                \
  {                                                            \
    gui_ptr gui = makeGui();                                   \
                                                               \
    gui->m_highlightTimer.stop();                              \
    gui->m_kernelDatabaseTimer.stop();                         \
    gui->m_statisticsFuture.waitForFinished();                 \
    QCoreApplication::processEvents();                         \
    return gui;                                                \
  }

// Waits, polling, for a visible window of type T (a modal dialog that a
// slot is about to run) and hands it to answer. Gives up after timeoutMs.
// The returned flag tells whether such a window appeared.
template <typename T>
QSharedPointer<bool> trawlmere_test_answer(const std::function<void(T *)> &answer,
                                           int timeoutMs = 5000)
{
  auto seen = QSharedPointer<bool>::create(false);
  auto timer = new QTimer(qApp);
  auto clock = QSharedPointer<QElapsedTimer>::create();

  clock->start();
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, timer, [=]() {
    for (QWidget *widget : QApplication::topLevelWidgets()) {
      auto window = qobject_cast<T *>(widget);

      if (window && window->isVisible()) {
        *seen = true;
        timer->deleteLater();
        timer->stop();
        answer(window);
        return;
      }
    }

    if (clock->elapsed() > timeoutMs) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
  return seen;
}

#endif
