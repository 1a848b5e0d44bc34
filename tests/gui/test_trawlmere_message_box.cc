#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QtTest>

#include <memory>

#include "trawlmere_message_box.h"
#include "trawlmere_test_window.h"

namespace {

// Asks one box of kind ("question", "warning" or "critical") and returns
// its answer (Ok for the two without a choice).
QMessageBox::StandardButton ask(const QString &kind, QWidget *parent, const QString &text)
{
  const QString title = QStringLiteral("trawlmere: ") + kind;

  if (kind == QLatin1String("question"))
    return trawlmere_message_box::question(parent, title, text);

  if (kind == QLatin1String("warning"))
    trawlmere_message_box::warning(parent, title, text);
  else
    trawlmere_message_box::critical(parent, title, text);

  return QMessageBox::Ok;
}

bool messageBoxVisible()
{
  for (QWidget *widget : QApplication::topLevelWidgets())
    if (qobject_cast<QMessageBox *>(widget) && widget->isVisible())
      return true;

  return false;
}

}  // namespace

class test_trawlmere_message_box : public QObject
{
  Q_OBJECT

 private slots:
  void init() { trawlmere_message_box::reset(); }
  void cleanup() { trawlmere_message_box::reset(); }

  void shown_data();
  void shown();
  void answeredInAdvance_data();
  void answeredInAdvance();
  void meanwhileRunsWhileAsked();
  void resetShowsBoxesAgain();
};

void test_trawlmere_message_box::shown_data()
{
  QTest::addColumn<QString>("kind");
  QTest::addColumn<int>("press");  // NoButton: the Escape key
  QTest::addColumn<int>("answer");
  QTest::addColumn<int>("icon");
  QTest::addColumn<int>("buttons");
  QTest::addColumn<int>("modality");

  const int yesNo = int(QMessageBox::Yes | QMessageBox::No);

  QTest::newRow("question, Yes") << "question" << int(QMessageBox::Yes) << int(QMessageBox::Yes)
                                 << int(QMessageBox::Question) << yesNo << int(Qt::WindowModal);
  QTest::newRow("question, No") << "question" << int(QMessageBox::No) << int(QMessageBox::No)
                                << int(QMessageBox::Question) << yesNo << int(Qt::WindowModal);
  QTest::newRow("question, Escape")
      << "question" << int(QMessageBox::NoButton) << int(QMessageBox::No)
      << int(QMessageBox::Question) << yesNo << int(Qt::WindowModal);
  QTest::newRow("warning") << "warning" << int(QMessageBox::Ok) << int(QMessageBox::Ok)
                           << int(QMessageBox::Warning) << int(QMessageBox::Ok)
                           << int(Qt::ApplicationModal);
  QTest::newRow("critical") << "critical" << int(QMessageBox::Ok) << int(QMessageBox::Ok)
                            << int(QMessageBox::Critical) << int(QMessageBox::Ok)
                            << int(Qt::ApplicationModal);
}

// With no answer set, the box is shown as it always was and waits for the
// user.
void test_trawlmere_message_box::shown()
{
  QFETCH(QString, kind);
  QFETCH(int, press);
  QFETCH(int, answer);
  QFETCH(int, icon);
  QFETCH(int, buttons);
  QFETCH(int, modality);

  QWidget parent;

  parent.show();

  const auto shown = trawlmere_test_answer_shown_box(QMessageBox::StandardButton(press));

  QCOMPARE(int(ask(kind, &parent, QStringLiteral("Text."))), answer);
  QVERIFY(shown->seen);
  QCOMPARE(shown->title, QStringLiteral("trawlmere: ") + kind);
  QCOMPARE(shown->text, QStringLiteral("Text."));
  QCOMPARE(int(shown->icon), icon);
  QCOMPARE(int(shown->buttons), buttons);
  QCOMPARE(int(shown->modality), modality);
  QCOMPARE(shown->parent, &parent);
  QVERIFY(trawlmere_message_box::askedBoxes().isEmpty());
}

void test_trawlmere_message_box::answeredInAdvance_data()
{
  // Four boxes in turn: a question, a warning, a critical box, a question.
  QTest::addColumn<QList<int>>("answers");
  QTest::addColumn<QList<int>>("questionAnswers");

  const int yes = QMessageBox::Yes;
  const int no = QMessageBox::No;
  const int ok = QMessageBox::Ok;

  QTest::newRow("one answer each") << QList<int>{no, ok, ok, yes} << QList<int>{no, yes};
  QTest::newRow("answers run out")
      << QList<int>{yes} << QList<int>{yes, int(QMessageBox::NoButton)};
}

// Each box takes the next answer in the order set, is recorded and never
// shown; once they run out, a box gets NoButton and is recorded all the
// same.
void test_trawlmere_message_box::answeredInAdvance()
{
  QFETCH(QList<int>, answers);
  QFETCH(QList<int>, questionAnswers);

  auto parent = std::make_unique<QWidget>();
  QWidget other;
  const QStringList kinds{"question", "warning", "critical", "question"};

  parent->show();

  for (int answer : answers)
    trawlmere_message_box::setNextAnswer(QMessageBox::StandardButton(answer));

  // Answers a box that would show, so that the test fails instead of
  // waiting.
  const auto shown = trawlmere_test_answer_shown_box(QMessageBox::NoButton);
  QList<int> got;

  for (int i = 0; i < kinds.size(); i++) {
    const QMessageBox::StandardButton answer =
        ask(kinds.at(i), i == 1 ? &other : parent.get(), QStringLiteral("Box %1").arg(i));

    QVERIFY(!messageBoxVisible());

    if (kinds.at(i) == QLatin1String("question"))
      got << int(answer);
  }

  QVERIFY(!shown->seen);
  QCOMPARE(got, questionAnswers);

  const auto asked = trawlmere_message_box::askedBoxes();

  QCOMPARE(asked.size(), kinds.size());

  for (int i = 0; i < kinds.size(); i++) {
    QCOMPARE(asked.at(i).title, QStringLiteral("trawlmere: ") + kinds.at(i));
    QCOMPARE(asked.at(i).text, QStringLiteral("Box %1").arg(i));
    QCOMPARE(asked.at(i).parent.data(), i == 1 ? &other : parent.get());
  }

  QCOMPARE(asked.at(0).icon, QMessageBox::Question);
  QCOMPARE(asked.at(0).buttons, QMessageBox::Yes | QMessageBox::No);
  QCOMPARE(asked.at(1).icon, QMessageBox::Warning);
  QCOMPARE(asked.at(1).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(asked.at(2).icon, QMessageBox::Critical);
  QCOMPARE(asked.at(2).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

  // A parent gone since leaves no dangling pointer in the record.
  parent.reset();
  QVERIFY(trawlmere_message_box::askedBoxes().at(0).parent.isNull());
}

// What is set to happen meanwhile runs while the box is asked: after the
// box is recorded, before its answer returns, once.
void test_trawlmere_message_box::meanwhileRunsWhileAsked()
{
  QStringList events;

  trawlmere_message_box::setNextAnswer(QMessageBox::Yes, [&events]() {
    events << QStringLiteral("meanwhile, %1 asked").arg(trawlmere_message_box::askedBoxes().size());
  });
  trawlmere_message_box::setNextAnswer(QMessageBox::No);

  events << QStringLiteral("answer %1")
                .arg(trawlmere_message_box::question(nullptr, QStringLiteral("t"),
                                                     QStringLiteral("first")));
  events << QStringLiteral("answer %1")
                .arg(trawlmere_message_box::question(nullptr, QStringLiteral("t"),
                                                     QStringLiteral("second")));

  QCOMPARE(events, (QStringList{QStringLiteral("meanwhile, 1 asked"),
                                QStringLiteral("answer %1").arg(int(QMessageBox::Yes)),
                                QStringLiteral("answer %1").arg(int(QMessageBox::No))}));
}

// reset() forgets the answers not taken and the boxes asked: the next box
// is shown and waits for the user again.
void test_trawlmere_message_box::resetShowsBoxesAgain()
{
  QWidget parent;

  parent.show();
  trawlmere_message_box::setNextAnswer(QMessageBox::No);
  trawlmere_message_box::setNextAnswer(QMessageBox::No);
  trawlmere_message_box::question(&parent, QStringLiteral("t"), QStringLiteral("asked"));
  trawlmere_message_box::reset();
  QVERIFY(trawlmere_message_box::askedBoxes().isEmpty());

  const auto shown = trawlmere_test_answer_shown_box(QMessageBox::Yes);

  QCOMPARE(trawlmere_message_box::question(&parent, QStringLiteral("t"), QStringLiteral("shown")),
           QMessageBox::Yes);
  QVERIFY(shown->seen);
  QCOMPARE(shown->text, QStringLiteral("shown"));
  QVERIFY(trawlmere_message_box::askedBoxes().isEmpty());
}

QTEST_MAIN(test_trawlmere_message_box)
#include "test_trawlmere_message_box.moc"
