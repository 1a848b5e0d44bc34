/*
 * Routes every box through answered, which either records it against a queue of prepared answers
 * or lets the real box be shown. setNextAnswer queues an answer and switches to answering in
 * advance, answered takes answers first in, first out, askedBoxes reads the record and reset
 * restores showing. All of it lives in one record made on first use.
 */
#include "trawlmere_message_box.h"

#include <QPair>
#include <QQueue>

namespace {

struct answers
{
  bool inAdvance = false;
  QQueue<QPair<QMessageBox::StandardButton, std::function<void()>>> pending;
  QList<trawlmere_message_box::asked_box> asked;
};

answers &state()
{
  static answers s_answers;
  return s_answers;
}

}  // namespace

bool trawlmere_message_box::answered(const asked_box &box, QMessageBox::StandardButton *answer)
{
  answers &s = state();

  if (!s.inAdvance)
    return false;

  // Recorded before the queue is looked at, so an unexpected box is listed too and answers
  // NoButton.
  s.asked << box;
  *answer = QMessageBox::NoButton;

  if (s.pending.isEmpty())
    return true;

  const auto next = s.pending.dequeue();

  // meanwhile runs before the answer is handed back, as it would while the real box waited.
  if (next.second)
    next.second();

  *answer = next.first;
  return true;
}

QMessageBox::StandardButton trawlmere_message_box::question(QWidget *parent, const QString &title,
                                                            const QString &text)
{
  const QMessageBox::StandardButtons buttons = QMessageBox::No | QMessageBox::Yes;
  QMessageBox::StandardButton answer = QMessageBox::NoButton;

  if (answered({QMessageBox::Question, title, text, buttons, parent}, &answer))
    return answer;

  QMessageBox box(parent);

  box.setIcon(QMessageBox::Question);
  box.setStandardButtons(buttons);
  box.setText(text);
  box.setWindowModality(Qt::WindowModal);
  box.setWindowTitle(title);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

void trawlmere_message_box::warning(QWidget *parent, const QString &title, const QString &text)
{
  QMessageBox::StandardButton answer = QMessageBox::NoButton;

  if (!answered({QMessageBox::Warning, title, text, QMessageBox::Ok, parent}, &answer))
    QMessageBox::warning(parent, title, text, QMessageBox::Ok);
}

void trawlmere_message_box::critical(QWidget *parent, const QString &title, const QString &text)
{
  QMessageBox::StandardButton answer = QMessageBox::NoButton;

  if (!answered({QMessageBox::Critical, title, text, QMessageBox::Ok, parent}, &answer))
    QMessageBox::critical(parent, title, text, QMessageBox::Ok);
}

void trawlmere_message_box::setNextAnswer(QMessageBox::StandardButton answer,
                                          const std::function<void()> &meanwhile)
{
  state().inAdvance = true;
  state().pending.enqueue(qMakePair(answer, meanwhile));
}

QList<trawlmere_message_box::asked_box> trawlmere_message_box::askedBoxes()
{
  return state().asked;
}

void trawlmere_message_box::reset()
{
  // Replaces the record with a new one: inAdvance false, queue and record empty.
  state() = answers();
}
