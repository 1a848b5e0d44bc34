#ifndef TRAWLMERE_MESSAGE_BOX_H
#define TRAWLMERE_MESSAGE_BOX_H

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

// Every modal message box of the GUI goes through here, so that tests can
// answer boxes in advance instead of finding them on the screen. Main
// thread only.
class trawlmere_message_box
{
 public:
  // A box as it was asked.
  struct asked_box
  {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QPointer<QWidget> parent;
  };

  // A window-modal question with the buttons Yes and No. Returns the button
  // pressed; Escape and closing the box count as No.
  static QMessageBox::StandardButton question(QWidget *parent, const QString &title,
                                              const QString &text);

  // Modal boxes with the one button Ok.
  static void warning(QWidget *parent, const QString &title, const QString &text);
  static void critical(QWidget *parent, const QString &title, const QString &text);

  // Answers a box in advance: the next box is not shown, meanwhile (if set)
  // runs where the box's own event loop would, and the box returns answer.
  // Answers are taken in the order they were set. From the first answer set
  // until reset(), a box that finds no answer left is not shown either and
  // returns QMessageBox::NoButton, so that a box nobody expected is recorded
  // instead of waiting for a click.
  static void setNextAnswer(QMessageBox::StandardButton answer,
                            const std::function<void()> &meanwhile = {});

  // The boxes answered in advance since the last reset(), oldest first.
  static QList<asked_box> askedBoxes();

  // Forgets the answers not yet taken and the boxes asked; boxes are shown
  // again.
  static void reset();

 private:
  // Records box and hands back its answer when boxes are answered in
  // advance; false when the box is to be shown.
  static bool answered(const asked_box &box, QMessageBox::StandardButton *answer);
};

#endif
