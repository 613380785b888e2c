#pragma once
// Random sessions for the presenter's property test and fuzzer: changes of the screen model
// (cells, colours, scrolls of each region, insert and delete runs, cursor moves and shapes)
// drawn on an emulated terminal of one description. After every flush the terminal shows the
// model; every sequence sent is one the description holds; the end hands every mode back.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "drawing/dialect.hpp"
#include "drawing/emulated_terminal.hpp"
#include "drawing/presenter.hpp"
#include "errors/errors.hpp"
#include "support/entry_audit.hpp"
#include "terminfo/entry.hpp"

namespace sqf::terminal_test {

// The descriptions of the sessions: the database's entries, read now, and the hand-made ones.
struct SessionDescription {
  std::string name;
  TerminalDescription description;
  std::shared_ptr<const HeldSequences> held;
  std::string entry = {};  // the database's entry it was read from; empty: made by hand
  // Given: the terminal follows these strings of the entry, not libvterm's ANSI.
  std::shared_ptr<const test::EntryStrings> own = nullptr;
};

inline const std::vector<SessionDescription>& session_descriptions() {
  static const std::vector<SessionDescription> all = [] {
    std::vector<SessionDescription> out;
    for (const std::string& name : entry_names()) {
      TerminalDescription d = read_entry(name.c_str(), nullptr).description;
      out.push_back({name, d, std::make_shared<const HeldSequences>(d), name});
    }
    for (auto& [name, d] : hand_made_descriptions())
      out.push_back({name, d, std::make_shared<const HeldSequences>(d)});
    // The other character sets: code page 437 on the PC ANSI entries; ISO 8859-1 with the
    // line drawing of xterm (G0 designation) and of the Linux console (G1 by SO and SI),
    // and without any, as stand-ins.
    const auto with_charset = [&](const char* entry, const char* name, Charset set) {
      TerminalDescription d = read_entry(entry, nullptr).description;
      d.charset = std::move(set);
      out.push_back({name, d, std::make_shared<const HeldSequences>(d), entry});
    };
    with_charset("ansi", "ansi (code page 437)", Charset::cp437());
    with_charset("pcansi", "pcansi (code page 437)", Charset::cp437());
    with_charset("ansi.sys", "ansi.sys (code page 437)", Charset::cp437());
    with_charset("cons25", "cons25 (code page 437)", Charset::cp437());
    const Charset latin1 = Charset::eight_bit("ISO-8859-1").value();
    with_charset("xterm", "xterm (ISO 8859-1)", latin1);
    with_charset("linux", "linux (ISO 8859-1)", latin1);
    with_charset("vt220", "vt220 (ISO 8859-1)", latin1);
    TerminalDescription plain = conservative_ansi("");
    plain.charset = latin1;
    out.push_back({"built-in (ISO 8859-1)", plain, std::make_shared<const HeldSequences>(plain)});
    // An entry whose erases do more than erase: scoansi's el and ed reset the pen. Without
    // its cursor commands (CSI = 14;12 C ...), which libvterm does not know.
    TerminalDescription sco = read_entry("scoansi", nullptr).description;
    for (const Cap c : {Cap::civis, Cap::cnorm, Cap::cvvis}) sco.set(c, "");
    out.push_back({"scoansi", sco, std::make_shared<const HeldSequences>(sco)});
    return out;
  }();
  return all;
}

// Entries outside the ANSI family, in plain ASCII, each on a terminal that follows its own
// strings.
inline const std::vector<SessionDescription>& own_string_descriptions() {
  static const std::vector<SessionDescription> all = [] {
    std::vector<SessionDescription> out;
    const Charset ascii = Charset::eight_bit("ANSI_X3.4-1968").value();
    for (const char* name : {"vt52", "adm3a", "wy50", "tvi950", "hp2621", "swtp", "h19", "adm31",
                             "tvi912", "wy60", "ibm3151", "superbeeic", "dg6053-old"}) {
      TerminalDescription d = read_entry(name, nullptr).description;
      d.charset = ascii;
      out.push_back({name, d, nullptr, name, std::make_shared<const test::EntryStrings>(d)});
    }
    return out;
  }();
  return all;
}

// The input of a session: each byte one choice; runs of characters come from a small
// generator that one byte seeds, so that an input stays short.
class SessionBytes {
 public:
  explicit SessionBytes(std::span<const std::uint8_t> data) : data_(data) {}
  bool done() const { return at_ >= data_.size(); }
  int next() { return done() ? 0 : data_[at_++]; }
  int below(int n) { return next() % n; }
  // A run of `n` bytes from a seed, mostly letters, now and then any code.
  std::string run(int n) {
    std::uint32_t x = 2654435761u * static_cast<std::uint32_t>(next() + 1);
    std::string out;
    for (int i = 0; i < n; ++i) {
      x = x * 1103515245u + 12345u;
      const std::uint32_t r = x >> 16;
      out += static_cast<char>(r % 5 == 0 ? (r >> 3) & 0xFF : 'a' + (r >> 3) % 26);
    }
    return out;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

namespace session_detail {

// Where `s` was last sent. Searched from the end by skips, not with a comparison at every
// position (under the sanitizers each one is an intercepted memcmp, and a session's output
// is long).
inline std::size_t last_of(const std::string& out, const std::string& s) {
  if (s.empty() || s.size() > out.size()) return std::string::npos;
  const auto found = std::search(out.rbegin(), out.rend(),
                                 std::boyer_moore_horspool_searcher(s.rbegin(), s.rend()));
  if (found == out.rend()) return std::string::npos;
  return static_cast<std::size_t>(out.rend() - found) - s.size();
}

// Where both strings of a pair were sent, the second came last (nothing to tell where they
// are one string, as ibm3151's smcup and rmcup are).
inline std::string undone(const std::string& out, const TerminalDescription& d, Cap set,
                          Cap reset) {
  if (d.expand(set) == d.expand(reset)) return {};
  const std::size_t a = last_of(out, d.expand(set));
  if (a == std::string::npos) return {};
  const std::size_t b = last_of(out, d.expand(reset));
  if (b != std::string::npos && b > a) return {};
  return std::string(cap_name(set)) + " not undone by " + std::string(cap_name(reset));
}

inline int last_shown_row(const Screen& s) {
  const std::span<const Cell> cells = s.cells();
  for (std::size_t i = cells.size(); i > 0; --i) {
    const Cell cell = cells[i - 1];
    if ((cell.code != ' ' && cell.code != 0) || (cell.attribute & 0x70) != 0)
      return static_cast<int>((i - 1) / static_cast<std::size_t>(s.columns())) + 1;
  }
  return 0;
}

inline std::string text(SessionBytes& in) {
  const int n = in.below(8) == 0 ? 60 + in.below(60) : in.below(16);
  return in.run(n);
}

// Cells of the cursor's row from a column on, moved right (k > 0: k new cells come in) or
// left (k < 0: k cells go, the last ones repeat), as line input's inserts and deletes do.
inline void shift_run(Screen& s, SessionBytes& in) {
  const int row = s.cursor_row();
  const int from = 1 + in.below(s.columns());
  int k = 1 + in.below(4);
  if (in.below(2) == 0) k = -k;
  std::vector<Cell> cells;
  for (int c = from; c <= s.columns(); ++c) cells.push_back(s.cell(row, c));
  std::vector<Cell> moved = cells;
  const int n = static_cast<int>(cells.size());
  for (int i = 0; i < n; ++i) {
    const int j = i - k;
    if (j >= 0 && j < n)
      moved[static_cast<std::size_t>(i)] = cells[static_cast<std::size_t>(j)];
    else if (j < 0)
      moved[static_cast<std::size_t>(i)] =
          Cell{static_cast<std::uint8_t>('A' + in.below(26)), s.attribute()};
  }
  std::vector<std::uint8_t> bytes;
  for (const Cell& c : moved) bytes.push_back(c.code), bytes.push_back(c.attribute);
  s.store_cell_bytes(static_cast<std::size_t>(((row - 1) * s.columns() + from - 1) * 2), bytes);
}

// One emulated terminal per description, reset for each session rather than built anew.
inline EmulatedTerminal& emulator_for(const SessionDescription& sd, std::pair<int, int> size) {
  static std::map<const SessionDescription*, std::unique_ptr<EmulatedTerminal>> made;
  std::unique_ptr<EmulatedTerminal>& vt = made[&sd];
  if (vt)
    vt->reset(size.first, size.second);
  else
    vt = std::make_unique<EmulatedTerminal>(sd.description, sd.held, size.first, size.second,
                                            sd.own);
  return *vt;
}

// One dialect per description of the lists above (which last as long as the program),
// shared by its sessions: it is worked out once.
inline std::shared_ptr<const Dialect> dialect_for(const SessionDescription& sd) {
  static std::map<const SessionDescription*, std::shared_ptr<const Dialect>> made;
  std::shared_ptr<const Dialect>& dialect = made[&sd];
  if (!dialect) dialect = std::make_shared<const Dialect>(sd.description);
  return dialect;
}

// What one session works on: the model, the emulated terminal and the presenter between.
struct Session {
  static constexpr std::pair<int, int> sizes[] = {{80, 43}, {100, 50}, {80, 44}};

  Session(const SessionDescription& sd, SessionBytes& bytes, std::pair<int, int> size,
          std::string* trace_to)
      : d(sd.description),
        in(bytes),
        vt(emulator_for(sd, size)),
        trace(trace_to),
        presenter(dialect_for(sd), {size.first, size.second, false}, [this](std::string_view out) {
          ++writes;
          if (trace) *trace += "  wrote " + escaped(out) + "\n";
          vt.feed(out);
        }) {
    s.set_size_check([](int, int) { return true; });
  }

  // Flushes the model; what the terminal then shows differently, empty when nothing.
  std::string flushed() {
    writes = 0;
    presenter.flush(s);
    if (writes > 1) return "more than one write in a flush";
    const bool startup = s.rows() == s.startup_rows() && s.columns() == s.startup_columns();
    int loose_from = 0;
    if (startup) {
      const CursorView view = s.cursor_view();
      loose_from = std::max(last_shown_row(s), view.shown ? view.row : 0) + 1;
    }
    // A row that neither the terminal nor the model changed since the last comparison, under
    // the same sizes, still matches: only the others are compared. A row the terminal never
    // changed since the session began is blank.
    const std::pair<int, int> damage = vt.take_damage();
    const int first = damage.first, last = damage.second;
    if (first != 0) {
      touched_first = touched_first == 0 ? first : std::min(touched_first, first);
      touched_last = std::max(touched_last, last);
    }
    const bool same = compared && s.columns() == compared_size.first &&
                      s.rows() == compared_size.second && loose_from == compared_loose_from;
    const std::span<const Cell> cells = s.cells();
    const auto width = static_cast<std::size_t>(s.columns());
    const auto how = [&](int r) {
      const bool damaged = first != 0 && r >= first && r <= last;
      const auto at = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(r - 1) * width);
      if (same && !damaged &&
          std::equal(cells.begin() + at, cells.begin() + at + static_cast<std::ptrdiff_t>(width),
                     compared_cells.begin() + at))
        return RowCheck::skip;
      const bool touched = touched_first != 0 && r >= touched_first && r <= touched_last;
      return touched ? RowCheck::look : RowCheck::blank;
    };
    std::string why = mismatch(vt, s, 1, 0, loose_from, how);
    compared = true;
    compared_cells.assign(cells.begin(), cells.end());
    compared_size = {s.columns(), s.rows()};
    compared_loose_from = loose_from;
    return why;
  }

  const TerminalDescription& d;
  SessionBytes& in;
  EmulatedTerminal& vt;
  Screen s;
  // The model as last compared with the terminal, and under which sizes.
  bool compared = false;
  std::vector<Cell> compared_cells;
  std::pair<int, int> compared_size;
  int compared_loose_from = 0;
  // The rows the terminal changed since the session began (0: none).
  int touched_first = 0;
  int touched_last = 0;
  int writes = 0;
  std::string* trace;
  Presenter presenter;
};

using Operation = std::string (*)(Session&);
inline std::string fine(Session&) {
  return {};
}

// The operations of a session, chosen by one byte each: what went wrong, empty when nothing.
inline constexpr std::array<Operation, 17> operations{
    [](Session& x) {
      x.s.set_screen_size(80, x.in.below(3) == 0 ? 25 : 43);
      return fine(x);
    },
    [](Session& x) {
      x.s.set_colour(x.in.below(32));
      return fine(x);
    },
    [](Session& x) {
      x.s.print_text(text(x.in));
      return fine(x);
    },
    [](Session& x) {
      x.s.print_line(text(x.in));
      return fine(x);
    },
    [](Session& x) {
      x.s.locate(1 + x.in.below(x.s.rows()), 1 + x.in.below(x.s.columns()));
      return fine(x);
    },
    [](Session& x) {
      const int top = 1 + x.in.below(x.s.rows());
      x.s.set_print_viewport(top, top + x.in.below(x.s.rows() - top + 1));
      return fine(x);
    },
    [](Session& x) {
      x.s.clear_screen();
      return fine(x);
    },
    [](Session& x) {  // cell bytes written straight into the model, as the image loader does
      const std::size_t at = static_cast<std::size_t>(x.in.next() * 37 + x.in.next()) %
                             static_cast<std::size_t>(x.s.columns() * x.s.rows() * 2);
      const std::string bytes = x.in.run(1 + x.in.below(200));
      x.s.store_cell_bytes(at, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
      return fine(x);
    },
    [](Session& x) {
      switch (x.in.below(4)) {
        case 0:
          x.s.show_input_cursor(true);
          break;
        case 1:
          x.s.show_input_cursor(false);
          break;
        case 2:
          x.s.hide_cursor();
          break;
        default:
          x.s.set_cursor_shape(x.in.below(2), 7);
          break;
      }
      return fine(x);
    },
    [](Session& x) {
      x.s.toggle_key_line();
      return fine(x);
    },
    [](Session& x) {
      shift_run(x.s, x.in);
      return fine(x);
    },
    [](Session& x) {
      x.s.ring_bell();
      return fine(x);
    },
    [](Session& x) { return x.flushed(); },
    [](Session& x) {
      for (int i = 1 + x.in.below(50); i > 0; --i)
        x.s.print_line(std::to_string(i).append(text(x.in)));
      return fine(x);
    },
    [](Session& x) {
      if (x.presenter.form_screen_shown()) {
        const auto [c, r] = Session::sizes[x.in.below(3)];
        x.vt.lose_screen();
        x.vt.resize(c, r);
        x.presenter.resize(c, r);
      }
      return fine(x);
    },
    [](Session& x) {  // a character anywhere
      x.s.move_cursor(1 + x.in.below(x.s.rows()), 1 + x.in.below(x.s.columns()));
      x.s.write_char(static_cast<std::uint8_t>(x.in.next()));
      return fine(x);
    },
    [](Session& x) -> std::string {
      // Typing: one character a flush where the input cursor stands, as line input does.
      x.s.show_input_cursor(x.in.below(2) == 0);
      for (int i = 1 + x.in.below(6); i > 0; --i) {
        x.s.write_char(static_cast<std::uint8_t>(x.in.next()));
        if (std::string why = x.flushed(); !why.empty()) return "typing: " + why;
      }
      return {};
    },
};

// The end, as the program's end makes it: what the hand-back left wrong, empty when nothing.
inline std::string hand_back_fault(Session& x) {
  const TerminalDescription& d = x.d;
  EmulatedTerminal& vt = x.vt;
  if (x.in.below(2) == 0) x.s.restore_screen();
  const bool form_screen = x.presenter.form_screen_shown();
  const bool drawable = x.s.rows() == x.s.startup_rows();
  x.presenter.hand_back(x.s);
  const std::string& out = vt.output();
  if (!vt.fault().empty()) return "hand back: " + vt.fault();
  if (vt.alternate()) return "left on the alternate screen";
  for (auto [set, reset] : {std::pair{Cap::smkx, Cap::rmkx}, std::pair{Cap::rmam, Cap::smam},
                            std::pair{Cap::smcup, Cap::rmcup}, std::pair{Cap::civis, Cap::cnorm},
                            std::pair{Cap::smacs, Cap::rmacs}})
    if (std::string why = undone(out, d, set, reset); !why.empty()) return why;
  if (d.has(Cap::Ss) && d.has(Cap::Se)) {
    const std::size_t shape = std::max(last_of(out, d.expand(Cap::Ss, {2})) + 1,
                                       last_of(out, d.expand(Cap::Ss, {4})) + 1);
    if (shape != 0 && last_of(out, d.expand(Cap::Se)) + 1 < shape) return "shape not reset by Se";
  }
  if (d.string(Cap::Se) != "\x1b[0 q" && out.find("\x1b[0 q") != std::string::npos)
    return "CSI 0 q sent";
  if (vt.console_cursor_mode() > 0)
    return "console cursor mode left at " + std::to_string(vt.console_cursor_mode());
  if (d.has(Cap::cnorm) && d.has(Cap::civis) && !vt.cursor_visible()) return "cursor left hidden";
  if (d.auto_margins && !vt.autowrap()) return "autowrap left off";
  if (form_screen && !drawable && !d.has(Cap::smcup)) {
    // The form had the main screen: it is left cleared, the cursor at the top-left.
    for (int r = 1; r <= vt.rows(); ++r)
      if (!vt.text(r).empty()) return "row " + std::to_string(r) + " left showing " + vt.text(r);
    if (vt.cursor() != std::pair{1, 1}) return "cursor not left at the top-left";
  }
  return {};
}

}  // namespace session_detail

// Runs one session of at most `steps` operations; returns what went wrong, empty when nothing
// did. With `trace`, every step and every flush's bytes are written there.
inline std::string run_session(const SessionDescription& sd, std::span<const std::uint8_t> data,
                               std::string* trace = nullptr, int steps = 1 << 30) {
  using namespace session_detail;
  SessionBytes in(data);
  Session session(sd, in, Session::sizes[in.below(3)], trace);
  for (int step = 1; !in.done() && step <= steps; ++step) {
    const int op = in.below(static_cast<int>(operations.size()));
    if (trace) *trace += "step " + std::to_string(step) + ": op " + std::to_string(op) + "\n";
    try {
      if (std::string why = operations[static_cast<std::size_t>(op)](session); !why.empty())
        return "step " + std::to_string(step) + ": " + why;
    } catch (const RuntimeError&) {
      // A refused operation changes nothing.
    }
  }
  if (std::string why = session.flushed(); !why.empty()) return "last flush: " + why;
  return hand_back_fault(session);
}

}  // namespace sqf::terminal_test
