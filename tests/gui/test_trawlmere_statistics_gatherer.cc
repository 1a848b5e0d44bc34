/*
 * Tests trawlmere_statistics_gatherer's record(), which turns one sample of counts and a clock
 * reading into a seven-column row, and its static windowLength(). Single-sample tests check the
 * percentage, the layout and the uptime column. pagesPerMinute feeds one sample per run, in run
 * order, to a single gatherer, because its results depend on earlier calls. expand turns sparse
 * change points into per-run lists, both for the totals fed in and for the values expected back.
 */
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QVariant>
#include <QtTest>

#include "trawlmere_statistics_gatherer.h"

using Steps = QList<QPair<int, quint64>>;

// Registers the change-point list so QTest data columns can hold it.
Q_DECLARE_METATYPE(Steps)

namespace {

// Expands change points (run number from 1, value holding from that run on)
// into one value per run; 0 before the first change point.
QList<quint64> expand(const Steps &steps, int runs)
{
  QList<quint64> values;
  // Starts at 0 so runs before the first change point read 0.
  quint64 value = 0;

  for (int run = 1; run <= runs; run++) {
    // Scans every step for each run, so steps need not be sorted; with {{30, 500}, {60, 0}} over
    // 65 runs this gives 0 for runs 1 to 29, 500 for 30 to 59 and 0 for 60 to 65.
    for (const auto &step : steps)
      if (step.first == run)
        value = step.second;

    values << value;
  }

  return values;
}

}  // namespace

class test_trawlmere_statistics_gatherer : public QObject
{
  Q_OBJECT

 private slots:
  void percentRemaining_data();
  void percentRemaining();
  void windowLength_data();
  void windowLength();
  void pagesPerMinute_data();
  void pagesPerMinute();
  void uptime_data();
  void uptime();
  void recordLayout();
};

void test_trawlmere_statistics_gatherer::percentRemaining_data()
{
  QTest::addColumn<quint64>("unvisited");
  QTest::addColumn<quint64>("visited");
  QTest::addColumn<int>("percent");

  // The percentage is unvisited times 100 over the sum, truncated: 1 of 3 gives 33 and 2 of 3
  // gives 66, not 67; an empty table gives 0.
  QTest::newRow("one of three") << quint64(1) << quint64(2) << 33;
  QTest::newRow("two of three, truncated") << quint64(2) << quint64(1) << 66;
  QTest::newRow("all unvisited") << quint64(7) << quint64(0) << 100;
  QTest::newRow("all visited") << quint64(0) << quint64(9) << 0;
  QTest::newRow("empty table") << quint64(0) << quint64(0) << 0;
  // 5e9 of 2e10 gives 25, so counts beyond 32 bits must be handled without overflow.
  QTest::newRow("large counts") << quint64(5000000000ULL) << quint64(15000000000ULL) << 25;
}

void test_trawlmere_statistics_gatherer::percentRemaining()
{
  QFETCH(quint64, unvisited);
  QFETCH(quint64, visited);
  QFETCH(int, percent);

  trawlmere_statistics_gatherer gatherer(1000);
  // Only columns 4 to 6 are checked here: the percentage, the unvisited count and the sum.
  const auto statistics = gatherer.record(0, unvisited, visited, 0, 1000, 2500);

  QCOMPARE(statistics.value(4).toLongLong(), qlonglong(percent));
  QCOMPARE(statistics.value(5).toULongLong(), unvisited);
  QCOMPARE(statistics.value(6).toULongLong(), unvisited + visited);
}

void test_trawlmere_statistics_gatherer::windowLength_data()
{
  QTest::addColumn<int>("intervalMs");
  QTest::addColumn<int>("runs");

  // A 2500 ms tick gives 30 runs per window and 1000 ms gives 60; anything below one second, zero
  // included, also gives 60, and a 60000 ms tick gives one run.
  QTest::newRow("2500 ms ticks") << 2500 << 30;
  QTest::newRow("one second") << 1000 << 60;
  QTest::newRow("below one second") << 100 << 60;
  QTest::newRow("zero") << 0 << 60;
  QTest::newRow("one minute") << 60000 << 1;
}

void test_trawlmere_statistics_gatherer::windowLength()
{
  QFETCH(int, intervalMs);
  QFETCH(int, runs);

  QCOMPARE(trawlmere_statistics_gatherer::windowLength(intervalMs), runs);
}

void test_trawlmere_statistics_gatherer::pagesPerMinute_data()
{
  QTest::addColumn<Steps>("totals");
  QTest::addColumn<Steps>("expected");
  QTest::addColumn<int>("runs");

  // Everything discovered before the first run counts in the first window
  // only.
  QTest::newRow("500 already discovered, no crawling")
      << Steps{{1, 500}} << Steps{{30, 500}, {60, 0}} << 65;

  // Growth during runs 30 and 31 (not compared) still lands in the second
  // window, measured from run 29.
  QTest::newRow("40 added between runs 29 and 59")
      << Steps{{1, 100}, {30, 120}, {31, 130}, {45, 140}} << Steps{{30, 100}, {60, 40}, {90, 0}}
      << 95;

  // A purge drops the base to 0; nothing negative is counted and growth
  // after it is.
  QTest::newRow("falling total") << Steps{{1, 100}, {11, 0}, {20, 30}} << Steps{{30, 130}, {60, 0}}
                                 << 62;

  // A failed count reads as 0 for one run; the next run adds the whole
  // total again.
  QTest::newRow("one failed count")
      << Steps{{1, 10}, {5, 0}, {6, 10}} << Steps{{30, 20}, {60, 0}} << 60;

  // With no change points the total equals the run number; the first window reports 29 at run 30,
  // and each later window reports 30.
  QTest::newRow("steady growth of one per run")
      << Steps{} << Steps{{30, 29}, {60, 30}, {90, 30}} << 90;
}

void test_trawlmere_statistics_gatherer::pagesPerMinute()
{
  QFETCH(Steps, totals);
  QFETCH(Steps, expected);
  QFETCH(int, runs);

  QList<quint64> total = expand(totals, runs);

  if (totals.isEmpty())
    for (int i = 0; i < runs; i++)
      total[i] = quint64(i + 1);

  const QList<quint64> ppm = expand(expected, runs);
  trawlmere_statistics_gatherer gatherer(1000);

  for (int run = 1; run <= runs; run++) {
    // Split the total between unvisited and visited to show that only the
    // sum matters.
    const quint64 unvisited = total.at(run - 1) / 3;
    // The clock advances two seconds per run from 1002, and the 2500 ms interval makes 30-run
    // windows, so expected values change only at runs 30, 60 and 90.
    const auto statistics =
        gatherer.record(1, unvisited, total.at(run - 1) - unvisited, 0, 1000 + run * 2, 2500);

    // Column 2 holds pages per minute; the message names the run that failed.
    QVERIFY2(statistics.value(2).toULongLong() == ppm.at(run - 1),
             qPrintable(QStringLiteral("run %1: got %2, expected %3")
                            .arg(run)
                            .arg(statistics.value(2).toULongLong())
                            .arg(ppm.at(run - 1))));
  }
}

void test_trawlmere_statistics_gatherer::uptime_data()
{
  QTest::addColumn<quint32>("start");
  QTest::addColumn<QList<quint32>>("nows");
  QTest::addColumn<QList<quint32>>("minutes");

  // Minutes are whole and truncated: 59 seconds give 0 and 3599 seconds give 59.
  QTest::newRow("counts whole minutes")
      << quint32(1000) << QList<quint32>{1000, 1059, 1060, 1000 + 3599, 1000 + 3600}
      << QList<quint32>{0, 0, 1, 59, 60};
  // A clock set back behind the first run shows 0 instead of a wrapped
  // difference, and counts again once it passes the start.
  QTest::newRow("clock set back") << quint32(1000000)
                                  << QList<quint32>{1000120, 999999, 0, 1000000, 1000180}
                                  << QList<quint32>{2, 0, 0, 0, 3};
  // From 0xFFFFFFC3, 0xFFFFFFFF is 60 seconds later and gives 1 minute; 5 lies numerically before
  // the start and gives 0 instead of a wrapped difference.
  QTest::newRow("start at the top of the range")
      << quint32(0xFFFFFFC3) << QList<quint32>{0xFFFFFFFF, 0xFFFFFFC2, 5}
      << QList<quint32>{1, 0, 0};
}

void test_trawlmere_statistics_gatherer::uptime()
{
  QFETCH(quint32, start);
  QFETCH(QList<quint32>, nows);
  QFETCH(QList<quint32>, minutes);

  // The constructor takes the time that uptime is measured from.
  trawlmere_statistics_gatherer gatherer(start);

  for (int i = 0; i < nows.size(); i++) {
    const auto statistics = gatherer.record(0, 0, 0, 0, nows.at(i), 2500);

    QCOMPARE(statistics.value(1).toUInt(), minutes.at(i));
  }
}

void test_trawlmere_statistics_gatherer::recordLayout()
{
  trawlmere_statistics_gatherer gatherer(500);
  // Arguments are the value shown in column 0, unvisited, visited, a value passed through to
  // column 3, the current time and the tick interval in ms.
  const auto first = gatherer.record(4711, 1, 2, 9, 500, 2500);

  // Column types are checked because they are part of the row: text first, then uint uptime, then
  // signed and unsigned 64-bit values.
  QCOMPARE(first.size(), 7);
  QCOMPARE(first.at(0).userType(), int(QMetaType::QString));
  QCOMPARE(first.at(0).toString(), QStringLiteral("4711"));
  QCOMPARE(first.at(1).userType(), int(QMetaType::UInt));
  // Uptime is 0 because the current time equals the start of 500.
  QCOMPARE(first.at(1).toUInt(), 0u);
  QCOMPARE(first.at(2).userType(), int(QMetaType::ULongLong));
  // The first record reports 0 pages per minute.
  QCOMPARE(first.at(2).toULongLong(), 0ull);
  QCOMPARE(first.at(3).userType(), int(QMetaType::LongLong));
  QCOMPARE(first.at(3).toLongLong(), 9ll);
  QCOMPARE(first.at(4).userType(), int(QMetaType::LongLong));
  // 1 unvisited of 3 gives 33.
  QCOMPARE(first.at(4).toLongLong(), 33ll);
  QCOMPARE(first.at(5).userType(), int(QMetaType::ULongLong));
  QCOMPARE(first.at(5).toULongLong(), 1ull);
  QCOMPARE(first.at(6).userType(), int(QMetaType::ULongLong));
  QCOMPARE(first.at(6).toULongLong(), 3ull);

  // No kernel registered, or a failed lookup.
  QCOMPARE(gatherer.record(0, 0, 0, 0, 560, 2500).at(0).toString(), QStringLiteral("0"));
}

// Runs without a GUI application, since the gatherer needs no widgets.
QTEST_GUILESS_MAIN(test_trawlmere_statistics_gatherer)
#include "test_trawlmere_statistics_gatherer.moc"
