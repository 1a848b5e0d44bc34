#ifndef TRAWLMERE_KERNEL_TEXT_H
#define TRAWLMERE_KERNEL_TEXT_H

#include <QByteArray>
#include <QString>

// Reads the text of an HTML page in one pass over its bytes, without building
// a document: tags, comments and declarations are dropped, the contents of
// script, style and title elements too, character references are decoded,
// and tags that break a line (blocks, cells, line breaks, images) leave a line
// break so that the words around them stay apart. It keeps no stack of open
// elements and loads nothing that the page names, so its time and memory stay
// linear in the page whatever the nesting or the tag soup.
class trawlmere_kernel_text
{
 public:
  trawlmere_kernel_text() = delete;

  // The text of the page's bytes, taken as UTF-8.
  static QString plainText(const QByteArray &html);
};

#endif
