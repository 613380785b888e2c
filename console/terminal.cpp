#include "console/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <vector>

#include "console/console.hpp"
#include "console/cp437.hpp"

namespace sqf {

// ---------------------------------------------------------------------------------------
// Escape sequences

namespace esc {

std::string counted(int n, char final) {
  std::string s(csi);
  if (n != 1) s += std::to_string(n);
  s += final;
  return s;
}

std::string resize_window(int columns, int rows) {
  return std::string(csi) + std::to_string(window_resize) + ';' + std::to_string(rows) + ';' +
         std::to_string(columns) + window_op;
}

std::string margins(int top, int bottom) {
  return std::string(csi) + std::to_string(top) + ';' + std::to_string(bottom) + scroll_margins;
}

}  // namespace esc

ColourMode colour_mode_from_env(const char* colorterm) {
  if (colorterm == nullptr) return ColourMode::indexed;
  const std::string_view value = colorterm;
  return value == "truecolor" || value == "24bit" ? ColourMode::truecolor : ColourMode::indexed;
}

namespace {

// ---------------------------------------------------------------------------------------
// Colours

struct Rgb {
  std::uint8_t r, g, b;
};

// The 16 text colours as the VGA shows them.
constexpr std::array<Rgb, 16> vga_palette{{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

// The terminal's colour index of each of the eight base colours: the PC numbers blue 1 and
// red 4 (likewise cyan 3 and brown 6) sit the other way round in the terminal's order.
constexpr std::array<int, 8> terminal_index{0, 4, 2, 6, 1, 5, 3, 7};

int foreground_of(std::uint8_t attribute) {
  return attribute & 0x0F;
}
int background_of(std::uint8_t attribute) {
  return (attribute >> 4) & 0x07;
}
bool blink_of(std::uint8_t attribute) {
  return (attribute & 0x80) != 0;
}

void append_rgb(std::string& s, int selector, int colour) {
  const Rgb rgb = vga_palette[static_cast<std::size_t>(colour)];
  s += std::to_string(selector) + ";2;" + std::to_string(rgb.r) + ';' + std::to_string(rgb.g) +
       ';' + std::to_string(rgb.b);
}

void append_foreground(std::string& s, int colour, ColourMode mode) {
  if (mode == ColourMode::truecolor) return append_rgb(s, 38, colour);
  const int base = colour < 8 ? 30 : 90;
  s += std::to_string(base + terminal_index[static_cast<std::size_t>(colour & 7)]);
}

void append_background(std::string& s, int colour, ColourMode mode) {
  if (mode == ColourMode::truecolor) return append_rgb(s, 48, colour);
  s += std::to_string(40 + terminal_index[static_cast<std::size_t>(colour)]);
}

// The SGR that takes the pen from `from` to `to`; empty when nothing changes.
std::string sgr_change(Presenter::PenState from, std::uint8_t to, ColourMode mode) {
  using Pen = Presenter::Pen;
  if (from.kind == Pen::attribute && from.attribute == to) return {};
  std::string params;
  const auto add = [&params](auto&& append) {
    if (!params.empty()) params += ';';
    append();
  };
  const bool known = from.kind == Pen::attribute;
  if (from.kind == Pen::unknown) params = "0";
  if (!known || foreground_of(from.attribute) != foreground_of(to))
    add([&] { append_foreground(params, foreground_of(to), mode); });
  if (!known || background_of(from.attribute) != background_of(to))
    add([&] { append_background(params, background_of(to), mode); });
  if (known ? blink_of(from.attribute) != blink_of(to) : blink_of(to))
    add([&] { params += blink_of(to) ? "5" : "25"; });
  return std::string(esc::csi) + params + esc::graphic_rendition;
}

// A cell that looks blank: a space (or code 0) on black, which is what a cleared row shows.
bool looks_blank(const Cell& cell) {
  return (cell.code == 0x20 || cell.code == 0) && background_of(cell.attribute) == 0;
}

std::string_view glyph_of(std::uint8_t code) {
  return cp437_utf8(code);
}

// ---------------------------------------------------------------------------------------
// Composing one flush

struct Geometry {
  int term_columns;
  int term_rows;
  int grid_columns;
  int grid_rows;
  int drawable_columns;  // grid columns that the terminal has
  bool inline_mode;      // relative moves from the anchor line only
  bool newline_adds_cr;
  ColourMode colours;
  // Inline rows above this one have scrolled off the terminal's top.
  int first_reachable = 1;
};

using CursorAt = Presenter::CursorAt;
using PenState = Presenter::PenState;
using Pen = Presenter::Pen;

// The terminal cursor and pen as the composed bytes leave them, and the bytes.
class Composer {
 public:
  Composer(const Geometry& g, CursorCoordinate row, CursorCoordinate column, PenState pen,
           int lines)
      : g_(&g), row_(row), column_(column), pen_(pen), lines_(lines) {}

  std::string out;

  CursorCoordinate row() const { return row_; }
  CursorCoordinate column() const { return column_; }
  PenState pen() const { return pen_; }
  int lines() const { return lines_; }

  void raw(std::string_view bytes) { out += bytes; }
  void cursor_unknown() { row_.reset(), column_.reset(); }
  void cursor_set(int row, int column) { row_ = row, column_ = column; }
  void pen_unknown() { pen_ = {}; }

  void pen_to(std::uint8_t attribute) {
    out += sgr_change(pen_, attribute, g_->colours);
    pen_ = {Pen::attribute, attribute};
  }
  void pen_reset() {
    if (pen_.kind == Pen::terminal_default) return;
    out += esc::sgr_reset;
    pen_ = {Pen::terminal_default, 0};
  }

  // Writes a cell's glyph at the cursor; autowrap is off, so the last column holds it.
  void put(const Cell& cell) {
    pen_to(cell.attribute);
    out += glyph_of(cell.code);
    if (column_) column_ = std::min(*column_ + 1, g_->term_columns);
  }

  // The cheapest way to the cell; inline, rows below the drawn lines are made by CR LF.
  void move_to(int row, int column) {
    if (g_->inline_mode && row > lines_) extend_to(row);
    out += move_bytes(row, column);
    row_ = row;
    column_ = column;
  }

  // Bytes of the cheapest move from the cursor to (row, column), without making lines.
  std::string move_bytes(int row, int column) const {
    std::string best;
    bool have = false;
    const auto consider = [&](std::string candidate) {
      if (!have || candidate.size() < best.size()) best = std::move(candidate), have = true;
    };
    if (!g_->inline_mode) consider(cup(row, column));
    if (!row_) return best;
    const int dr = row - *row_;
    if (dr == 0) consider(horizontal(column_, column));
    if (dr < 0) consider(esc::counted(-dr, esc::cursor_up) + horizontal(column_, column));
    if (dr > 0) {
      consider(esc::counted(dr, esc::cursor_down) + horizontal(column_, column));
      const std::string feeds(static_cast<std::size_t>(dr), '\n');
      if (g_->newline_adds_cr)
        consider(feeds + horizontal(1, column));
      else
        consider(feeds + horizontal(column_, column));
    }
    return best;
  }

 private:
  static std::string cup(int row, int column) {
    if (row == 1 && column == 1) return std::string(esc::cursor_home);
    std::string s(esc::csi);
    s += std::to_string(row);
    if (column != 1) s += ';' + std::to_string(column);
    s += esc::cursor_position;
    return s;
  }

  static std::string horizontal(CursorCoordinate from, int to) {
    if (from && *from == to) return {};
    if (to == 1) return std::string(esc::carriage_return);
    std::string best = std::string(esc::csi) + std::to_string(to) + esc::column_absolute;
    if (!from) return best;
    const int d = to - *from;
    std::string relative = d > 0 ? esc::counted(d, esc::cursor_forward)
                                 : (-d <= 3 ? std::string(static_cast<std::size_t>(-d), '\b')
                                            : esc::counted(-d, esc::cursor_back));
    return relative.size() < best.size() ? relative : best;
  }

  void extend_to(int row) {
    // A line feed that the terminal's output processing makes CR LF needs no CR before it.
    out += move_bytes(lines_, g_->newline_adds_cr && column_ ? *column_ : 1);
    const std::string_view crlf = g_->newline_adds_cr ? "\n" : "\r\n";
    for (int r = lines_; r < row; ++r) out += crlf;
    row_ = row;
    column_ = 1;
    lines_ = row;
  }

  const Geometry* g_;
  CursorCoordinate row_;
  CursorCoordinate column_;
  PenState pen_;
  int lines_;
};

// One row of the surface, as the terminal shows it.
struct RowShown {
  std::vector<Cell> cells;
  std::vector<char> known;
  bool tail_dirty = false;
};

int first_difference(std::span<const Cell> want, const RowShown& shown, int width) {
  for (int c = 0; c < width; ++c)
    if (!shown.known[c] || shown.cells[c] != want[c]) return c;
  return -1;
}

// Writes every cell of the row that differs, taking the cursor there by a move or, when
// cheaper, by writing the unchanged cells between again.
void draw_row_cells(Composer& w, const Geometry& g, int row, std::span<const Cell> want,
                    RowShown& shown) {
  const int width = g.drawable_columns;
  for (int c = 0; c < width; ++c) {
    if (shown.known[c] && shown.cells[c] == want[c]) continue;
    const int column = c + 1;
    bool rewrote = false;
    if (w.row() == row && w.column() && *w.column() < column && w.pen().kind == Pen::attribute) {
      std::size_t gap_bytes = 0;
      bool same_pen = true;
      for (int k = *w.column() - 1; k < c && same_pen; ++k) {
        same_pen = shown.known[k] && want[k].attribute == w.pen().attribute;
        gap_bytes += glyph_of(want[k].code).size();
      }
      if (same_pen && gap_bytes <= w.move_bytes(row, column).size()) {
        for (int k = *w.column() - 1; k < c; ++k) w.put(want[k]);
        rewrote = true;
      }
    }
    if (!rewrote) w.move_to(row, column);
    w.put(want[c]);
    shown.cells[c] = want[c];
    shown.known[c] = true;
  }
  if (shown.tail_dirty) {
    if (g.term_columns > g.grid_columns) {
      w.move_to(row, g.grid_columns + 1);
      w.pen_reset();
      w.raw(esc::erase_line_right);
    }
    shown.tail_dirty = false;
  }
}

// Whether the row's change is its cells from `p` on shifted by `k` (right when k > 0).
bool is_shift(std::span<const Cell> want, const RowShown& shown, int width, int p, int k) {
  if (k > 0) {
    for (int j = p + k; j < width; ++j)
      if (want[j] != shown.cells[j - k]) return false;
  } else {
    for (int j = p; j < width + k; ++j)
      if (want[j] != shown.cells[j - k]) return false;
  }
  return true;
}

constexpr int max_shift = 16;

// Moves the row's cells by insert (k > 0) or delete (k < 0) characters at column p + 1; the
// cells that come in are unknown until drawn.
void shift_cells(Composer& w, int row, int p, int k, int width, RowShown& shown) {
  w.move_to(row, p + 1);
  if (k > 0) {
    w.raw(esc::counted(k, esc::insert_chars));
    for (int j = width - 1; j >= p + k; --j) shown.cells[j] = shown.cells[j - k];
    for (int j = p; j < p + k; ++j) shown.known[j] = false;
  } else {
    w.raw(esc::counted(-k, esc::delete_chars));
    for (int j = p; j < width + k; ++j) shown.cells[j] = shown.cells[j - k];
    for (int j = width + k; j < width; ++j) shown.known[j] = false;
  }
}

// Draws one row the cheapest way: cell by cell, or by shifting its tail when the terminal's
// line ends with the grid (so nothing is pushed into or pulled from columns beyond it).
void draw_row(Composer& w, const Geometry& g, int row, std::span<const Cell> want,
              RowShown& shown) {
  const int width = g.drawable_columns;
  Composer best = w;
  RowShown best_row = shown;
  draw_row_cells(best, g, row, want, best_row);
  const int p = first_difference(want, shown, width);
  const bool shiftable =
      p >= 0 && g.term_columns == g.grid_columns &&
      std::all_of(shown.known.begin(), shown.known.end(), [](bool k) { return k; });
  if (shiftable) {
    for (int sign : {1, -1}) {
      for (int n = 1; n <= max_shift && p + n < width; ++n) {
        const int k = sign * n;
        if (!is_shift(want, shown, width, p, k)) continue;
        Composer trial = w;
        RowShown trial_row = shown;
        shift_cells(trial, row, p, k, width, trial_row);
        draw_row_cells(trial, g, row, want, trial_row);
        if (trial.out.size() < best.out.size())
          best = std::move(trial), best_row = std::move(trial_row);
        break;
      }
    }
  }
  w = std::move(best);
  shown = std::move(best_row);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The presenter

struct Presenter::Draw {
  std::string out;
  int rows_drawn = 0;
};

Presenter::Presenter(PresenterOptions options, Sink sink)
    : options_(options), sink_(std::move(sink)) {}

void Presenter::resize(int columns, int rows) {
  options_.columns = columns;
  options_.rows = rows;
  full_redraw_ = true;
}

void Presenter::ensure_grid(Surface& s, const Screen& screen) {
  if (s.columns == screen.columns() && s.rows == screen.rows()) return;
  s.columns = screen.columns();
  s.rows = screen.rows();
  const auto cells = static_cast<std::size_t>(s.columns * s.rows);
  s.cells.assign(cells, Cell{});
  s.known.assign(cells, false);
  s.tail_dirty.assign(static_cast<std::size_t>(s.rows), &s == &main_surface_);
}

namespace {

bool is_startup_size(const Screen& screen) {
  return screen.columns() == screen.startup_columns() && screen.rows() == screen.startup_rows();
}

// The last row that shows something, 0 when none does.
int last_shown_row(const Screen& screen) {
  for (int r = screen.rows(); r >= 1; --r)
    for (int c = 1; c <= screen.columns(); ++c)
      if (!looks_blank(screen.cell(r, c))) return r;
  return 0;
}

void forget(Presenter::Surface& s, bool tail) {
  std::fill(s.known.begin(), s.known.end(), false);
  std::fill(s.tail_dirty.begin(), s.tail_dirty.end(), tail);
}

// A scroll of the print viewport: the rows that moved up by `n` are scrolled on the terminal
// too, inside scroll margins, rather than drawn again. Only on the alternate screen, where
// rows are absolute. Returns whether it scrolled.
bool scroll_viewport(Composer& w, const Geometry& g, Presenter::Surface& s, const Screen& screen,
                     const std::vector<int>& differing) {
  const int top = screen.viewport_top();
  const int bottom = screen.viewport_bottom();
  if (g.inline_mode || bottom > g.term_rows || bottom - top < 2) return false;
  const auto width = static_cast<std::size_t>(s.columns);
  const std::span<const Cell> cells = screen.cells();
  const auto row_is = [&](int model_row, int shown_row) {
    const std::size_t want = static_cast<std::size_t>(model_row - 1) * width;
    const std::size_t have = static_cast<std::size_t>(shown_row - 1) * width;
    for (std::size_t c = 0; c < width; ++c)
      if (!s.known[have + c] || s.cells[have + c] != cells[want + c]) return false;
    return true;
  };
  // Most flushes change one row (an echoed key): only rows that differ can be spared.
  std::vector<int> changed;
  for (int r : differing)
    if (r >= top && r <= bottom) changed.push_back(r);
  if (changed.size() < 2) return false;
  // Rows compared by fingerprint first, so that trying every distance stays cheap.
  const auto fingerprint = [&](const Cell* row) {
    std::uint64_t h = 1469598103934665603u;
    for (std::size_t c = 0; c < width; ++c)
      h = (h ^ (row[c].code | (row[c].attribute << 8))) * 1099511628211u;
    return h;
  };
  std::vector<std::uint64_t> want(static_cast<std::size_t>(bottom + 1));
  std::vector<std::uint64_t> have(static_cast<std::size_t>(bottom + 1));
  for (int r = top; r <= bottom; ++r) {
    const std::size_t at = static_cast<std::size_t>(r - 1) * width;
    want[static_cast<std::size_t>(r)] = fingerprint(&cells[at]);
    have[static_cast<std::size_t>(r)] = fingerprint(&s.cells[at]);
  }
  int best_n = 0;
  int best_saved = 1;  // a scroll must spare more than one row's drawing to pay
  for (int n = 1; n <= bottom - top; ++n) {
    int saved = 0;
    for (int r : changed)
      if (r <= bottom - n &&
          want[static_cast<std::size_t>(r)] == have[static_cast<std::size_t>(r + n)] &&
          row_is(r, r + n))
        ++saved;
    if (saved > best_saved) best_saved = saved, best_n = n;
  }
  if (best_n == 0) return false;
  // Lines that come in are erased in the pen's background: the default one.
  w.pen_reset();
  w.raw(esc::margins(top, bottom));
  w.raw(esc::counted(best_n, esc::scroll_up));
  w.raw(esc::margins_reset);
  w.cursor_set(1, 1);
  const auto row_begin = [&](int r) {
    return static_cast<std::ptrdiff_t>(static_cast<std::size_t>(r - 1) * width);
  };
  std::copy(s.cells.begin() + row_begin(top + best_n), s.cells.begin() + row_begin(bottom + 1),
            s.cells.begin() + row_begin(top));
  std::copy(s.known.begin() + row_begin(top + best_n), s.known.begin() + row_begin(bottom + 1),
            s.known.begin() + row_begin(top));
  std::fill(s.known.begin() + row_begin(bottom - best_n + 1),
            s.known.begin() + row_begin(bottom + 1), false);
  return true;
}

}  // namespace

void Presenter::switch_surface(Draw& d, const Screen& screen) {
  const bool want_alternate = !is_startup_size(screen);
  if (want_alternate == alternate_) return;
  alternate_ = want_alternate;
  if (alternate_) {
    // 1049 saves the main screen's cursor; the alternate screen starts erased.
    d.out += esc::alternate_enter;
    d.out += esc::sgr_reset;
    d.out += esc::erase_screen;
    pen_ = {Pen::terminal_default, 0};
    alternate_surface_ = Surface{};
    ensure_grid(alternate_surface_, screen);
    alternate_surface_.cursor = {std::nullopt, std::nullopt};
  } else {
    // Some terminals restore the cursor's visibility and shape with its position.
    d.out += esc::alternate_leave;
    pen_ = {};
    cursor_shown_.reset();
    cursor_insert_.reset();
  }
}

void Presenter::redraw_everything(Draw& d) {
  if (alternate_) {
    d.out += esc::sgr_reset;
    d.out += esc::erase_screen;
    pen_ = {Pen::terminal_default, 0};
    forget(alternate_surface_, false);
    alternate_surface_.cursor = {std::nullopt, std::nullopt};
  } else {
    forget(main_surface_, true);
  }
}

void Presenter::compose(Draw& d, Screen& screen) {
  if (!started_) {
    d.out += esc::autowrap_off;
    started_ = true;
  }
  switch_surface(d, screen);
  if (full_redraw_) {
    redraw_everything(d);
    full_redraw_ = false;
  }
  Surface& s = surface();
  ensure_grid(s, screen);

  Geometry g{options_.columns,
             options_.rows,
             screen.columns(),
             screen.rows(),
             std::min(screen.columns(), options_.columns),
             !alternate_,
             options_.newline_adds_cr,
             options_.colours};
  Composer w(g, s.cursor.row, s.cursor.column, pen_, s.lines);

  const CursorView view = screen.cursor_view();
  int last_row = std::min(screen.rows(), options_.rows);
  if (!alternate_) {
    // Inline: the rows that show something or hold the cursor, and those drawn before.
    last_row = std::max({last_shown_row(screen), view.shown ? view.row : 0, s.lines});
    last_row = std::min(last_row, screen.rows());
    g.first_reachable = std::max(1, s.lines - options_.rows + 1);
  }

  const std::span<const Cell> cells = screen.cells();
  const auto width = static_cast<std::size_t>(s.columns);
  // The rows that differ from what the terminal shows: most flushes touch one or two.
  const auto differing_rows = [&] {
    std::vector<int> rows;
    for (int r = g.first_reachable; r <= last_row; ++r) {
      const std::size_t begin = static_cast<std::size_t>(r - 1) * width;
      // Cells are two plain bytes, so a row compares as memory.
      static_assert(sizeof(Cell) == 2);
      const auto n = static_cast<std::size_t>(g.drawable_columns);
      const bool same = !s.tail_dirty[static_cast<std::size_t>(r - 1)] &&
                        std::memchr(&s.known[begin], 0, n) == nullptr &&
                        std::memcmp(&s.cells[begin], &cells[begin], n * sizeof(Cell)) == 0;
      if (!same) rows.push_back(r);
    }
    return rows;
  };
  std::vector<int> differing = differing_rows();
  if (scroll_viewport(w, g, s, screen, differing)) {
    d.rows_drawn += 2;
    differing = differing_rows();
  }
  for (int r : differing) {
    const std::size_t begin = static_cast<std::size_t>(r - 1) * width;
    const std::span<const Cell> want = cells.subspan(begin, width);
    RowShown shown{{s.cells.begin() + static_cast<std::ptrdiff_t>(begin),
                    s.cells.begin() + static_cast<std::ptrdiff_t>(begin + width)},
                   {s.known.begin() + static_cast<std::ptrdiff_t>(begin),
                    s.known.begin() + static_cast<std::ptrdiff_t>(begin + width)},
                   s.tail_dirty[static_cast<std::size_t>(r - 1)]};
    draw_row(w, g, r, want, shown);
    std::copy(shown.cells.begin(), shown.cells.end(),
              s.cells.begin() + static_cast<std::ptrdiff_t>(begin));
    std::copy(shown.known.begin(), shown.known.end(),
              s.known.begin() + static_cast<std::ptrdiff_t>(begin));
    s.tail_dirty[static_cast<std::size_t>(r - 1)] = shown.tail_dirty;
    ++d.rows_drawn;
  }
  for (int bells = screen.take_bells(); bells > 0; --bells) w.raw(esc::bell);

  // The cursor: where the model shows it, in its shape; hidden when the model hides it.
  const bool reachable = alternate_ ? view.row <= options_.rows
                                    : view.row >= std::max(1, w.lines() - options_.rows + 1);
  if (view.shown && reachable) {
    w.move_to(view.row, std::min(view.column, g.drawable_columns));
    if (cursor_insert_ != view.insert)
      w.raw(view.insert ? esc::cursor_block : esc::cursor_underline);
    cursor_insert_ = view.insert;
  }
  const bool show = view.shown && reachable;
  if (cursor_shown_ != show) w.raw(show ? esc::cursor_show : esc::cursor_hide);
  cursor_shown_ = show;

  d.out += w.out;
  pen_ = w.pen();
  s.lines = w.lines();
  s.cursor = {w.row(), w.column()};
}

void Presenter::flush(Screen& screen) {
  Draw d;
  compose(d, screen);
  if (d.out.empty()) return;
  if (d.rows_drawn > 1) {
    d.out.insert(0, esc::sync_begin);
    d.out += esc::sync_end;
  }
  sink_(d.out);
}

void Presenter::hand_back(Screen& screen) {
  Draw d;
  const bool drawable = is_startup_size(screen);
  if (drawable) compose(d, screen);
  std::string tail(esc::sgr_reset);
  if (alternate_) {
    tail += esc::alternate_leave;
    alternate_ = false;
  }
  Surface& s = main_surface_;
  if (drawable) {
    // The shell's prompt goes on the first row below what stays on the screen.
    const CursorView view = screen.cursor_view();
    const int below_cursor = screen.cursor_row() + (screen.cursor_column() > 1 ? 1 : 0);
    const int target = std::max(last_shown_row(screen) + 1, view.shown ? below_cursor : 1);
    Geometry g{options_.columns,
               options_.rows,
               screen.columns(),
               screen.rows(),
               std::min(screen.columns(), options_.columns),
               true,
               options_.newline_adds_cr,
               options_.colours};
    Composer w(g, s.cursor.row, s.cursor.column, {Pen::terminal_default, 0}, s.lines);
    w.move_to(target, 1);
    tail += w.out;
    tail += esc::erase_line_right;
    s.lines = w.lines();
    s.cursor = {target, 1};
  } else {
    tail += esc::carriage_return;
  }
  pen_ = {Pen::terminal_default, 0};
  tail += esc::autowrap_on;
  tail += esc::cursor_default;
  tail += esc::cursor_show;
  started_ = false;
  cursor_shown_.reset();
  cursor_insert_.reset();
  d.out += tail;
  sink_(d.out);
}

// ---------------------------------------------------------------------------------------
// File descriptors and writing

TerminalFd& TerminalFd::operator=(TerminalFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

TerminalFd::~TerminalFd() {
  if (fd_ >= 0) ::close(fd_);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Raw mode

termios raw_settings(const termios& found) {
  termios raw = found;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

std::optional<RawMode> RawMode::enter(int fd) {
  termios found{};
  if (::tcgetattr(fd, &found) != 0) return std::nullopt;
  const termios raw = raw_settings(found);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return std::nullopt;
  return RawMode(fd, found, raw);
}

RawMode::RawMode(RawMode&& other) noexcept
    : fd_(other.fd_), saved_(other.saved_), raw_(other.raw_) {
  other.fd_ = -1;
}

void RawMode::restore() {
  if (fd_ < 0) return;
  // TCSANOW: never wait for output to drain to a terminal that may be gone.
  ::tcsetattr(fd_, TCSANOW, &saved_);
  fd_ = -1;
}

// ---------------------------------------------------------------------------------------
// Signals

namespace signals {
namespace {

int pipe_fds[2] = {-1, -1};
volatile std::sig_atomic_t resize_flag = 0;
volatile std::sig_atomic_t termination_flag = 0;
bool installed = false;

// What the crash restore needs, set before the terminal is changed.
volatile std::sig_atomic_t crash_fd = -1;
volatile std::sig_atomic_t crash_alternate = 0;
termios crash_termios{};

// One literal string each: leave everything as a shell expects it.
constexpr std::string_view restore_main = "\x1b[?2026l\x1b[0m\x1b[?7h\x1b[0 q\x1b[?25h\r\n";
constexpr std::string_view restore_alternate =
    "\x1b[?2026l\x1b[0m\x1b[?1049l\x1b[?7h\x1b[0 q\x1b[?25h\r\n";

constexpr std::array<int, 4> termination_signals{SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr std::array<int, 4> crash_signals{SIGSEGV, SIGBUS, SIGFPE, SIGABRT};

struct Saved {
  int signal;
  struct sigaction action;
};
std::array<Saved, termination_signals.size() + crash_signals.size() + 3> saved_actions{};
std::size_t saved_count = 0;

void wake() {
  const int saved_errno = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(pipe_fds[1], &byte, 1);
  errno = saved_errno;
}

void on_resize(int) {
  resize_flag = 1;
  wake();
}

void on_termination(int sig) {
  termination_flag = sig;
  wake();
}

void on_crash(int sig) {
  restore_terminal_now();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void set_handler(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  Saved& saved = saved_actions[saved_count++];
  saved.signal = sig;
  ::sigaction(sig, &action, &saved.action);
}

}  // namespace

void install() {
  if (installed) return;
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) pipe_fds[0] = pipe_fds[1] = -1;
  saved_count = 0;
  // SA_RESTART: file operations elsewhere never see EINTR; the waits here use poll, which
  // returns on a signal regardless.
  set_handler(SIGPIPE, SIG_IGN, 0);
  set_handler(SIGXFSZ, SIG_IGN, 0);  // a write past the file size limit fails with EFBIG
  set_handler(SIGWINCH, on_resize, SA_RESTART);
  for (int sig : termination_signals) set_handler(sig, on_termination, SA_RESTART);
  for (int sig : crash_signals) set_handler(sig, on_crash, SA_RESETHAND | SA_NODEFER);
  installed = true;
}

void uninstall() {
  if (!installed) return;
  for (std::size_t i = saved_count; i-- > 0;)
    ::sigaction(saved_actions[i].signal, &saved_actions[i].action, nullptr);
  saved_count = 0;
  for (int& fd : pipe_fds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  resize_flag = 0;
  termination_flag = 0;
  installed = false;
}

int wake_fd() {
  return pipe_fds[0];
}

void drain() {
  // Only a handler that ran has written the pipe: nothing to read otherwise, and a byte that
  // lands just after this check wakes the next wait, which drains it then.
  if (pipe_fds[0] < 0 || (resize_flag == 0 && termination_flag == 0)) return;
  char buffer[64];
  while (::read(pipe_fds[0], buffer, sizeof buffer) > 0) {
  }
}

bool take_resize() {
  if (resize_flag == 0) return false;
  resize_flag = 0;
  return true;
}

int take_termination() {
  const int sig = termination_flag;
  termination_flag = 0;
  return sig;
}

void arm_crash_restore(int fd, const termios* saved, bool alternate_screen) {
  crash_fd = -1;
  if (saved != nullptr) crash_termios = *saved;
  crash_alternate = alternate_screen ? 1 : 0;
  crash_fd = fd;
}

void disarm_crash_restore() {
  crash_fd = -1;
}

void restore_terminal_now() {
  const int fd = crash_fd;
  if (fd < 0) return;
  const std::string_view text = crash_alternate != 0 ? restore_alternate : restore_main;
  [[maybe_unused]] ssize_t ignored = ::write(fd, text.data(), text.size());
  ::tcsetattr(fd, TCSANOW, &crash_termios);
}

}  // namespace signals

// ---------------------------------------------------------------------------------------
// Key sources

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the fd or the wake fd; -1 timeout waits for ever. Returns what was readable.
struct Ready {
  bool input = false;
  bool woken = false;
};

Ready wait_for(int fd, int wake, int timeout_ms) {
  std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {wake, POLLIN, 0}}};
  const nfds_t count = wake >= 0 ? 2 : 1;
  const int n = ::poll(fds.data(), count, timeout_ms);
  if (n <= 0) return {};
  return {(fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0,
          count == 2 && (fds[1].revents & POLLIN) != 0};
}

}  // namespace

TerminalKeySource::TerminalKeySource(int fd, WaitHooks hooks, const char* term)
    : fd_(fd), hooks_(std::move(hooks)) {
  if (term != nullptr) decoder_.add_terminfo(term);
}

void TerminalKeySource::feed(std::string_view bytes) {
  std::vector<Key> keys;
  for (char byte : bytes) decoder_.feed(static_cast<std::uint8_t>(byte), keys);
  queue_.insert(queue_.end(), keys.begin(), keys.end());
  if (!bytes.empty()) last_byte_ = Clock::now();
}

bool TerminalKeySource::read_available(bool readable) {
  if (ended_) return false;
  char buffer[4096];
  while (readable || wait_for(fd_, -1, 0).input) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    feed({buffer, static_cast<std::size_t>(n)});
    // A short read took everything that was there; a full one may have left more.
    drained_ = static_cast<std::size_t>(n) < sizeof buffer;
    if (drained_) break;
    readable = false;
  }
  return true;
}

void TerminalKeySource::check_escape_timer() {
  if (!decoder_.pending()) return;
  if (Clock::now() - last_byte_ < std::chrono::milliseconds(KeyDecoder::esc_timeout_ms)) return;
  std::vector<Key> keys;
  decoder_.timeout(keys);
  queue_.insert(queue_.end(), keys.begin(), keys.end());
}

std::optional<Key> TerminalKeySource::take() {
  const Key key = queue_.front();
  queue_.pop_front();
  return key;
}

bool TerminalKeySource::key_waiting() {
  // Right after a read that took everything, asking the terminal again would find what a
  // key typed in the same microseconds brings at best; the next wait takes that at once.
  if (!drained_) read_available();
  drained_ = false;
  check_escape_timer();
  just_looked_ = queue_.empty();
  return !just_looked_;
}

std::optional<Key> TerminalKeySource::wait_key() {
  // Right after key_waiting() found nothing (line input's way) another look would only
  // repeat it: bytes that came since make the wait below return at once.
  if (!just_looked_) read_available();
  just_looked_ = false;
  check_escape_timer();
  if (!queue_.empty()) return take();
  if (hooks_.show) hooks_.show();
  while (queue_.empty()) {
    if (ended_) {
      // The terminal has gone: a hang-up, whether or not its SIGHUP has arrived yet.
      if (hooks_.signalled) hooks_.signalled();
      throw TerminationSignal{SIGHUP};
    }
    int timeout = -1;
    if (decoder_.pending()) {
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_byte_);
      timeout = std::max(0, KeyDecoder::esc_timeout_ms - static_cast<int>(waited.count()));
    }
    const Ready ready = wait_for(fd_, hooks_.wake_fd, timeout);
    if (ready.woken && hooks_.signalled) hooks_.signalled();
    if (ready.input) read_available(true);
    check_escape_timer();
  }
  return take();
}

void TerminalKeySource::discard_typeahead() {
  read_available();
  queue_.clear();
  std::vector<Key> dropped;
  decoder_.timeout(dropped);
  ::tcflush(fd_, TCIFLUSH);
}

Key key_of_stream_byte(std::uint8_t byte) {
  if (byte == 254) return {KeyName::bell, 0};
  if (byte == 0) return {KeyName::literal, 254};
  if (byte < 32) return {KeyName::character, byte};
  return {KeyName::literal, byte};
}

StreamKeySource::StreamKeySource(int fd, WaitHooks hooks) : fd_(fd), hooks_(std::move(hooks)) {}

bool StreamKeySource::readable_now() {
  return wait_for(fd_, -1, 0).input;
}

void StreamKeySource::fill() {
  buffer_.resize(4096);
  next_ = 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      wait_for(fd_, -1, -1);
      continue;
    }
    if (n <= 0) {
      ended_ = true;
      buffer_.clear();
      return;
    }
    buffer_.resize(static_cast<std::size_t>(n));
    return;
  }
}

bool StreamKeySource::key_waiting() {
  return next_ < buffer_.size() || ended_ || readable_now();
}

std::optional<Key> StreamKeySource::wait_key() {
  if (next_ >= buffer_.size() && !ended_) {
    if (!readable_now()) {
      if (hooks_.show) hooks_.show();
      for (;;) {
        const Ready ready = wait_for(fd_, hooks_.wake_fd, -1);
        if (ready.woken && hooks_.signalled) hooks_.signalled();
        if (ready.input) break;
      }
    }
    fill();
  }
  if (next_ >= buffer_.size()) return std::nullopt;
  return key_of_stream_byte(static_cast<std::uint8_t>(buffer_[next_++]));
}

// Bytes of a file or a pipe are the answers themselves, not keys typed ahead: none is dropped.
void StreamKeySource::discard_typeahead() {}

}  // namespace sqf
