#include "trawlmere_kernel_scanner.h"

#include <QSet>
#include <QTextDocument>

#include <algorithm>
#include <cstring>
#include <vector>

#include "trawlmere_common.h"
#include "trawlmere_kernel_url.h"

namespace {

// Answers "is this text a substring of one of the words added so far" in time
// proportional to the text's length: a suffix automaton over all added words
// (each word a string of its own), transitions per UTF-16 code unit. The
// transitions live in one open-addressing hash table keyed by state and code
// unit; each state also lists its code units, for copying when it is cloned.
class substring_index
{
 public:
  substring_index() : m_keys(1 << 12, EMPTY), m_targets(1 << 12)
  {
    m_states.push_back(state{0, -1, -1});
  }

  bool contains(const QString &text) const
  {
    int s = 0;

    for (const QChar c : text) {
      s = next(s, c.unicode());

      if (s < 0)
        return false;
    }

    return true;
  }

  void add(const QString &word)
  {
    int last = 0;

    for (const QChar c : word)
      last = extend(last, c.unicode());
  }

 private:
  static constexpr quint64 EMPTY = ~quint64(0);

  struct state
  {
    int length;
    int link;
    int units;  // first entry of this state's list of code units, or -1
  };

  struct unit
  {
    char16_t c;
    int next;
  };

  std::vector<quint64> m_keys;
  std::vector<int> m_targets;
  size_t m_used = 0;
  std::vector<state> m_states;
  std::vector<unit> m_units;

  static quint64 key(int s, char16_t c) { return quint64(s) << 16 | c; }

  size_t slot(quint64 k) const
  {
    const size_t mask = m_keys.size() - 1;
    size_t i = static_cast<size_t>((k * 0x9E3779B97F4A7C15ull) >> 20) & mask;

    while (m_keys[i] != EMPTY && m_keys[i] != k)
      i = (i + 1) & mask;

    return i;
  }

  int next(int s, char16_t c) const
  {
    const size_t i = slot(key(s, c));

    return m_keys[i] == EMPTY ? -1 : m_targets[i];
  }

  void grow()
  {
    std::vector<quint64> keys(m_keys.size() * 2, EMPTY);
    std::vector<int> targets(m_keys.size() * 2);

    keys.swap(m_keys);
    targets.swap(m_targets);

    for (size_t j = 0; j < keys.size(); ++j) {
      if (keys[j] != EMPTY) {
        const size_t i = slot(keys[j]);

        m_keys[i] = keys[j];
        m_targets[i] = targets[j];
      }
    }
  }

  void setNext(int s, char16_t c, int target)
  {
    const quint64 k = key(s, c);
    size_t i = slot(k);

    if (m_keys[i] == EMPTY) {
      if (2 * (m_used + 1) > m_keys.size()) {
        grow();
        i = slot(k);
      }

      m_keys[i] = k;
      ++m_used;
      m_units.push_back(unit{c, m_states[s].units});
      m_states[s].units = static_cast<int>(m_units.size()) - 1;
    }

    m_targets[i] = target;
  }

  int clone(int p, int q, char16_t c)
  {
    const int copy = static_cast<int>(m_states.size());

    m_states.push_back(state{m_states[p].length + 1, m_states[q].link, -1});

    for (int u = m_states[q].units; u >= 0; u = m_units[u].next)
      setNext(copy, m_units[u].c, next(q, m_units[u].c));

    while (p >= 0 && next(p, c) == q) {
      setNext(p, c, copy);
      p = m_states[p].link;
    }

    m_states[q].link = copy;
    return copy;
  }

  int extend(int last, char16_t c)
  {
    const int existing = next(last, c);

    if (existing >= 0) {
      // The text so far plus c is already known as a substring.
      if (m_states[existing].length == m_states[last].length + 1)
        return existing;

      return clone(last, existing, c);
    }

    const int current = static_cast<int>(m_states.size());

    m_states.push_back(state{m_states[last].length + 1, 0, -1});

    int p = last;

    while (p >= 0 && next(p, c) < 0) {
      setNext(p, c, current);
      p = m_states[p].link;
    }

    if (p >= 0) {
      const int q = next(p, c);

      if (m_states[p].length + 1 == m_states[q].length)
        m_states[current].link = q;
      else
        m_states[current].link = clone(p, q, c);
    }

    return current;
  }
};

// Position of needle in haystack from `from` up to (not including) `end`,
// or -1.
int find(const QByteArray &haystack, const char *needle, int from, int end = -1)
{
  const int needleLength = static_cast<int>(std::strlen(needle));
  const char *data = haystack.constData();

  if (end < 0 || end > haystack.size())
    end = haystack.size();

  while (from >= 0 && from + needleLength <= end) {
    const void *hit = std::memchr(data + from, needle[0], end - needleLength + 1 - from);

    if (!hit)
      return -1;

    const int at = static_cast<int>(static_cast<const char *>(hit) - data);

    if (std::memcmp(data + at + 1, needle + 1, needleLength - 1) == 0)
      return at;

    from = at + 1;
  }

  return -1;
}

int findChar(const QByteArray &haystack, char c, int from, int end)
{
  if (from < 0 || from >= end)
    return -1;

  const void *hit = std::memchr(haystack.constData() + from, c, end - from);

  return hit ? static_cast<int>(static_cast<const char *>(hit) - haystack.constData()) : -1;
}

// UTF-8 text of the bytes up to their first NUL byte.
QString textUpToNul(const char *data, int size)
{
  const void *nul = std::memchr(data, '\0', size);

  if (nul)
    size = static_cast<int>(static_cast<const char *>(nul) - data);

  return QString::fromUtf8(data, size);
}

}  // namespace

bool lengthGreaterThan(const QString &a, const QString &b)
{
  return a.length() > b.length();
}

QByteArray trawlmere_kernel_scanner::lowered(const QByteArray &content)
{
  QByteArray lower(content.size(), Qt::Uninitialized);
  const char *from = content.constData();
  char *to = lower.data();

  for (int i = 0; i < content.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(from[i]);

    to[i] = static_cast<char>(static_cast<unsigned>(c - 'A') < 26u ? c | 0x20 : c);
  }

  return lower;
}

QStringList trawlmere_kernel_scanner::metaWords(const QByteArray &content, const QByteArray &lower)
{
  QString text;
  int pos = find(lower, "<meta", 0);

  while (pos >= 0) {
    const int close = findChar(lower, '>', pos, lower.size());

    if (close < 0)
      break;

    // The tag, lowercased, with and without its blanks.
    const QByteArray tag = QByteArray::fromRawData(lower.constData() + pos, close + 1 - pos);
    QByteArray compact(tag);

    compact.replace(' ', QByteArray());

    if (compact.contains("name=\"description\"") || compact.contains("name=\"keywords\"")) {
      const int attribute = find(tag, "content", 0);
      const int open = attribute < 0 ? -1 : findChar(tag, '"', attribute, tag.size());
      const int end = open < 0 ? -1 : findChar(tag, '"', open + 1, tag.size());

      if (end >= 0) {
        text += textUpToNul(content.constData() + pos + open + 1, end - open - 1);
        text += QLatin1Char(' ');
      }
    }

    pos = find(lower, "<meta", close);
  }

  return splitWords(text);
}

QString trawlmere_kernel_scanner::plainText(const QByteArray &content)
{
  QTextDocument document;

  document.setHtml(textUpToNul(content.constData(), content.size()));
  return document.toPlainText();
}

QStringList trawlmere_kernel_scanner::splitWords(const QString &text)
{
  QStringList words;
  const QChar *data = text.constData();
  const int size = text.size();
  int start = -1;

  for (int i = 0; i <= size; ++i) {
    const bool word =
        i < size && (data[i].isLetterOrNumber() || data[i].isMark() || data[i] == QLatin1Char('_'));

    if (word && start < 0) {
      start = i;
    } else if (!word && start >= 0) {
      words.append(text.mid(start, i - start));
      start = -1;
    }
  }

  return words;
}

QString trawlmere_kernel_scanner::description(const QStringList &words)
{
  // Words hold no blanks, so a word occurs in the description built so far
  // exactly when it is a substring of a word that entered before it.
  QString description;
  substring_index entered;

  for (const QString &word : words) {
    if (entered.contains(word))
      continue;

    description += word;
    description += QLatin1Char(' ');
    entered.add(word);
  }

  return description;
}

QString trawlmere_kernel_scanner::textDescription(const QStringList &words)
{
  // A repeated word never enters (it, or a longer word containing it, is in
  // already), and most words of a page are repeats: drop them in document
  // order, where the words lie in memory in order, and sort only the rest.
  // Which words enter does not depend on the order of equal-length words.
  QStringList distinct;
  QSet<QString> seen;

  seen.reserve(words.size() / 4);

  for (const QString &word : words) {
    if (!seen.contains(word)) {
      seen.insert(word);
      distinct.append(word);
    }
  }

  std::sort(distinct.begin(), distinct.end(), lengthGreaterThan);
  return description(distinct);
}

QString trawlmere_kernel_scanner::title(const QByteArray &content, const QByteArray &lower)
{
  const int start = find(lower, "<title>", 0);
  const int end = find(lower, "</title>", 0);

  if (start < 0 || end < start + 7)
    return QString();

  const QByteArray title = content.mid(start + 7, end - start - 7).trimmed();

  return textUpToNul(title.constData(), title.size());
}

QList<QUrl> trawlmere_kernel_scanner::links(const QByteArray &content, const QByteArray &lower,
                                            const QUrl &pageUrl, const QUrl &searchUrl)
{
  QList<QUrl> accepted;
  const QString searchText = searchUrl.toString();
  int pos = find(lower, "<a", 0);

  while (pos >= 0) {
    const int close = find(lower, "</a>", pos);

    if (close < 0)
      break;

    const int end = close + 4;
    const int anchor = pos;

    // An "<a" inside this anchor is not visited on its own.
    pos = find(lower, "<a", close);

    const int href = find(lower, "href", anchor, end);
    const int open = href < 0 ? -1 : findChar(lower, '"', href, end);
    const int quote = open < 0 ? -1 : findChar(lower, '"', open + 1, end);

    if (quote < 0)
      continue;

    const QByteArray link = content.mid(open + 1, quote - open - 1);
    QUrl url = QUrl::fromEncoded(link, QUrl::TolerantMode);

    if (link.startsWith('/'))
      url = pageUrl.resolved(url);

    const QString scheme = url.scheme();

    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
        url.toString().startsWith(searchText))
      accepted.append(url);
  }

  return accepted;
}

trawlmere_kernel_scanner::page trawlmere_kernel_scanner::scan(const QByteArray &content,
                                                              bool metaDataOnly,
                                                              const QUrl &pageUrl,
                                                              const QUrl &searchUrl)
{
  page result;
  const QByteArray lower = lowered(content);

  if (metaDataOnly)
    result.description = description(metaWords(content, lower));
  else
    result.description = textDescription(splitWords(plainText(content)));

  result.title = title(content, lower);
  result.links = links(content, lower, pageUrl, searchUrl);
  return result;
}

void trawlmere_kernel_url::parseContent(void)
{
  const trawlmere_kernel_scanner::page page = trawlmere_kernel_scanner::scan(
      m_content, trawlmere_common::isMetaDataOnly(m_searchUrl), m_pageUrl, m_searchUrl);

  trawlmere_common::saveParsedUrl(m_content, page.description, page.title, m_url);

  for (const QUrl &link : page.links)
    trawlmere_common::saveVisitedUrl(link, false);

  m_content.clear();
}
