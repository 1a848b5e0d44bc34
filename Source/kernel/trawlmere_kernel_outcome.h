#ifndef TRAWLMERE_KERNEL_OUTCOME_H
#define TRAWLMERE_KERNEL_OUTCOME_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include "trawlmere_common.h"

// What one fetched URL produced, stored piece by piece in the order given:
// broken records, the page, the page's links, and last the mark that the URL
// was fetched. A piece that could not be stored for lack of space, or because
// another connection held its file, is kept, with every piece after it, to be
// stored later instead of fetching the URL again; so the URL is marked only
// once everything before the mark is stored.
class trawlmere_kernel_outcome
{
 public:
  void addBrokenRecord(const QString &error, const QUrl &url, const QUrl &parentUrl);
  void addPage(const QByteArray &content, const QString &description, const QString &title,
               const QUrl &url, const QList<QUrl> &links);
  void addMark(const QUrl &url);

  // Stores the pieces in order and forgets each one stored; stops at the first
  // that is not done, and stores nothing while a file is held. Returns
  // whether nothing is left.
  bool store();
  bool isEmpty() const { return m_pieces.isEmpty(); }
  // Room that storing what is left takes, estimated. The pieces are stored
  // one after the other, so their journals are not needed at once.
  trawlmere_common::room roomNeeded() const;

 private:
  enum class kind { broken_record, page, links, mark };

  struct piece
  {
    kind what;
    QUrl url;
    QUrl parentUrl;      // of a broken record
    QString text;        // the error text, or the page's description
    QString title;       // of the page
    QByteArray content;  // of the page
    QList<QUrl> links;   // of the page
  };

  QList<piece> m_pieces;

  static bool store(const piece &p);
};

#endif
