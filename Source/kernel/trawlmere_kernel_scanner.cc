#include "trawlmere_kernel_scanner.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cstring>
#include <vector>

#include "trawlmere_common.h"
#include "trawlmere_kernel_text.h"
#include "trawlmere_kernel_url.h"

namespace {

// Keys drawn once per process for the hash tables below: a page cannot be
// made to collide in them without knowing the keys, so their work stays
// near-linear whatever the words.
struct hash_keys
{
  quint64 base;        // of the word hash, in [2, 2^61 - 2]
  quint64 multiplier;  // of the transition hash, odd
};

const hash_keys &keys()
{
  static const hash_keys drawn = []() {
    QRandomGenerator *random = QRandomGenerator::system();

    return hash_keys{2 + random->generate64() % ((quint64(1) << 61) - 4), random->generate64() | 1};
  }();

  return drawn;
}

// A word's hash: the polynomial of its code units at the key, modulo the
// prime 2^61 - 1, so that two different words collide only by chance.
quint64 wordHash(const QString &word)
{
  constexpr quint64 prime = (quint64(1) << 61) - 1;
  const quint64 base = keys().base;
  quint64 hash = 0;

  for (const QChar c : word) {
    const unsigned __int128 product = static_cast<unsigned __int128>(hash) * base;

    hash = static_cast<quint64>(product & prime) + static_cast<quint64>(product >> 61);
    hash = (hash >= prime ? hash - prime : hash) + c.unicode() + 1;
    hash = hash >= prime ? hash - prime : hash;
  }

  return hash;
}

// Answers "is this text a substring of one of the words added so far" in time
// proportional to the text's length: a suffix automaton over all added words
// (each word a string of its own), transitions per UTF-16 code unit. The
// root's transitions are a direct table; all others live in one
// open-addressing hash table keyed by state and code unit, and each state
// lists its code units for copying when it is cloned. Entries carry the
// generation of the index, so clear() forgets them all without touching the
// tables, which one index per thread keeps from page to page.
class substring_index
{
 public:
  substring_index() : m_root(65536, root_entry{0, 0}), m_slots(1 << 12, slot{0, 0, 0, 0}) {}

  void clear()
  {
    if (++m_generation == 0) {
      // Wrapped: stamps of the old generations would look current.
      std::fill(m_root.begin(), m_root.end(), root_entry{0, 0});
      std::fill(m_slots.begin(), m_slots.end(), slot{0, 0, 0, 0});
      m_generation = 1;
    }

    m_used = 0;
    m_states.clear();
    m_units.clear();
    m_states.push_back(state{0, -1, -1, 0, -1});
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
  struct root_entry
  {
    int target;
    quint32 generation;
  };

  struct slot
  {
    quint32 state;
    quint16 c;
    quint32 generation;
    int target;
  };

  struct state
  {
    int length;
    int link;
    int first;        // target of the first transition, or -1
    char16_t firstC;  // its code unit
    int units;        // first entry of the list of further code units, or -1
  };

  struct unit
  {
    char16_t c;
    int next;
  };

  std::vector<root_entry> m_root;
  std::vector<slot> m_slots;
  int m_shift = 64 - 12;  // 64 minus the bits of m_slots' size
  size_t m_used = 0;
  quint32 m_generation = 0;
  std::vector<state> m_states;
  std::vector<unit> m_units;

  size_t find(int s, char16_t c) const
  {
    const size_t mask = m_slots.size() - 1;
    // Multiply-shift with the process's key: the top bits of the product.
    size_t i = static_cast<size_t>(((quint64(s) << 16 | c) * keys().multiplier) >> m_shift);

    while (m_slots[i].generation == m_generation &&
           (m_slots[i].state != quint32(s) || m_slots[i].c != c))
      i = (i + 1) & mask;

    return i;
  }

  int next(int s, char16_t c) const
  {
    if (s == 0)
      return m_root[c].generation == m_generation ? m_root[c].target : -1;

    const state &from = m_states[s];

    if (from.firstC == c && from.first >= 0)
      return from.first;

    if (from.units < 0)
      return -1;

    const slot &found = m_slots[find(s, c)];

    return found.generation == m_generation ? found.target : -1;
  }

  void grow()
  {
    std::vector<slot> old(m_slots.size() * 2, slot{0, 0, 0, 0});

    old.swap(m_slots);
    --m_shift;

    for (const slot &entry : old)
      if (entry.generation == m_generation)
        m_slots[find(static_cast<int>(entry.state), entry.c)] = entry;
  }

  void setNext(int s, char16_t c, int target)
  {
    if (s == 0) {
      m_root[c] = root_entry{target, m_generation};
      return;
    }

    state &from = m_states[s];

    // Most states have one transition: it lives in the state itself.
    if (from.first < 0 || from.firstC == c) {
      from.first = target;
      from.firstC = c;
      return;
    }

    size_t i = find(s, c);

    if (m_slots[i].generation != m_generation) {
      if (2 * (m_used + 1) > m_slots.size()) {
        grow();
        i = find(s, c);
      }

      m_slots[i] = slot{quint32(s), c, m_generation, target};
      ++m_used;
      m_units.push_back(unit{c, m_states[s].units});
      m_states[s].units = static_cast<int>(m_units.size()) - 1;
    }

    m_slots[i].target = target;
  }

  int clone(int p, int q, char16_t c)
  {
    // q is never the root: an edge leads to it.
    const int copy = static_cast<int>(m_states.size());

    m_states.push_back(
        state{m_states[p].length + 1, m_states[q].link, m_states[q].first, m_states[q].firstC, -1});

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

    m_states.push_back(state{m_states[last].length + 1, 0, -1, 0, -1});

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
  // Read once: a store through a char pointer could change the size as far
  // as the compiler knows, which would keep the loop from being vectorized.
  // Byte arithmetic throughout, so that it runs on whole vectors of bytes.
  const int size = content.size();

  for (int i = 0; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(from[i]);
    const unsigned char offset = static_cast<unsigned char>(c - 'A');

    to[i] = static_cast<char>(offset < 26 ? static_cast<unsigned char>(c | 0x20) : c);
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
  const void *nul = std::memchr(content.constData(), '\0', content.size());
  const int size =
      nul ? static_cast<int>(static_cast<const char *>(nul) - content.constData()) : content.size();

  return trawlmere_kernel_text::plainText(QByteArray::fromRawData(content.constData(), size));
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
  thread_local substring_index entered;

  entered.clear();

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
  // Open addressing over (hash, index into distinct), at most half full; it
  // grows with the distinct words, which are few next to all words.
  QStringList distinct;
  std::vector<std::pair<quint64, int>> table(1024, {0u, -1});
  size_t mask = table.size() - 1;

  const auto slot = [&](quint64 hash, const QString &word) {
    size_t i = hash & mask;

    while (table[i].second >= 0 && (table[i].first != hash || distinct.at(table[i].second) != word))
      i = (i + 1) & mask;

    return i;
  };

  for (const QString &word : words) {
    const quint64 hash = wordHash(word);
    size_t i = slot(hash, word);

    if (table[i].second >= 0)
      continue;

    table[i] = {hash, distinct.size()};
    distinct.append(word);

    if (2 * static_cast<size_t>(distinct.size()) > table.size()) {
      std::vector<std::pair<quint64, int>> old(table.size() * 2, {0u, -1});

      old.swap(table);
      mask = table.size() - 1;

      for (const auto &entry : old)
        if (entry.second >= 0)
          table[slot(entry.first, distinct.at(entry.second))] = entry;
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

  // Stored with the URL's mark (markVisited).
  m_outcome.addPage(m_content, page.description, page.title, m_url, page.links);
  m_content.clear();
}
