#include "trawlmere_kernel_text.h"

#include <libxml/HTMLparser.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Elements whose content is no text: skipped up to their end tag.
const char *const SKIPPED[] = {"script", "style", "title"};

// Elements that start or end a line where they stand.
const char *const LINE_BREAKING[] = {
    "address", "article", "aside",   "blockquote", "br",    "caption",  "center",     "dd",
    "details", "dialog",  "div",     "dl",         "dt",    "fieldset", "figcaption", "figure",
    "footer",  "form",    "h1",      "h2",         "h3",    "h4",       "h5",         "h6",
    "header",  "hr",      "img",     "li",         "main",  "nav",      "ol",         "option",
    "p",       "pre",     "section", "summary",    "table", "tbody",    "td",         "tfoot",
    "th",      "thead",   "tr",      "ul"};

// Longest name of a named character reference.
constexpr int MAX_ENTITY_NAME = 8;

bool isAsciiLetter(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c)
{
  return c >= '0' && c <= '9';
}

bool isSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Whether the name (given as bytes, any case) is one of the list.
template <size_t N>
bool isOneOf(const char *name, int length, const char *const (&list)[N])
{
  for (const char *entry : list)
    if (static_cast<int>(std::strlen(entry)) == length && qstrnicmp(entry, name, length) == 0)
      return true;

  return false;
}

// The named character references of HTML (libxml2's table), sorted by name.
const std::vector<std::pair<QByteArray, uint>> &entities()
{
  static const std::vector<std::pair<QByteArray, uint>> table = []() {
    std::vector<std::pair<QByteArray, uint>> names;

    for (uint value = 0; value <= 0xffff; ++value) {
      const htmlEntityDesc *entity = htmlEntityValueLookup(value);

      if (entity && entity->value == value)
        names.emplace_back(QByteArray(entity->name), value);
    }

    std::sort(names.begin(), names.end());
    return names;
  }();

  return table;
}

void appendCodePoint(QByteArray &out, uint c)
{
  if (c == 0 || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
    c = 0xfffd;

  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// The one pass over the page. Every step moves forward; nothing is searched
// twice, so the work is linear in the page's size.
class reader
{
 public:
  explicit reader(const QByteArray &html) : m_data(html.constData()), m_size(html.size())
  {
    m_out.reserve(m_size);
  }

  QString read()
  {
    while (m_at < m_size) {
      const char c = m_data[m_at];

      if (c == '<') {
        markup();
      } else if (c == '&') {
        reference();
      } else {
        int end = m_at + 1;

        while (end < m_size && m_data[end] != '<' && m_data[end] != '&')
          ++end;

        m_out.append(m_data + m_at, end - m_at);
        m_at = end;
      }
    }

    return QString::fromUtf8(m_out);
  }

 private:
  const char *m_data;
  int m_size;
  int m_at = 0;
  QByteArray m_out;

  char at(int i) const { return i < m_size ? m_data[i] : '\0'; }

  // Position of needle at or after from, or the end of the page.
  int find(const char *needle, int from) const
  {
    const int length = static_cast<int>(std::strlen(needle));

    for (int i = from; i + length <= m_size; ++i) {
      const void *hit = std::memchr(m_data + i, needle[0], m_size - i);

      if (!hit)
        break;

      i = static_cast<int>(static_cast<const char *>(hit) - m_data);

      if (i + length <= m_size && std::memcmp(m_data + i, needle, length) == 0)
        return i;
    }

    return m_size;
  }

  void markup()
  {
    const char next = at(m_at + 1);

    if (next == '!') {
      // A comment runs to "-->", a declaration to ">"; unclosed, to the end.
      if (at(m_at + 2) == '-' && at(m_at + 3) == '-')
        m_at = std::min(m_size, find("-->", m_at + 4) + 3);
      else
        m_at = std::min(m_size, find(">", m_at + 2) + 1);
    } else if (next == '?') {
      m_at = std::min(m_size, find(">", m_at + 2) + 1);
    } else if (next == '/' && isAsciiLetter(at(m_at + 2))) {
      tag(m_at + 2);
    } else if (isAsciiLetter(next)) {
      const int name = m_at + 1;
      const int length = tag(name);

      if (isOneOf(m_data + name, length, SKIPPED))
        skipContent(m_data + name, length);
    } else {
      m_out += m_data[m_at++];  // a "<" that starts no tag is text
    }
  }

  // Reads a tag whose name starts at name, up to and including its ">", and
  // breaks the line where the tag asks for it. Returns the name's length.
  int tag(int name)
  {
    int i = name;

    while (i < m_size && !isSpace(m_data[i]) && m_data[i] != '/' && m_data[i] != '>')
      ++i;

    const int length = i - name;

    // Attributes: a quote opens a value only after "=", and the value runs to
    // the same quote; an unclosed one takes the rest of the page.
    while (i < m_size && m_data[i] != '>') {
      if (m_data[i] != '=') {
        ++i;
        continue;
      }

      ++i;
      while (i < m_size && isSpace(m_data[i]))
        ++i;

      if (i < m_size && (m_data[i] == '"' || m_data[i] == '\'')) {
        const void *close = std::memchr(m_data + i + 1, m_data[i], m_size - i - 1);

        i = close ? static_cast<int>(static_cast<const char *>(close) - m_data) + 1 : m_size;
      }
    }

    m_at = std::min(m_size, i + 1);

    if (isOneOf(m_data + name, length, LINE_BREAKING))
      m_out += '\n';

    return length;
  }

  // Skips to the end tag of the element just opened, which is read next.
  void skipContent(const char *name, int length)
  {
    for (int i = find("</", m_at); i < m_size; i = find("</", i + 2)) {
      const char after = at(i + 2 + length);

      if (i + 2 + length <= m_size && qstrnicmp(m_data + i + 2, name, length) == 0 &&
          (isSpace(after) || after == '/' || after == '>' || after == '\0')) {
        m_at = i;
        return;
      }
    }

    m_at = m_size;
  }

  // A character reference: "&#" digits, "&#x" hex digits or "&" name, each
  // ended by ";" (optional after digits). Anything else stays as written.
  void reference()
  {
    int i = m_at + 1;

    if (at(i) == '#') {
      const bool hex = at(i + 1) == 'x' || at(i + 1) == 'X';
      int digits = i + (hex ? 2 : 1);
      uint value = 0;
      int j = digits;

      for (; j < m_size; ++j) {
        const char c = m_data[j];
        int digit = -1;

        if (isAsciiDigit(c))
          digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
          digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
          digit = c - 'A' + 10;

        if (digit < 0)
          break;

        // Past the largest code point the value only has to stay invalid.
        value = value > 0x10ffff ? value : value * (hex ? 16 : 10) + digit;
      }

      if (j == digits) {
        m_out += m_data[m_at++];
        return;
      }

      appendCodePoint(m_out, value);
      m_at = at(j) == ';' ? j + 1 : j;
      return;
    }

    int j = i;

    while (j < m_size && j - i <= MAX_ENTITY_NAME &&
           (isAsciiLetter(m_data[j]) || isAsciiDigit(m_data[j])))
      ++j;

    if (j > i && j - i <= MAX_ENTITY_NAME && at(j) == ';') {
      const auto &table = entities();
      const std::pair<QByteArray, uint> key(QByteArray::fromRawData(m_data + i, j - i), 0);
      const auto found = std::lower_bound(table.begin(), table.end(), key);

      if (found != table.end() && found->first == key.first) {
        appendCodePoint(m_out, found->second);
        m_at = j + 1;
        return;
      }
    }

    m_out += m_data[m_at++];
  }
};

}  // namespace

QString trawlmere_kernel_text::plainText(const QByteArray &html)
{
  return reader(html).read();
}
