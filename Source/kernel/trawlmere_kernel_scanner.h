#ifndef TRAWLMERE_KERNEL_SCANNER_H
#define TRAWLMERE_KERNEL_SCANNER_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// The steps of the page scan that work on the bytes alone, without storage:
// a plain byte scan for fixed strings, double-quoted attribute values only,
// no character entities decoded. Tag and attribute names are searched in a
// copy of the page with its ASCII letters lowercased, values are taken from
// the page itself.
class trawlmere_kernel_scanner
{
 public:
  struct page
  {
    QString description;
    QString title;
    QList<QUrl> links;
  };

  trawlmere_kernel_scanner() = delete;

  // The page with its ASCII letters lowercased byte for byte.
  static QByteArray lowered(const QByteArray &content);

  // The words of the meta description and keywords tags, in document order.
  static QStringList metaWords(const QByteArray &content, const QByteArray &lower);

  // The plain text of the page's HTML up to its first NUL byte.
  static QString plainText(const QByteArray &content);

  // The text split at every run of non-word characters; word characters are
  // letters, digits, marks and the underscore, per UTF-16 code unit.
  static QStringList splitWords(const QString &text);

  // Words in the given order, each followed by one blank; a word enters
  // unless a word that entered before it contains it.
  static QString description(const QStringList &words);

  // The description of the full-text branch: the words longest first
  // (equal lengths in no fixed order), then the rule above.
  static QString textDescription(const QStringList &words);

  // The text of the first title element, trimmed; empty without one.
  static QString title(const QByteArray &content, const QByteArray &lower);

  // The accepted links of the anchors: root- and protocol-relative links
  // resolve against pageUrl; http and https links are accepted, others only
  // when their text begins with the search URL's text.
  static QList<QUrl> links(const QByteArray &content, const QByteArray &lower, const QUrl &pageUrl,
                           const QUrl &searchUrl);

  // All of the above: the meta words in document order, or the full text.
  static page scan(const QByteArray &content, bool metaDataOnly, const QUrl &pageUrl,
                   const QUrl &searchUrl);
};

#endif
