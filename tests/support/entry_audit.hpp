#pragma once
// The bytes a run sent to a terminal, audited against that terminal's terminfo entry: every
// control sequence one that the entry's strings make (or one of the questions the caller
// allows), no padding mark, no NUL, and each mode the run set undone after it. It follows
// the entry's own strings, so it serves entries outside the ANSI family too, where the
// emulator cannot tell a sequence from text. Shared by the end-to-end tests and the sweep.

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/escaped.hpp"
#include "terminfo/description.hpp"

namespace sqf::test {

// The strings of an entry, expanded for every parameter value a screen of up to 64 rows and
// 130 columns (or a 256-value colour) can give, each with what made it: the splitting that
// the audit and the emulator of the entry's own strings share.
class EntryStrings {
 public:
  struct Meaning {
    Cap cap;
    int first = 0;  // the parameters it was expanded with
    int second = 0;
  };

  explicit EntryStrings(const TerminalDescription& d) {
    constexpr int most_rows = 64;
    constexpr int most_columns = 130;
    for (std::size_t i = 0; i < cap_count; ++i) {
      const auto c = static_cast<Cap>(i);
      if (!d.has(c)) continue;
      const std::string& s = d.string(c);
      if (c == Cap::cup || c == Cap::csr) {
        for (int a = 0; a < most_rows; ++a)
          for (int b = 0; b < most_columns; ++b) add(d.expand(c, {a, b}), {c, a, b});
      } else if (s.find("%p1") != std::string::npos) {
        for (int v = 0; v < 256; ++v) add(d.expand(c, {v}), {c, v});
        // The 16 VGA colours as 24-bit values, on entries whose setaf and setab take them.
        if (d.direct_colour && (c == Cap::setaf || c == Cap::setab))
          for (const int rgb : vga_rgb) add(d.expand(c, {rgb}), {c, rgb});
      } else {
        add(d.expand(c), {c});
      }
    }
  }

  // A string no capability names, with no meaning.
  void add(std::string s) {
    if (s.empty()) return;
    longest_ = std::max(longest_, s.size());
    held_.try_emplace(std::move(s));
  }

  // The length of the longest string at `i` and what made it (empty for one of no
  // capability); 0 when none starts there.
  std::pair<std::size_t, const std::vector<Meaning>*> longest_at(std::string_view out,
                                                                 std::size_t i) const {
    for (std::size_t n = std::min(longest_, out.size() - i); n > 0; --n)
      if (const auto at = held_.find(std::string(out.substr(i, n))); at != held_.end())
        return {n, &at->second};
    return {0, nullptr};
  }

  // Whether these bytes begin one of the strings, not whole (a read may end inside one).
  bool begins_one(std::string_view bytes) const {
    if (bytes.size() >= longest_) return false;
    if (prefixes_.empty())
      for (const auto& [s, meanings] : held_)
        for (std::size_t n = 1; n < s.size(); ++n) prefixes_.insert(s.substr(0, n));
    return prefixes_.count(std::string(bytes)) != 0;
  }

  static constexpr int vga_rgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                      0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                      0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

 private:
  void add(std::string s, Meaning m) {
    if (s.empty()) return;
    longest_ = std::max(longest_, s.size());
    std::vector<Meaning>& all = held_[std::move(s)];
    if (all.size() < 4) all.push_back(m);
  }

  std::unordered_map<std::string, std::vector<Meaning>> held_;
  mutable std::unordered_set<std::string> prefixes_;  // made at the first begins_one()
  std::size_t longest_ = 0;
};

class EntryAudit {
 public:
  // `also`: sequences that no capability names but the run may send (the start-up questions).
  explicit EntryAudit(const TerminalDescription& d, std::vector<std::string> also = {})
      : d_(d), strings_(d) {
    for (std::string& s : also) strings_.add(std::move(s));
  }

  // Empty when the output passes; else what is wrong, with the bytes around it.
  std::string fault(std::string_view out) const {
    std::vector<std::string_view> sent;  // the entry's strings found, in order
    if (out.find('\0') != std::string_view::npos) return "a NUL byte" + around(out, out.find('\0'));
    if (const std::size_t at = out.find("$<"); at != std::string_view::npos)
      return "padding sent as text" + around(out, at);
    std::size_t i = 0;
    while (i < out.size()) {
      const auto b = static_cast<unsigned char>(out[i]);
      if (const std::size_t n = strings_.longest_at(out, i).first; n > 0) {
        sent.push_back(out.substr(i, n));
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
    return modes_fault(sent);
  }

 private:
  // Each mode the run set is undone after the last time it was set: the strings as sent
  // whole (aaa-60-dec-rv's sgr0 holds its smacs), and only where the mode's string is no
  // other capability's too (amiga-vnc's smcup is its smam).
  std::string modes_fault(const std::vector<std::string_view>& sent) const {
    const std::pair<Cap, Cap> modes[] = {{Cap::smkx, Cap::rmkx},
                                         {Cap::rmam, Cap::smam},
                                         {Cap::smcup, Cap::rmcup},
                                         {Cap::civis, Cap::cnorm},
                                         {Cap::smacs, Cap::rmacs}};
    for (const auto& [set, undo] : modes) {
      const std::string on = d_.expand(set);
      const std::string off = d_.expand(undo);
      if (on.empty() || off.empty() || on == off || shared(set, on)) continue;
      const auto last = std::find(sent.rbegin(), sent.rend(), on);
      if (last == sent.rend()) continue;
      if (std::find(sent.rbegin(), last, off) == last)
        return std::string(cap_name(set)) + " not undone by " + std::string(cap_name(undo));
    }
    return {};
  }

  bool shared(Cap set, const std::string& on) const {
    for (std::size_t i = 0; i < cap_count; ++i)
      if (static_cast<Cap>(i) != set && d_.string(static_cast<Cap>(i)) == d_.string(set))
        return true;
    return on.empty();
  }

  static std::string around(std::string_view out, std::size_t at) {
    const std::size_t from = at < 24 ? 0 : at - 24;
    std::string s = " at byte " + std::to_string(at) + ": ";
    const std::size_t end = std::min(out.size(), at + 24);
    if (from < end) s += test::escaped(out.substr(from, std::min(at, end) - from));
    if (at < end) s += "[HERE]" + test::escaped(out.substr(at, end - at));
    return s;
  }

  TerminalDescription d_;
  EntryStrings strings_;
};

}  // namespace sqf::test
