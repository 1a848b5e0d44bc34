#ifndef TRAWLMERE_TEST_WINDOW_H
#define TRAWLMERE_TEST_WINDOW_H

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QSharedPointer>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

#include "trawlmere_gui.h"
#include "trawlmere_message_box.h"
#include "trawlmere_test_home.h"

// What trawlmere-gui's main does before it builds the window: the embedded
// images, the program's names and the INI settings store in the home
// directory; message boxes are shown again, none answered in advance.
inline void trawlmere_test_prepare_application(const QString &home)
{
  Q_INIT_RESOURCE(icons);
  Q_INIT_RESOURCE(images);
  trawlmere_test_use_settings(home);
  trawlmere_message_box::reset();
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// Reaches what the window holds without a widget on behalf of every GUI
// test (the window names this struct as a friend): its two ticks and its
// statistics run.
struct trawlmere_test_gui_access
{
  // Stops the highlight and statistics ticks and awaits a run still going,
  // so that no record overwrites what a test set and nothing runs behind
  // its back.
  static void quiet(trawlmere_gui *gui)
  {
    gui->m_highlightTimer.stop();
    gui->m_kernelDatabaseTimer.stop();
    gui->m_statisticsFuture.waitForFinished();
    QCoreApplication::processEvents();
  }

  // The window's destructor waits for nothing: this stops its ticks, awaits
  // a statistics run still going and drops the records still queued for it
  // before deleting it.
  static void dispose(trawlmere_gui *gui)
  {
    gui->m_highlightTimer.stop();
    gui->m_kernelDatabaseTimer.stop();
    gui->m_tableListTimer.stop();
    gui->m_statisticsFuture.waitForFinished();
    QCoreApplication::removePostedEvents(gui);
    delete gui;
  }
};

struct trawlmere_test_gui_deleter
{
  void operator()(trawlmere_gui *gui) const { trawlmere_test_gui_access::dispose(gui); }
};

// A window that a test owns.
using trawlmere_test_gui_ptr = std::unique_ptr<trawlmere_gui, trawlmere_test_gui_deleter>;

inline trawlmere_test_gui_ptr trawlmere_test_make_gui()
{
  return trawlmere_test_gui_ptr(new trawlmere_gui());
}

// A window whose highlight and statistics ticks are stopped.
inline trawlmere_test_gui_ptr trawlmere_test_make_quiet_gui()
{
  trawlmere_test_gui_ptr gui = trawlmere_test_make_gui();

  trawlmere_test_gui_access::quiet(gui.get());
  return gui;
}

// The one child of parent of type T named name (the forms' object names).
// A missing or ambiguous name is a fault of the test itself and ends it.
template <typename T>
T *trawlmere_test_child(const QObject *parent, const QString &name)
{
  const QList<T *> found = parent->findChildren<T *>(name);

  if (found.size() != 1)
    qFatal("%d objects of type %s named %s", found.size(), T::staticMetaObject.className(),
           qPrintable(name));

  return found.first();
}

// The main form's widget named name.
template <typename T>
T *trawlmere_test_main_child(const trawlmere_gui *gui, const QString &name)
{
  return trawlmere_test_child<T>(gui->centralWidget(), name);
}

// Runs object's slot (private ones too) at once, without a sender, as a
// direct call would. A slot that does not exist ends the test.
inline void trawlmere_test_invoke(QObject *object, const char *slot)
{
  if (!QMetaObject::invokeMethod(object, slot, Qt::DirectConnection))
    qFatal("no slot %s", slot);
}

// Answers the next message box in advance with answer (and runs meanwhile
// while it is asked), forgetting the answers and boxes of earlier steps.
inline void trawlmere_test_answer_next_box(QMessageBox::StandardButton answer,
                                           const std::function<void()> &meanwhile = {})
{
  trawlmere_message_box::reset();
  trawlmere_message_box::setNextAnswer(answer, meanwhile);
}

// How a message box that was shown looked.
struct trawlmere_test_shown_box
{
  bool seen = false;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title;
  QString text;
  QMessageBox::StandardButtons buttons;
  Qt::WindowModality modality = Qt::NonModal;
  QWidget *parent = nullptr;

  // Ends the answer with the record, so that it cannot answer a later
  // test's box.
  QObject scope;
};

// Answers the message box that the next call shows on the screen, from
// inside the box's own event loop, with button, or with the Escape key for
// QMessageBox::NoButton; notes how it looked.
inline std::unique_ptr<trawlmere_test_shown_box> trawlmere_test_answer_shown_box(
    QMessageBox::StandardButton button)
{
  auto shown = std::make_unique<trawlmere_test_shown_box>();
  trawlmere_test_shown_box *box = shown.get();

  QTimer::singleShot(0, &box->scope, [box, button]() {
    for (QWidget *widget : QApplication::topLevelWidgets()) {
      auto message = qobject_cast<QMessageBox *>(widget);

      if (!message || !message->isVisible())
        continue;

      box->seen = true;
      box->icon = message->icon();
      box->title = message->windowTitle();
      box->text = message->text();
      box->buttons = message->standardButtons();
      box->modality = message->windowModality();
      box->parent = message->parentWidget();

      if (button == QMessageBox::NoButton)
        QTest::keyClick(message, Qt::Key_Escape);
      else
        message->button(button)->click();

      return;
    }
  });
  return shown;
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
