// SPDX-License-Identifier: Apache-2.0
#include "log/regex_cost.h"

#include <algorithm>
#include <vector>

namespace velk::log {

RegexCost regex_cost(std::string_view p, uint64_t cap) {
  auto sat = [cap](uint64_t v) { return std::min(v, cap); };
  // The cost of the open group so far, and of its last atom.
  struct Group {
    uint64_t total = 0;
    uint64_t last = 0;
  };
  std::vector<Group> groups(1);
  // Capturing groups, and the largest back-reference (kept below 2^32).
  uint64_t captures = 0;
  uint64_t backref = 0;
  size_t i = 0;
  // Both stay at most `cap`, and `last` at most `total`.
  auto atom = [&](uint64_t cost) {
    Group& g = groups.back();
    g.last = sat(cost);
    g.total = sat(g.total + g.last);
  };
  auto repeat = [&](uint64_t times) {
    Group& g = groups.back();
    uint64_t grown = sat(sat(times + 2) * (g.last + 1));
    g.total = sat(g.total - g.last + grown);
    g.last = grown;
  };
  // What an escape takes after the backslash. Returns the number of a
  // back-reference, "\1" to "\9" and the digits after them, 0 for any other
  // escape: "\0" is a NUL, and digits after it stand for themselves.
  auto skip_escape = [&]() -> uint64_t {
    if (i >= p.size()) return 0;
    char c = p[i++];
    uint64_t n = 0;
    if (c >= '0' && c <= '9') {
      n = static_cast<uint64_t>(c - '0');
      while (i < p.size() && p[i] >= '0' && p[i] <= '9') {
        n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(p[i++] - '0'),
                               UINT32_MAX);
      }
    }
    size_t more = c == 'c' ? 1 : c == 'x' ? 2 : c == 'u' ? 4 : 0;
    i = std::min(p.size(), i + more);
    return c == '0' ? 0 : n;
  };
  auto number = [&] {
    uint64_t v = 0;
    while (i < p.size() && p[i] >= '0' && p[i] <= '9') {
      v = sat(v * 10 + static_cast<uint64_t>(p[i++] - '0'));
    }
    return v;
  };
  while (i < p.size()) {
    char c = p[i++];
    if (c == '\\') {
      // Outside brackets only: inside, libstdc++ refuses "\1" as a bracket
      // error without reading its number.
      backref = std::max(backref, skip_escape());
      atom(2);
    } else if (c == '[') {
      size_t start = i - 1;
      while (i < p.size() && p[i] != ']') {
        char d = p[i++];
        if (d == '\\') {
          skip_escape();
        } else if (d == '[' && i < p.size() &&
                   (p[i] == '.' || p[i] == ':' || p[i] == '=')) {
          // A class name runs to the next of its marks and a ']'.
          char mark = p[i++];
          while (i < p.size() && p[i] != mark) ++i;
          i = std::min(p.size(), i + 2);
        }
      }
      if (i < p.size()) ++i;
      atom(i - start);
    } else if (c == '(') {
      if (i < p.size() && p[i] == '?') {
        i = std::min(p.size(), i + 2);
      } else {
        ++captures;
      }
      groups.emplace_back();
    } else if (c == ')') {
      if (groups.size() > 1) {
        uint64_t inner = groups.back().total;
        groups.pop_back();
        atom(sat(inner + 4));
      }
    } else if (c == '|') {
      groups.back().total = sat(groups.back().total + 4);
      groups.back().last = 0;
    } else if (c == '*' || c == '+' || c == '?') {
      repeat(1);
    } else if (c == '{') {
      uint64_t low = number();
      uint64_t high = low;
      if (i < p.size() && p[i] == ',') {
        ++i;
        high = std::max(low, number());
      }
      if (i < p.size() && p[i] == '}') ++i;
      repeat(high);
    } else {
      atom(1);
    }
  }
  uint64_t total = 0;
  for (const Group& g : groups) total = sat(total + g.total + 4);
  return {total, backref > captures};
}

}  // namespace velk::log
