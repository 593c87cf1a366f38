/*
 * Checks a host name against the label rules and cuts one around its last run of digits, using
 * plain ASCII ranges.
 */
#include "hostlist/name.h"

namespace talvex::hostlist {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsLabelChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

}  // namespace

bool ValidName(std::string_view name) {
  // Empty goes first: front() and back() need at least one character.
  if (name.empty() || name.size() > kMaxNameLength) return false;
  if (name.front() == '-' || name.back() == '-') return false;
  for (char c : name)
    if (!IsLabelChar(c)) return false;
  return true;
}

// The parts are views into the caller's text, which must outlive them.
NameParts SplitName(std::string_view name) {
  size_t end = name.size();
  while (end > 0 && !IsDigit(name[end - 1])) --end;
  if (end == 0) return {name, {}, {}};
  size_t begin = end;
  while (begin > 0 && IsDigit(name[begin - 1])) --begin;
  return {name.substr(0, begin), name.substr(begin, end - begin), name.substr(end)};
}

}  // namespace talvex::hostlist
