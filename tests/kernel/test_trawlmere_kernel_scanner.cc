/*
 * Tests the page scanner, which turns page bytes, a meta-data-only flag, the page URL and the
 * search URL into a description, a title and a list of accepted links. Table rows each pin one
 * parsing rule of scan. Timed cases check that deeply nested markup and words with equal string
 * hashes cost no more than ordinary input. Seeded random cases compare description,
 * textDescription and splitWords against direct reference rules: a word-by-word substring check
 * and a split on the regular expression \W+.
 */
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegExp>
#include <QtTest>

#include <algorithm>

#include "trawlmere_kernel_scanner.h"
#include "trawlmere_kernel_url.h"

// Bytes of a literal, embedded NUL bytes included.
template <int N>
QByteArray bytes(const char (&literal)[N])
{
  // N counts the terminating NUL of the literal, so N - 1 keeps every byte but that one;
  // bytes("a\0b") has N = 4 and yields 3 bytes.
  return QByteArray(literal, N - 1);
}

// The page scan: descriptions of both branches, titles and the link scan with
// its acceptance rule, on small pages that each show one rule.
class test_trawlmere_kernel_scanner : public QObject
{
  Q_OBJECT

 private:
  // The description rule written out directly: each word is searched in the
  // description built so far.
  static QString directDescription(QStringList words)
  {
    // The reference is quadratic by design, since each word is searched in the whole string built
    // so far.
    QString description;

    while (!words.isEmpty()) {
      const QString word = words.takeFirst();

      // The containment test works on substrings and is case-sensitive. {"cars", "car"} gives
      // "cars ", because "car" lies inside "cars ". {"car", "cars"} gives "car cars ".
      if (!description.contains(word))
        description += word + QLatin1Char(' ');
    }

    return description;
  }

  // Words over a small alphabet, so that they often contain each other, with
  // a letter outside the BMP (two code units) and a combining mark.
  static QStringList randomWords(QRandomGenerator &random, int maxCount, const QString &letters,
                                 int maxLength)
  {
    // at() below picks single UTF-16 code units, so half of U+1D400 can be drawn alone and words
    // may hold lone surrogates, as well as a bare combining mark.
    const QString alphabet =
        letters + QChar(0x00e9) + QChar(0x0301) + QString::fromUcs4(U"\U0001D400");
    QStringList words;
    // bounded's upper bound is exclusive, so count runs from 0 to maxCount - 1, and an empty list
    // is among the cases.
    const int count = random.bounded(0, maxCount);

    for (int i = 0; i < count; ++i) {
      QString word;
      // Lengths run from 1 to maxLength, so no word is empty.
      const int length = random.bounded(1, maxLength + 1);

      for (int j = 0; j < length; ++j) {
        const int k = random.bounded(alphabet.size());

        word += alphabet.at(k);
      }

      words.append(word);
    }

    return words;
  }

 private slots:
  // metaDataOnly true selects the meta-data branch, which takes meta description and keywords in
  // document order. False selects the full-text branch, which orders words longest first. The page
  // and search URLs are fixed in scan().
  void scan_data()
  {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("metaDataOnly");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("links");

    const QStringList none;

    // The comma splits words. "fast" still enters after "Fast cars " because the containment test
    // is case-sensitive.
    QTest::newRow("meta description, case kept")
        << QByteArray("<meta name=\"description\" content=\"Fast cars, fast boats\">") << true
        << "Fast cars fast boats "
        << "" << none;
    QTest::newRow("meta: a word inside an earlier one is dropped")
        << QByteArray("<meta name=\"keywords\" content=\"cars car\">") << true << "cars "
        << "" << none;
    QTest::newRow("meta: a longer word after a shorter one enters")
        << QByteArray("<meta name=\"keywords\" content=\"car cars\">") << true << "car cars "
        << "" << none;
    QTest::newRow("meta: description then keywords, document order")
        << QByteArray(
               "<META NAME=\"Description\" CONTENT=\"zebra lion\">"
               "<meta name=\"robots\" content=\"noindex\">"
               "<meta name=\"keywords\" content=\"ant\">")
        << true << "zebra lion ant "
        << "" << none;
    QTest::newRow("meta: blanks around the equals sign of name")
        << QByteArray("<meta name = \"description\" content = \"spaced\" >") << true << "spaced "
        << "" << none;
    QTest::newRow("meta: single-quoted and unquoted content give nothing")
        << QByteArray(
               "<meta name=\"description\" content='single'>"
               "<meta name=\"keywords\" content=bare>")
        << true << ""
        << "" << none;
    QTest::newRow("meta: a tag without > ends the scan")
        << QByteArray(
               "<meta name=\"keywords\" content=\"first\"><meta name=\"keywords\" "
               "content=\"lost\"")
        << true << "first "
        << "" << none;
    QTest::newRow("meta: no description or keywords")
        << QByteArray("<html><body>plenty of text</body></html>") << true << ""
        << "" << none;
    // The & and ; of the unexpanded entity split words, and the NUL ends the value before "two".
    QTest::newRow("meta: entities stay, NUL ends the value")
        << bytes("<meta name=\"keywords\" content=\"tom&amp;jerry one\0two\">") << true
        << "tom amp jerry one "
        << "" << none;
    QTest::newRow("meta: invalid UTF-8 splits words")
        << QByteArray("<meta name=\"keywords\" content=\"caf\xc3 bar\">") << true << "caf bar "
        << "" << none;
    // The words sorted longest first are ccc, bb, bb, a. The second bb is already contained, so
    // three words enter.
    QTest::newRow("full text: longest first, contained words dropped")
        << QByteArray("<p>a bb ccc bb</p>") << false << "ccc bb a "
        << "" << none;
    QTest::newRow("full text: title, script and style are not text")
        << QByteArray(
               "<html><head><title>heading</title><style>p{}</style>"
               "<script>var x;</script></head><body>word</body></html>")
        << false << "word "
        << "heading" << none;
    QTest::newRow("full text: entities decoded, text ends at NUL")
        << bytes("<p>fish&amp;chipses three\0hidden</p>") << false << "chipses three fish "
        << "" << none;
    // Block and cell boundaries separate words, while "ee<b>eee</b>" joins into the single word
    // eeeee, which is the longest and so comes first.
    QTest::newRow("full text: blocks and cells part words, inline elements join them")
        << QByteArray("<p>a</p><p>bb</p><td>ccc</td><td>dddd</td>ee<b>eee</b>") << false
        << "eeeee dddd ccc bb a "
        << "" << none;
    QTest::newRow("full text: comments, declarations and processing instructions")
        << QByteArray("<!DOCTYPE html><!-- hidden --><?xml hidden?>shown<!-- unclosed hidden")
        << false << "shown "
        << "" << none;
    QTest::newRow("full text: an unclosed attribute quote takes the rest")
        << QByteArray("<p>seen<div class=\"x>lost</div>") << false << "seen "
        << "" << none;
    QTest::newRow("full text: a quote that opens no value")
        << QByteArray("<p a\"b>visible</p><p c=d'e>too</p>") << false << "visible too "
        << "" << none;
    QTest::newRow("full text: script runs to its own end tag, any case")
        << QByteArray("<script>if (a<b) x=\"</p>\";</scriptx></SCRIPT >after") << false << "after "
        << "" << none;
    QTest::newRow("full text: character references")
        << QByteArray("caf&eacute;s &#x41;&#66; &unknown; &amp &#1114112;x") << false
        << QStringLiteral("unknown caf\u00e9s amp AB x ") << "" << none;
    // A < followed by a digit or a blank opens no tag, but it still separates words.
    QTest::newRow("full text: a < that starts no tag is text")
        << QByteArray("xx<3 yyy< /pppp>") << false << "pppp yyy xx 3 "
        << "" << none;
    QTest::newRow("title in capitals with blanks")
        << QByteArray("<TITLE>  Hello \t</TITLE>") << true << ""
        << "Hello" << none;
    QTest::newRow("title: entities stay, NUL ends it")
        << bytes("<title>Tom &amp; Jerry\0more</title>") << true << ""
        << "Tom &amp; Jerry" << none;
    // A title that closes before it opens, or never closes, gives an empty title.
    QTest::newRow("title: closing tag before opening tag")
        << QByteArray("</title><title>late") << true << ""
        << "" << none;
    QTest::newRow("title: invalid UTF-8 becomes a replacement character")
        << QByteArray("<title>a\xffz</title>") << true << "" << QStringLiteral("a\ufffdz") << none;
    QTest::newRow("links: absolute http and https, any host")
        << QByteArray(
               "<a href=\"http://example.com/x\">x</a>"
               "<a class=\"k\" href=\"https://other.example/y?q=1\">y</a>")
        << true << ""
        << "" << QStringList{"http://example.com/x", "https://other.example/y?q=1"};
    QTest::newRow("links: capitals are accepted and lowercased")
        << QByteArray("<A HREF=\"HTTP://EXAMPLE.COM/Path\">x</A>") << true << ""
        << "" << QStringList{"http://example.com/Path"};
    // "/root" keeps the page's scheme, host and port 8443. "//cdn.example/lib" takes only the
    // scheme from the page URL.
    QTest::newRow("links: root- and protocol-relative resolve against the page URL")
        << QByteArray("<a href=\"/root\">r</a><a href=\"//cdn.example/lib\">l</a>") << true << ""
        << "" << QStringList{"https://page.example:8443/root", "https://cdn.example/lib"};
    QTest::newRow("links: quoting, relative paths, mailto and fragments give nothing")
        << QByteArray(
               "<a href='/single'>1</a><a href=/bare>2</a><a href=\"page.html\">3</a>"
               "<a href=\"../up\">4</a><a href=\"mailto:x@example.com\">5</a>"
               "<a href=\"#top\">6</a><a name=\"anchor\">7</a>")
        << true << ""
        << "" << none;
    QTest::newRow("links: another scheme under the search URL")
        << QByteArray(
               "<a href=\"ftp://search.example/pub/file\">f</a>"
               "<a href=\"ftp://search.example/elsewhere\">g</a>")
        << true << ""
        << "" << QStringList{"ftp://search.example/pub/file"};
    // The unclosed second anchor stops the link scan, so the third link is never reached.
    QTest::newRow("links: an anchor without </a> ends the scan")
        << QByteArray(
               "<a href=\"http://a.example/\">a</a><a href=\"http://b.example/\">b"
               "<p><a href=\"http://c.example/\">c")
        << true << ""
        << "" << QStringList{"http://a.example/"};
    QTest::newRow("links: an anchor inside an anchor is not seen on its own")
        << QByteArray(
               "<a href=\"http://a.example/\"><a href=\"http://b.example/\">b</a>"
               "<abbr>x</abbr><a href=\"http://c.example/\">c</a>")
        << true << ""
        << "" << QStringList{"http://a.example/", "http://c.example/"};
    // Unlike the description and the title, the link scan does not stop at a NUL.
    QTest::newRow("links: bytes after a NUL are scanned")
        << bytes("x\0<a href=\"http://a.example/\">a</a>") << true << ""
        << "" << QStringList{"http://a.example/"};
  }

  void scan()
  {
    QFETCH(QByteArray, content);
    QFETCH(bool, metaDataOnly);
    QFETCH(QString, description);
    QFETCH(QString, title);
    QFETCH(QStringList, links);

    const trawlmere_kernel_scanner::page page = trawlmere_kernel_scanner::scan(
        content, metaDataOnly, QUrl(QStringLiteral("https://page.example:8443/dir/page")),
        QUrl(QStringLiteral("ftp://search.example/pub/")));
    QStringList found;

    // Links are compared in their encoded form, in the order scan returned them.
    for (const QUrl &url : page.links)
      found.append(QString::fromUtf8(url.toEncoded()));

    QCOMPARE(page.description, description);
    QCOMPARE(page.title, title);
    QCOMPARE(found, links);
  }

  // Nesting, stray end tags and tag soup that cost a document builder time
  // quadratic in the depth; the reader's time stays linear.
  void fullTextOfHostileMarkup_data()
  {
    QTest::addColumn<QByteArray>("content");

    // Each row ends in the single word "deep", so the expected description is the same for all
    // rows.
    QTest::newRow("20,000 nested blocks") << QByteArray("<div>").repeated(20000) + "deep";
    QTest::newRow("5,000 nested tables") << QByteArray("<table><tr><td>").repeated(5000) + "deep";
    QTest::newRow("20,000 nested spans, then stray end tags")
        << QByteArray("<span>").repeated(20000) + "deep" + QByteArray("</i>").repeated(20000);
    QTest::newRow("unclosed formatting and paragraphs")
        << QByteArray("<b><i><u><p>").repeated(10000) + "deep" + QByteArray("</p>").repeated(10000);
  }

  void fullTextOfHostileMarkup()
  {
    QFETCH(QByteArray, content);
    QElapsedTimer timer;

    timer.start();
    const trawlmere_kernel_scanner::page page =
        trawlmere_kernel_scanner::scan(content, false, QUrl(QStringLiteral("http://a.example/")),
                                       QUrl(QStringLiteral("http://a.example/")));

    QCOMPARE(page.description, QStringLiteral("deep "));
    // The message shows the elapsed milliseconds when the one-second bound is exceeded.
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
  }

  void collidingWordsCostNoMoreThanOthers()
  {
    // "Aa" and "BB" share their 31-multiplier string hash, so all 8,192
    // words of 13 such pairs do. The control pairs "Ab" with "BB" instead:
    // as many words of the same shape whose hashes differ.
    QStringList colliding;
    QStringList control;

    // 1 << 13 gives 8,192 words, each 13 pairs or 26 code units long; bit b of n picks the pair at
    // position b.
    for (int n = 0; n < 1 << 13; ++n) {
      QString word;
      QString other;

      for (int bit = 0; bit < 13; ++bit) {
        word += n >> bit & 1 ? QStringLiteral("Aa") : QStringLiteral("BB");
        other += n >> bit & 1 ? QStringLiteral("Ab") : QStringLiteral("BB");
      }

      colliding.append(word);
      control.append(other);
    }

    // Once before timing, so that neither run pays for first use.
    trawlmere_kernel_scanner::textDescription(control.mid(0, 100));
    QElapsedTimer timer;
    timer.start();
    // All words are distinct and of equal length, so none contains another. Each word therefore
    // enters with exactly one trailing space, and the space count equals the word count.
    QCOMPARE(trawlmere_kernel_scanner::textDescription(control).count(QLatin1Char(' ')),
             control.size());
    // restart() returns the control run's time and starts timing the colliding run.
    const qint64 controlMs = timer.restart();
    QCOMPARE(trawlmere_kernel_scanner::textDescription(colliding).count(QLatin1Char(' ')),
             colliding.size());
    const qint64 collidingMs = timer.elapsed();

    // The slack of 30 ms keeps very short control runs from failing on timing noise.
    QVERIFY2(collidingMs <= 3 * controlMs + 30,
             qPrintable(QStringLiteral("%1 ms against %2 ms").arg(collidingMs).arg(controlMs)));
  }

  void descriptionMatchesDirectRule()
  {
    // A fixed seed makes every failing case reproducible.
    QRandomGenerator random(20170228);

    for (int i = 0; i < 400; ++i) {
      // Now and then a long list of mostly distinct words.
      QStringList words = i % 40 == 0
                              ? randomWords(random, 3000, QStringLiteral("abcdefghijklmnop"), 12)
                              : randomWords(random, 60, QStringLiteral("abcab"), 8);

      // Document order, as in the meta-data branch.
      QCOMPARE(trawlmere_kernel_scanner::description(words), directDescription(words));
      // The full-text branch: the rule on the words longest first. The order
      // of equal-length words is not fixed, so compare the words entered.
      QStringList found = trawlmere_kernel_scanner::textDescription(words).split(
          QLatin1Char(' '), Qt::SkipEmptyParts);
      // After sorting longest first, the words go through both rules again, which checks
      // description on this order as well.
      std::sort(words.begin(), words.end(), lengthGreaterThan);
      QCOMPARE(trawlmere_kernel_scanner::description(words), directDescription(words));
      QStringList expected = directDescription(words).split(QLatin1Char(' '), Qt::SkipEmptyParts);
      // textDescription must put its words in non-increasing length order. Words of equal length
      // may come in any order, so both lists are sorted before they are compared as sets.
      QVERIFY(std::is_sorted(found.begin(), found.end(), lengthGreaterThan));
      found.sort();
      expected.sort();
      QCOMPARE(found, expected);
    }
  }

  void splitMatchesNonWordExpression()
  {
    QRandomGenerator random(4464);
    // The pool mixes ASCII letters, the digit 9, the underscore, punctuation, blanks, a combining
    // mark, a non-ASCII digit, a no-break space and symbols. at() below draws single code units,
    // so the two characters outside the BMP can appear as lone surrogates.
    const QString pool = QStringLiteral("ab_9 ,.-\t\n") + QChar(0x00e9) + QChar(0x0301) +
                         QChar(0x0663) + QChar(0x00a0) + QChar(0xfffc) + QChar(0x2163) +
                         QString::fromUcs4(U"\U0001D400\U0001F600");

    for (int i = 0; i < 300; ++i) {
      QString text;
      // Lengths run from 0 to 39, so the empty text is among the cases.
      const int length = random.bounded(0, 40);

      for (int j = 0; j < length; ++j)
        text += pool.at(random.bounded(pool.size()));

      // SkipEmptyParts drops the empty piece that a leading or trailing run of non-word characters
      // leaves, so splitWords must drop it too.
      QCOMPARE(trawlmere_kernel_scanner::splitWords(text),
               text.split(QRegExp(QStringLiteral("\\W+")), Qt::SkipEmptyParts));
    }
  }
};

// QTEST_MAIN supplies main(), which runs every private slot of the class in turn, each _data slot
// before its test.
QTEST_MAIN(test_trawlmere_kernel_scanner)
#include "test_trawlmere_kernel_scanner.moc"
