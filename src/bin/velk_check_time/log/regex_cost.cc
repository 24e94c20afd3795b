// SPDX-License-Identifier: Apache-2.0
#include "log/regex_cost.h"

#include <algorithm>
#include <vector>

namespace velk::log {

uint64_t regex_cost(std::string_view p, uint64_t cap) {
  auto sat = [cap](uint64_t v) { return std::min(v, cap); };
  // The cost of the open group so far, and of its last atom.
  struct Group {
    uint64_t total = 0;
    uint64_t last = 0;
  };
  std::vector<Group> groups(1);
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
  // What an escape takes after the backslash.
  auto skip_escape = [&] {
    if (i >= p.size()) return;
    char c = p[i++];
    if (c >= '0' && c <= '9') {
      while (i < p.size() && p[i] >= '0' && p[i] <= '9') ++i;
    }
    size_t more = c == 'c' ? 1 : c == 'x' ? 2 : c == 'u' ? 4 : 0;
    i = std::min(p.size(), i + more);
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
      skip_escape();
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
      if (i < p.size() && p[i] == '?') i = std::min(p.size(), i + 2);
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
  return total;
}

}  // namespace velk::log
