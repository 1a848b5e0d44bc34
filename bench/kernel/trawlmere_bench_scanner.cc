// Page scanner throughput on a generated 1 MB page: the meta-data branch with
// the link scan, and the full-text branch split into the HTML reader's own
// time and the rest (word split, sort, description).
#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

#include "trawlmere_kernel_scanner.h"
#include "trawlmere_kernel_url.h"

namespace {

// A page of paragraphs with two links each. Words are drawn from a vocabulary
// of vocabularySize made-up words with Zipf frequencies (natural text); with
// a vocabulary of 0, every word is a fresh random syllable string (the worst
// case for the description: nearly every word is new).
QByteArray generatePage(int size, int vocabularySize)
{
  // The fixed seed makes both generated pages identical from one run to the next, so figures from
  // different runs describe the same input.
  QRandomGenerator random(1);
  static const char *const syllables[] = {"ka", "ro", "mi", "te",   "su",  "lan", "dor", "vi",
                                          "ne", "pa", "qu", "isth", "ber", "o",   "str", "ya"};
  // Each random word has 1 to 4 syllables, because the upper bound is exclusive, drawn from the 16
  // listed. For example, two parts "ka" and "ro" give "karo".
  const auto randomWord = [&random]() {
    QByteArray w;
    const int parts = random.bounded(1, 5);
    for (int i = 0; i < parts; ++i)
      w += syllables[random.bounded(16)];
    return w;
  };
  QVector<QByteArray> vocabulary;
  QVector<double> cumulative;
  double total = 0;

  // Word i gets weight 1/(i+1), and cumulative holds the running sums. For 3 words these are 1,
  // 1.5 and 1.833, and total ends at 1.833. Each vocabulary word joins two random words, so it has
  // 2 to 8 syllables.
  for (int i = 0; i < vocabularySize; ++i) {
    vocabulary.append(randomWord() + randomWord());
    total += 1.0 / (i + 1);
    cumulative.append(total);
  }

  const auto word = [&]() {
    if (vocabulary.isEmpty())
      return randomWord();
    // x is uniform in [0, total), and lower_bound picks the first running sum not below x. With
    // the 3 words above, x = 1.2 picks index 1, so word i is drawn with probability
    // (1/(i+1))/total. Since x < total, the index stays in range.
    const double x = random.generateDouble() * total;
    return vocabulary.at(
        int(std::lower_bound(cumulative.begin(), cumulative.end(), x) - cumulative.begin()));
  };
  QByteArray page =
      "<!DOCTYPE html>\n<html><head><title>A generated page for the scanner</title>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta name=\"description\" content=\"Fast cars, fast boats and slow trains\">\n"
      "<meta name=\"keywords\" content=\"cars, boats, trains, travel\">\n"
      "<style>p { margin: 0 }</style></head><body>\n";

  // Whole paragraphs are appended until size is reached, so the page ends a little longer than
  // size. Each paragraph has 60 words with a period after every 13th, a relative link, a link to
  // one of 50 hosts, and a bold word.
  while (page.size() < size) {
    page += "<p class=\"text\">";
    for (int i = 0; i < 60; ++i)
      page += word() + (i % 13 == 12 ? ". " : " ");
    page += "<a href=\"/section/" + QByteArray::number(random.bounded(100000)) + ".html\">" +
            word() + "</a> <a href=\"https://example" + QByteArray::number(random.bounded(50)) +
            ".org/p?id=" + QByteArray::number(random.bounded(1000)) + "\">" + word() + "</a> <b>" +
            word() + "</b></p>\n";
  }

  return page + "</body></html>\n";
}

// Median thread CPU milliseconds of `runs` calls (CPU time, so that other
// load on the machine disturbs the figures less).
double medianMs(int runs, const std::function<void()> &body)
{
  QVector<double> times;

  // CLOCK_THREAD_CPUTIME_ID counts only this thread's CPU time, and body runs on this thread. The
  // seconds and nanoseconds differences are combined, so a negative nanosecond part is absorbed.
  for (int i = 0; i < runs; ++i) {
    timespec start{};
    timespec end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    body();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    times.append((end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6);
  }

  // The run counts used are odd (21 and 9), so index size/2 is the true middle. With 9 runs it is
  // index 4.
  std::sort(times.begin(), times.end());
  return times.at(times.size() / 2);
}

}  // namespace

// Each timed call adds a size to sink, so its result is used.
void run(const QByteArray &page, const QString &label, QTextStream &out, int &sink)
{
  const double megabytes = page.size() / 1048576.0;
  const QUrl pageUrl(QStringLiteral("http://127.0.0.1:8080/index.html"));

  const double meta = medianMs(21, [&]() {
    sink += trawlmere_kernel_scanner::scan(page, true, pageUrl, pageUrl).links.size();
  });
  // Lowering happens once, outside the timing. The link-scan figure therefore leaves it out, while
  // the meta-data figure includes whatever scan does itself.
  const QByteArray lower = trawlmere_kernel_scanner::lowered(page);
  const double links = medianMs(
      21, [&]() { sink += trawlmere_kernel_scanner::links(page, lower, pageUrl, pageUrl).size(); });
  const double reader =
      medianMs(9, [&]() { sink += trawlmere_kernel_scanner::plainText(page).size(); });
  const QString text = trawlmere_kernel_scanner::plainText(page);
  QStringList words;
  // words from the last timed split feed the description timing and the word count printed below.
  const double split = medianMs(9, [&]() { words = trawlmere_kernel_scanner::splitWords(text); });
  QString description;
  const double building =
      medianMs(9, [&]() { description = trawlmere_kernel_scanner::textDescription(words); });
  const double fullText = medianMs(9, [&]() {
    sink += trawlmere_kernel_scanner::scan(page, false, pageUrl, pageUrl).links.size();
  });

  out << label << ": " << page.size() << " bytes, "
      << "page: " << trawlmere_kernel_scanner::links(page, lower, pageUrl, pageUrl).size()
      << " links, " << words.size() << " words, description " << description.size()
      << " characters\n";
  // Throughput is MiB divided by ms, times 1000. For example, 1 MiB in 2 ms prints 500 MB/s.
  out << QStringLiteral("meta-data branch with link scan: %1 ms, %2 MB/s\n")
             .arg(meta, 0, 'f', 2)
             .arg(megabytes / meta * 1000.0, 0, 'f', 0);
  out << QStringLiteral("  of which the link scan: %1 ms, %2 MB/s\n")
             .arg(links, 0, 'f', 2)
             .arg(megabytes / links * 1000.0, 0, 'f', 0);
  out << QStringLiteral("full-text branch: %1 ms, %2 MB/s\n")
             .arg(fullText, 0, 'f', 2)
             .arg(megabytes / fullText * 1000.0, 0, 'f', 0);
  out << QStringLiteral("  HTML reader (setHtml + toPlainText): %1 ms\n").arg(reader, 0, 'f', 2);
  // The ratio divides the description's time by the reader's. For example, 3 ms against 60 ms
  // prints 0.050.
  out << QStringLiteral(
             "  word split: %1 ms, description (repeats, sort, rule): %2 ms = %3 of "
             "the reader\n")
             .arg(split, 0, 'f', 2)
             .arg(building, 0, 'f', 2)
             .arg(building / reader, 0, 'f', 3);
  out << QStringLiteral("  rest (full-text branch less the reader): %1 ms\n")
             .arg(fullText - reader, 0, 'f', 2);
  out.flush();
}

int main(int argc, char **argv)
{
  // The platform is set before QApplication is constructed so the benchmark runs without a
  // display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QTextStream out(stdout);
  int sink = 0;

  // 1 << 20 asks for a page of at least 1,048,576 bytes.
  run(generatePage(1 << 20, 5000), QStringLiteral("natural text (Zipf, 5000 words)"), out, sink);
  run(generatePage(1 << 20, 0), QStringLiteral("word salad (nearly every word new)"), out, sink);
  // The exit status depends on sink so the accumulated sizes count as used. It is 0 unless sink
  // ends at -1.
  return sink == -1;
}
