#pragma once
// The bytes a run sent to a terminal, audited against that terminal's terminfo entry: every
// control sequence one that the entry's strings make (or one of the questions the caller
// allows), no padding mark, no NUL, and each mode the run set undone after it. It follows
// the entry's own strings, so it serves entries outside the ANSI family too, where the
// emulator cannot tell a sequence from text. Shared by the end-to-end tests and the sweep.

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "terminfo/description.hpp"

namespace sqf::test {

class EntryAudit {
 public:
  // `also`: sequences that no capability names but the run may send (the start-up questions).
  explicit EntryAudit(const TerminalDescription& d, std::vector<std::string> also = {}) : d_(d) {
    constexpr int most_rows = 64;
    constexpr int most_columns = 130;
    for (std::size_t i = 0; i < cap_count; ++i) {
      const auto c = static_cast<Cap>(i);
      if (!d.has(c)) continue;
      const std::string& s = d.string(c);
      if (c == Cap::cup || c == Cap::csr) {
        for (int a = 0; a < most_rows; ++a)
          for (int b = 0; b < most_columns; ++b) add(d.expand(c, {a, b}));
      } else if (s.find("%p1") != std::string::npos) {
        for (int v = 0; v < 256; ++v) add(d.expand(c, {v}));
      } else {
        add(d.expand(c));
      }
    }
    for (std::string& s : also) add(std::move(s));
  }

  // Empty when the output passes; else what is wrong, with the bytes around it.
  std::string fault(std::string_view out) const {
    if (out.find('\0') != std::string_view::npos) return "a NUL byte" + around(out, out.find('\0'));
    if (const std::size_t at = out.find("$<"); at != std::string_view::npos)
      return "padding sent as text" + around(out, at);
    std::size_t i = 0;
    while (i < out.size()) {
      const auto b = static_cast<unsigned char>(out[i]);
      if (const std::size_t n = longest_at(out, i); n > 0) {
        i += n;
        continue;
      }
      if (b < 0x20 || b == 0x7F) {
        // A line end or a bell is the entry's where it has cr, ind or bel; a bare one is not.
        return "a sequence the entry does not hold" + around(out, i);
      }
      // A character: one byte, or a UTF-8 character whole.
      ++i;
      if (b >= 0xC0)
        while (i < out.size() && (static_cast<unsigned char>(out[i]) & 0xC0) == 0x80) ++i;
    }
    return modes_fault(out);
  }

 private:
  void add(std::string s) {
    if (s.empty()) return;
    longest_ = std::max(longest_, s.size());
    held_.insert(std::move(s));
  }

  std::size_t longest_at(std::string_view out, std::size_t i) const {
    for (std::size_t n = std::min(longest_, out.size() - i); n > 0; --n)
      if (held_.count(std::string(out.substr(i, n))) != 0) return n;
    return 0;
  }

  // Each mode the run set is undone after the last time it was set.
  std::string modes_fault(std::string_view out) const {
    const std::pair<Cap, Cap> modes[] = {{Cap::smkx, Cap::rmkx},
                                         {Cap::rmam, Cap::smam},
                                         {Cap::smcup, Cap::rmcup},
                                         {Cap::civis, Cap::cnorm},
                                         {Cap::smacs, Cap::rmacs}};
    for (const auto& [set, undo] : modes) {
      const std::string on = d_.expand(set);
      const std::string off = d_.expand(undo);
      if (on.empty() || off.empty() || on == off) continue;
      const std::size_t last = out.rfind(on);
      if (last == std::string_view::npos) continue;
      if (out.find(off, last + on.size()) == std::string_view::npos)
        return std::string(cap_name(set)) + " not undone by " + std::string(cap_name(undo));
    }
    return {};
  }

  static std::string around(std::string_view out, std::size_t at) {
    const std::size_t from = at < 24 ? 0 : at - 24;
    std::string s = " at byte " + std::to_string(at) + ": ";
    for (std::size_t k = from; k < std::min(out.size(), at + 24); ++k) {
      const auto c = static_cast<unsigned char>(out[k]);
      if (k == at) s += "[HERE]";
      if (c == 0x1b) {
        s += "\\E";
      } else if (c < 0x20 || c >= 0x7F) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        s += buf;
      } else {
        s += static_cast<char>(c);
      }
    }
    return s;
  }

  TerminalDescription d_;
  std::unordered_set<std::string> held_;
  std::size_t longest_ = 0;
};

}  // namespace sqf::test
