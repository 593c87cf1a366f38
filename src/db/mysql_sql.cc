/*
 * Turns SQL text with numbered, bare and named parameters into text that uses only "?", and tells
 * whether a text holds any statement at all. Both jobs walk the bytes forward through Scanner,
 * which steps over quoted stretches and comments so that a ";" or "?" inside them goes unseen.
 * TranslateStatement copies the stretches between parameters unchanged and, on reaching a ";",
 * hands the tail to IsBlankSql. QuoteIdentifier stands apart and needs no scanner.
 */
#include "db/mysql_sql.h"

#include <cctype>

#include <fmt/format.h>

namespace talvex::db {

namespace {

// SQLite's own limit on parameter numbers.
constexpr int kMaxParameter = 32766;

// Bytes from 0x80 up count as name characters, so a multi-byte UTF-8 letter does not end a name.
// The casts matter because isalnum is undefined for a negative char.
bool identChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Walks the text, telling quoted texts, quoted names and comments apart from
// the statement's own characters.
class Scanner {
 public:
  explicit Scanner(std::string_view sql) : sql_(sql) {}

  bool done() const { return pos_ >= sql_.size(); }
  size_t pos() const { return pos_; }

  // When the text at the current position opens a quote or a comment,
  // moves past all of it and returns true.
  bool skipQuotedOrComment() {
    // There is no bounds check here or in skipBlank, so callers test done() first.
    const char c = sql_[pos_];
    if (c == '\'' || c == '"' || c == '`') {
      skipQuoted(c);
      return true;
    }
    if (c == '#') {
      skipLine();
      return true;
    }
    // "--" starts a comment only when a blank or control character follows.
    if (c == '-' && at(pos_ + 1) == '-' &&
        (pos_ + 2 >= sql_.size() || static_cast<unsigned char>(sql_[pos_ + 2]) <= ' ')) {
      skipLine();
      return true;
    }
    if (c == '/' && at(pos_ + 1) == '*') {
      const size_t end = sql_.find("*/", pos_ + 2);
      pos_ = end == std::string_view::npos ? sql_.size() : end + 2;
      return true;
    }
    return false;
  }

  bool skipBlank() {
    if (std::isspace(static_cast<unsigned char>(sql_[pos_]))) {
      ++pos_;
      return true;
    }
    return false;
  }

  char at(size_t i) const { return i < sql_.size() ? sql_[i] : '\0'; }
  void advance(size_t n = 1) { pos_ += n; }

 private:
  void skipLine() {
    const size_t end = sql_.find('\n', pos_);
    pos_ = end == std::string_view::npos ? sql_.size() : end + 1;
  }

  // A doubled quote stands for itself; in texts a backslash escapes the next
  // character, in quoted names (ANSI_QUOTES makes "..." one) it does not.
  void skipQuoted(char quote) {
    ++pos_;
    while (pos_ < sql_.size()) {
      const char c = sql_[pos_];
      if (c == '\\' && quote == '\'') {
        pos_ += 2;
        continue;
      }
      ++pos_;
      if (c == quote) {
        if (at(pos_) == quote) {
          ++pos_;
          continue;
        }
        return;
      }
    }
    // Reached when no closing quote was found. It also pulls pos_ back when a backslash was the
    // last character and the step of two went one past the end.
    pos_ = sql_.size();
  }

  std::string_view sql_;
  size_t pos_ = 0;
};

DBError misuse(std::string text) { return DBError(ErrorKind::kMisuse, 0, std::move(text)); }

}  // namespace

bool IsBlankSql(std::string_view sql) {
  Scanner s(sql);
  while (!s.done()) {
    const char c = sql[s.pos()];
    // Quoted text is content, yet skipQuotedOrComment steps over it just as over a comment, so it
    // has to be caught first.
    if (c == '\'' || c == '"' || c == '`') return false;
    if (s.skipBlank() || s.skipQuotedOrComment()) continue;
    if (c != ';') return false;
    s.advance();
  }
  return true;
}

DBResult<MySQLStatementText> TranslateStatement(std::string_view sql) {
  MySQLStatementText out;
  Scanner s(sql);
  size_t copied = 0;  // sql[copied, pos) is yet to be appended
  size_t end = sql.size();
  bool content = false;
  while (!s.done()) {
    const size_t start = s.pos();
    const char c = sql[start];
    if (c == '\'' || c == '"' || c == '`') {
      s.skipQuotedOrComment();
      content = true;
      continue;
    }
    if (s.skipBlank() || s.skipQuotedOrComment()) continue;
    if (c == ';') {
      end = start;
      s.advance();
      if (!IsBlankSql(sql.substr(s.pos()))) return misuse("SQL 文本含有不止一条语句");
      break;
    }
    content = true;
    if (c == '?') {
      size_t digits = start + 1;
      while (std::isdigit(static_cast<unsigned char>(s.at(digits)))) ++digits;
      int number = out.count + 1;
      if (digits > start + 1) {
        const std::string_view text = sql.substr(start + 1, digits - start - 1);
        number = 0;
        for (char d : text) {
          number = number * 10 + (d - '0');
          // Stopping at the first value over the limit keeps the int from overflowing:
          // "?99999999999" ends the loop at 99999.
          if (number > kMaxParameter) break;
        }
        if (number < 1 || number > kMaxParameter) {
          return misuse(fmt::format("参数编号超出范围: ?{} (应在 ?1 与 ?{} 之间)", text, kMaxParameter));
        }
      }
      out.sql.append(sql.substr(copied, start - copied));
      out.sql.push_back('?');
      out.uses.push_back(number);
      if (number > out.count) out.count = number;
      copied = digits;
      s.advance(digits - start);
      continue;
    }
    // The character before must not belong to a name, so "a:b" stays as it is, and a letter or "_"
    // must follow, so ":=" does too.
    if (c == ':' && (start == 0 || !identChar(sql[start - 1])) &&
        (std::isalpha(static_cast<unsigned char>(s.at(start + 1))) || s.at(start + 1) == '_')) {
      size_t stop = start + 1;
      while (stop < sql.size() && identChar(sql[stop]) && sql[stop] != '$') ++stop;
      std::string name(sql.substr(start, stop - start));
      int number = 0;
      for (const auto& [known, n] : out.names) {
        if (known == name) number = n;
      }
      // Numbers begin at 1, so 0 can mean that the name is new.
      if (number == 0) {
        number = ++out.count;
        out.names.emplace_back(std::move(name), number);
      }
      out.sql.append(sql.substr(copied, start - copied));
      out.sql.push_back('?');
      out.uses.push_back(number);
      copied = stop;
      s.advance(stop - start);
      continue;
    }
    s.advance();
  }
  if (!content) return misuse("SQL 文本中没有语句");
  // Nothing is left when a parameter ends the statement: in "SELECT ?;" both copied and end are 8.
  if (end > copied) out.sql.append(sql.substr(copied, end - copied));
  return out;
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out.push_back('`');
    out.push_back(c);
  }
  out.push_back('`');
  return out;
}

}  // namespace talvex::db
