#include "terminal/composer.hpp"

#include <array>
#include <cstdint>
#include <memory>

#include "terminal/escapes.hpp"
#include "terminal/parameters.hpp"

namespace sqf {

namespace {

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

int packed(int colour) {
  const Rgb c = vga_palette[static_cast<std::size_t>(colour)];
  return (c.r << 16) | (c.g << 8) | c.b;
}

// How an attribute shows under a colour model: colour values for setaf and setab (-1: the
// terminal's default), and the attributes.
struct Look {
  int fg = -1;
  int bg = -1;
  bool bold = false;
  bool blink = false;
};

}  // namespace

std::string Dialect::clear_and_home() const {
  std::string s = str(Cap::clear);
  if (s.empty()) return param(Cap::cup, 0, 0) + str(Cap::ed);
  // ansi.sys's clear is ED 2 alone, which its imitators (and libvterm) take without homing.
  if (has(Cap::home) && s.find(str(Cap::home)) == std::string::npos) s += str(Cap::home);
  return s;
}

Dialect::Dialect(TerminalDescription d) : description(std::move(d)), glyphs(description) {
  plain.resize(cap_count);
  for (std::size_t i = 0; i < cap_count; ++i) {
    const std::string& s = description.strings[i];
    plain[i] = s.find('%') == std::string::npos ? without_padding(s) : s;
  }
  attributes = has(Cap::sgr0);
  const bool setters = attributes && has(Cap::setaf) && has(Cap::setab);
  if (!setters || description.colours < 8)
    colours = ColourModel::none;
  else if (description.direct_colour)
    colours = ColourModel::direct;
  else if (description.true_colour)
    colours = ColourModel::rgb_sgr;
  else if (description.colours >= 16)
    colours = ColourModel::sixteen;
  else
    colours = ColourModel::eight;
  // A shape can only be used where the terminal's own one can be put back.
  const auto console_mode = [](const std::string& s) {
    return s.find("\x1b[?") != std::string::npos && !s.empty() && s.back() == 'c';
  };
  if (has(Cap::Ss) && has(Cap::Se))
    shapes = ShapeControl::ss;
  else if (console_mode(str(Cap::cvvis)) && console_mode(str(Cap::cnorm)) && has(Cap::civis))
    shapes = ShapeControl::console_modes;
  else
    shapes = ShapeControl::none;
  alternate = has(Cap::smcup) && has(Cap::rmcup);
  autowrap_control = description.auto_margins && has(Cap::rmam) && has(Cap::smam);
  sync = has(Cap::Sync);
  // The modes, one line each: where the entry has both strings, and `wanted`.
  const auto mode = [this](bool wanted, Cap set, Cap undo) {
    if (wanted && has(set) && has(undo)) modes.push_back({str(set), str(undo)});
  };
  mode(autowrap_control, Cap::rmam, Cap::smam);  // autowrap off
  mode(true, Cap::smkx, Cap::rmkx);              // the keypad's keys transmit
  // The alternate characters: made available (enacs, where the entry needs it) and left
  // again; the flushes leave them already, a crash in the middle of one may not.
  if (glyphs.uses_alternate()) modes.push_back({str(Cap::enacs), str(Cap::rmacs)});
  // Inline drawing needs relative moves both ways, and a last column that never scrolls.
  const bool wraps = description.auto_margins && !autowrap_control;
  inline_possible = alternate && has(Cap::cr) && has(Cap::ind) &&
                    (has(Cap::cuu) || has(Cap::cuu1)) && (has(Cap::cud) || has(Cap::cud1)) &&
                    (has(Cap::hpa) || has(Cap::cuf) || has(Cap::cuf1)) &&
                    (!wraps || description.newline_glitch);
  // cup prints two numbers of one digit at least; home is shorter still where it is used.
  shortest_address = std::min(has(Cap::home) ? str(Cap::home).size() : std::string::npos,
                              param(Cap::cup, 0, 0).size());
}

std::string Dialect::param(Cap c, int a) const {
  if (a < 0 || a >= memo_values) return description.expand(c, {a});
  if (memo_.empty()) memo_.resize(cap_count);
  auto& values = memo_[static_cast<std::size_t>(c)];
  // Grown as far as the values asked for, within room made once.
  if (values.capacity() == 0) values.reserve(memo_values);
  if (values.size() <= static_cast<std::size_t>(a)) values.resize(static_cast<std::size_t>(a) + 1);
  auto& slot = values[static_cast<std::size_t>(a)];
  if (!slot) slot = description.expand(c, {a});
  return *slot;
}

std::string Dialect::set_modes() const {
  std::string s;
  for (const TerminalMode& m : modes) s += m.set;
  return s;
}

std::string Dialect::undo_modes() const {
  std::string s;
  for (const TerminalMode& m : modes) s += m.undo;
  return s;
}

std::optional<std::string> Dialect::repeated(Cap one, Cap many, int n) const {
  Cheapest k;
  if (has(many)) k.offer(param(many, n));
  if (has(one)) k.offer_repeated(str(one), n);
  return std::move(k.best());
}

namespace {

Look look_of(const Dialect& t, std::uint8_t attribute) {
  const int fg = foreground_of(attribute);
  const int bg = background_of(attribute);
  Look look;
  look.blink = blink_of(attribute) && t.has(Cap::blink) && t.attributes;
  switch (t.colours) {
    case ColourModel::none:
      look.bold = fg >= 8 && t.has(Cap::bold) && t.attributes;
      break;
    case ColourModel::eight:
      look.fg = terminal_index[static_cast<std::size_t>(fg & 7)];
      look.bg = terminal_index[static_cast<std::size_t>(bg)];
      look.bold = fg >= 8 && t.has(Cap::bold);
      break;
    case ColourModel::sixteen:
      look.fg = (fg >= 8 ? 8 : 0) + terminal_index[static_cast<std::size_t>(fg & 7)];
      look.bg = terminal_index[static_cast<std::size_t>(bg)];
      break;
    case ColourModel::direct:
    case ColourModel::rgb_sgr:
      look.fg = packed(fg);
      look.bg = packed(bg);
      break;
  }
  return look;
}

std::string colour_bytes(const Dialect& t, bool foreground, int value) {
  if (t.colours != ColourModel::rgb_sgr)
    return t.param(foreground ? Cap::setaf : Cap::setab, value);
  return esc::rgb_colour(foreground, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

}  // namespace

const std::string& Dialect::colour(bool foreground, int pc) const {
  auto& slot = colours_[static_cast<std::size_t>(foreground ? pc : 16 + pc)];
  if (!slot) {
    const Look look = look_of(*this, static_cast<std::uint8_t>(foreground ? pc : pc << 4));
    slot = colour_bytes(*this, foreground, foreground ? look.fg : look.bg);
  }
  return *slot;
}

std::string Dialect::pen_change(PenState from, std::uint8_t to) const {
  if (from.kind == Pen::attribute && from.attribute == to) return {};
  if (!attributes) return {};
  const Look want = look_of(*this, to);
  Look have;
  bool reset = from.kind == Pen::unknown;
  if (from.kind == Pen::attribute) {
    have = look_of(*this, from.attribute);
    // Attributes and colours are only ever switched off all together.
    reset = (have.bold && !want.bold) || (have.blink && !want.blink) ||
            (have.fg >= 0 && want.fg < 0) || (have.bg >= 0 && want.bg < 0);
  }
  std::string s;
  if (reset) {
    s += str(Cap::sgr0);
    have = {};
  }
  if (want.fg != have.fg) s += colour(true, foreground_of(to));
  if (want.bg != have.bg) s += colour(false, background_of(to));
  if (want.bold && !have.bold) s += str(Cap::bold);
  if (want.blink && !have.blink) s += str(Cap::blink);
  return s;
}

bool Dialect::erase_fits(std::uint8_t attribute) const {
  // An erased cell takes the pen's background with bce, the terminal's default without;
  // without colours that default is what every cell shows. Blink does not survive it.
  if (blink_of(attribute) || !attributes) return false;
  return colours == ColourModel::none || description.background_erase;
}

bool looks_blank(const Cell& cell) {
  return (cell.code == 0x20 || cell.code == 0) && background_of(cell.attribute) == 0;
}

// ---------------------------------------------------------------------------------------
// Cursor moves

std::optional<std::string> Composer::horizontal(CursorCoordinate from, int to) const {
  if (from && *from == to) return std::string();
  const Dialect& t = *t_;
  Cheapest k;
  if (t.has(Cap::hpa)) k.offer(t.param(Cap::hpa, to - 1));
  if (t.has(Cap::cr)) {
    if (to == 1) {
      k.offer(t.str(Cap::cr));
    } else if (auto right = t.repeated(Cap::cuf1, Cap::cuf, to - 1)) {
      k.offer(t.str(Cap::cr) + *right);
    }
  }
  if (from) {
    const int d = to - *from;
    k.offer(d > 0 ? t.repeated(Cap::cuf1, Cap::cuf, d) : t.repeated(Cap::cub1, Cap::cub, -d));
  }
  return std::move(k.best());
}

std::string Composer::move_bytes(int row, int column) const {
  // Already there, as after most echoed characters: no move at all.
  if (row_ == row && column_ == column) return {};
  const Dialect& t = *t_;
  Cheapest k;
  std::optional<std::string> relative;
  if (row_) {
    const int dr = row - *row_;
    std::optional<std::string> vertical;
    if (dr == 0) vertical = std::string();
    if (dr < 0) vertical = t.repeated(Cap::cuu1, Cap::cuu, -dr);
    if (dr > 0) vertical = t.repeated(Cap::cud1, Cap::cud, dr);
    if (vertical) {
      // A line feed that the terminal's output processing makes CR LF ends in column 1.
      const bool to_column_1 = g_->newline_adds_cr && vertical->find('\n') != std::string::npos;
      if (auto h = horizontal(to_column_1 ? CursorCoordinate(1) : column_, column))
        relative = *vertical + *h;
    }
  }
  // Addressing first, so that it wins a tie; not expanded where a relative move is shorter
  // than any address (most moves of a frame are a row's start, a few bytes away).
  if (!g_->inline_mode && (!relative || relative->size() >= t.shortest_address)) {
    if (row == 1 && column == 1 && t.has(Cap::home))
      k.offer(t.str(Cap::home));
    else
      k.offer(t.param(Cap::cup, row - 1, column - 1));
  }
  k.offer(std::move(relative));
  return k.best() ? std::move(*k.best()) : std::string();
}

void Composer::extend_to(int row) {
  const std::string_view nl = t_->str(Cap::ind);
  // A line feed that the terminal's output processing makes CR LF needs no CR before it;
  // else one CR, and the line feeds keep column 1.
  const bool crlf = g_->newline_adds_cr && nl == "\n";
  out += move_bytes(lines_, crlf && column_ ? *column_ : 1);
  for (int r = lines_; r < row; ++r) out += nl;
  row_ = row;
  column_ = 1;
  lines_ = row;
}

void Composer::put(const Cell& cell) {
  const Glyph& glyph = t_->glyphs[cell.code];
  pen_to(cell.attribute);
  if (glyph.alternate != alternate_) {
    out += t_->str(glyph.alternate ? Cap::smacs : Cap::rmacs);
    alternate_ = glyph.alternate;
  }
  out += glyph.view();
  step();
}

void Composer::step() {
  if (!column_) return;
  if (*column_ < g_->term_columns) {
    column_ = *column_ + 1;
    return;
  }
  if (!g_->wraps) return;  // the last column holds the cursor
  // The wrap is pending (xenl) or made at once: terminals and emulators differ on where the
  // next move starts from, so the next one is absolute.
  if (t_->description.newline_glitch) {
    column_.reset();
  } else {
    row_.reset();
    column_.reset();
  }
}

// ---------------------------------------------------------------------------------------
// Erasing and scrolling

void Composer::erase_to_line_end() {
  pen_reset();
  if (t_->has(Cap::el)) {
    cap(Cap::el);
    return;
  }
  if (!row_ || !column_) return;
  const int row = *row_;
  const int from = *column_;
  // Blanks to the line's end; the bottom-right cell is left where writing it would scroll.
  int to = g_->term_columns;
  if (g_->wraps && !t_->description.newline_glitch && row == g_->term_rows) --to;
  for (int c = from; c <= to; ++c) {
    out += ' ';
    step();
  }
  move_to(row, from);
}

void Composer::clear_screen() {
  pen_reset();
  if (t_->has(Cap::clear)) {
    out += t_->clear_and_home();
    cursor_set(1, 1);
    return;
  }
  if (t_->has(Cap::ed)) {
    move_to(1, 1);
    cap(Cap::ed);
    return;
  }
  for (int r = 1; r <= g_->term_rows; ++r) {
    move_to(r, 1);
    erase_to_line_end();
  }
  move_to(1, 1);
}

bool Composer::scroll_up(int top, int bottom, int n) {
  // The lines that come in are erased in the pen's background: the default one.
  pen_reset();
  const int rows = g_->term_rows;
  const Dialect& t = *t_;
  Cheapest k;
  const auto to_line = [&](int row) { return t.param(Cap::cup, row - 1, 0); };
  // Scrolling at the bottom line of a region, as the entry's ind and indn do.
  const auto forward = [&] { return t.repeated(Cap::ind, Cap::indn, n); };
  if (t.has(Cap::csr)) {
    if (auto up = forward())
      k.offer(t.param(Cap::csr, top - 1, bottom - 1) + to_line(bottom) + *up +
              t.param(Cap::csr, 0, rows - 1));
  }
  if (top == 1 && bottom == rows) {
    if (auto up = forward()) k.offer(to_line(bottom) + *up);
  }
  if (auto remove = t.repeated(Cap::dl1, Cap::dl, n)) {
    std::string s = to_line(top) + *remove;
    if (bottom == rows) {
      k.offer(s);
    } else if (auto insert = t.repeated(Cap::il1, Cap::il, n)) {
      k.offer(s + to_line(bottom - n + 1) + *insert);
    }
  }
  if (!k.best()) return false;
  out += *k.best();
  cursor_unknown();
  return true;
}

// ---------------------------------------------------------------------------------------
// Rows

namespace {

bool erasable(const Cell& cell) {
  return cell.code == 0x20 || cell.code == 0;
}

int first_difference(std::span<const Cell> want, const RowShown& shown, int width) {
  for (int c = 0; c < width; ++c)
    if (!shown.known[c] || shown.cells[c] != want[c]) return c;
  return -1;
}

// Blanks from `c` on, erased rather than written when that is shorter; returns the
// index after the cells it took care of, or c when writing them is cheaper.
int erase_run(Composer& w, const Geometry& g, int row, int c, std::span<const Cell> want,
              RowShown& shown) {
  const Dialect& t = w.dialect();
  const int width = g.drawable_columns;
  if (!erasable(want[c]) || !t.erase_fits(want[c].attribute)) return c;
  int end = c;
  int last_differing = c;
  while (end < width && want[end] == want[c]) {
    if (!shown.known[end] || shown.cells[end] != want[end]) last_differing = end;
    ++end;
  }
  const int writing = last_differing - c + 1;  // a blank's glyph is one byte
  const bool whole_line = end == width && width == g.term_columns && t.has(Cap::el);
  // After an erase the cursor stays, so the next cell drawn needs a move: count a short one.
  // An erase is a byte and a count at least: a shorter run is cheaper written.
  constexpr std::size_t next_move = 4;
  constexpr int min_erase_cost = 2 + static_cast<int>(next_move);
  std::size_t cost = 0;
  int erased_to = 0;
  std::string erase;
  if (whole_line) {
    cost = t.str(Cap::el).size();
    erased_to = end;
  } else if (t.has(Cap::ech) && writing > min_erase_cost) {
    erase = t.param(Cap::ech, writing);
    cost = erase.size() + next_move;
    erased_to = last_differing + 1;
  }
  if (erased_to == 0 || cost >= static_cast<std::size_t>(writing)) return c;
  w.move_to(row, c + 1);
  w.pen_to(want[c].attribute);
  if (whole_line)
    w.cap(Cap::el);
  else
    w.raw(erase);
  for (int k = c; k < erased_to; ++k) {
    shown.cells[k] = want[k];
    shown.known[k] = true;
  }
  return erased_to;
}

// Writes every cell of the row that differs, taking the cursor there by a move or, when
// cheaper, by writing the unchanged cells between again.
void draw_row_cells(Composer& w, const Geometry& g, int row, std::span<const Cell> want,
                    RowShown& shown) {
  const Dialect& t = w.dialect();
  const int width = g.drawable_columns;
  // Where writing the bottom-right cell would scroll the screen.
  const bool corner_row =
      g.wraps && !t.description.newline_glitch && row == g.term_rows && width == g.term_columns;
  for (int c = 0; c < width; ++c) {
    if (shown.known[c] && shown.cells[c] == want[c]) continue;
    if (const int after = erase_run(w, g, row, c, want, shown); after > c) {
      c = after - 1;
      continue;
    }
    const int column = c + 1;
    if (corner_row && column == width) {
      // Written one cell to the left and pushed into place by an inserted blank; where the
      // terminal cannot insert, it keeps what it shows there.
      if (width >= 2 && (t.has(Cap::ich1) || t.has(Cap::ich))) {
        w.move_to(row, column - 1);
        w.put(want[c]);
        w.move_to(row, column - 1);
        w.raw(t.has(Cap::ich1) ? t.str(Cap::ich1) : t.param(Cap::ich, 1));
        w.put(want[c - 1]);
        shown.cells[c - 1] = want[c - 1];
        shown.known[c - 1] = true;
      }
      shown.cells[c] = want[c];
      shown.known[c] = true;
      continue;
    }
    bool rewrote = false;
    if (w.row() == row && w.column() && *w.column() < column && w.pen().kind == Pen::attribute) {
      std::size_t gap_bytes = 0;
      bool same_pen = true;
      for (int k = *w.column() - 1; k < c && same_pen; ++k) {
        same_pen = shown.known[k] && want[k].attribute == w.pen().attribute;
        gap_bytes += t.glyphs[want[k].code].length;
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
      w.erase_to_line_end();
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

// A row of its own for trying one way of drawing it.
struct RowCopy {
  explicit RowCopy(const RowShown& row)
      : cells(row.cells.begin(), row.cells.end()),
        known(row.known.begin(), row.known.end()),
        shown{cells, known, row.tail_dirty} {}
  RowCopy(const RowCopy&) = delete;  // `shown` views the copy's own vectors
  RowCopy& operator=(const RowCopy&) = delete;

  void copy_to(RowShown& row) const {
    std::copy(cells.begin(), cells.end(), row.cells.begin());
    std::copy(known.begin(), known.end(), row.known.begin());
    row.tail_dirty = shown.tail_dirty;
  }

  std::vector<Cell> cells;
  std::vector<char> known;
  RowShown shown;
};

// Moves the row's cells by inserting (k > 0) or deleting (k < 0) characters at column
// p + 1; the cells that come in are unknown until drawn. False when the terminal cannot.
bool shift_cells(Composer& w, int row, int p, int k, int width, RowShown& shown) {
  const Dialect& t = w.dialect();
  const std::optional<std::string> bytes =
      k > 0 ? t.repeated(Cap::ich1, Cap::ich, k) : t.repeated(Cap::dch1, Cap::dch, -k);
  if (!bytes) return false;
  w.move_to(row, p + 1);
  w.raw(*bytes);
  if (k > 0) {
    for (int j = width - 1; j >= p + k; --j) shown.cells[j] = shown.cells[j - k];
    for (int j = p; j < p + k; ++j) shown.known[j] = false;
  } else {
    for (int j = p; j < width + k; ++j) shown.cells[j] = shown.cells[j - k];
    for (int j = width + k; j < width; ++j) shown.known[j] = false;
  }
  return true;
}

}  // namespace

void draw_row(Composer& w, const Geometry& g, int row, std::span<const Cell> want,
              RowShown& shown) {
  const int width = g.drawable_columns;
  const int p = first_difference(want, shown, width);
  // A shift moves the terminal's whole line: only where it ends with the grid, and not on
  // the bottom row of a terminal whose last cell cannot be written.
  // One differing cell costs less drawn in place than any shift, which writes a sequence and
  // at least the cell it brings in (a character typed at the end of a line).
  const auto second_difference = [&] {
    for (int c = p + 1; c < width; ++c)
      if (!shown.known[c] || shown.cells[c] != want[c]) return true;
    return false;
  };
  const bool shiftable =
      p >= 0 && g.term_columns == g.grid_columns &&
      std::all_of(shown.known.begin(), shown.known.end(), [](bool k) { return k; }) &&
      second_difference();
  // The shortest shift each way that explains the change, if any.
  std::array<int, 2> shifts{};
  std::size_t shift_count = 0;
  if (shiftable) {
    for (int sign : {1, -1}) {
      for (int n = 1; n <= max_shift && p + n < width; ++n) {
        if (!is_shift(want, shown, width, p, sign * n)) continue;
        shifts[shift_count++] = sign * n;
        break;
      }
    }
  }
  // Most changes are no shift: drawn in place.
  if (shift_count == 0) {
    draw_row_cells(w, g, row, want, shown);
    return;
  }
  // Each way is composed apart from the bytes before it, on a copy of the row, and the
  // shortest one kept.
  std::string before = std::move(w.out);
  w.out.clear();
  Composer best = w;
  auto best_row = std::make_unique<RowCopy>(shown);
  draw_row_cells(best, g, row, want, best_row->shown);
  for (std::size_t i = 0; i < shift_count; ++i) {
    Composer trial = w;
    auto trial_row = std::make_unique<RowCopy>(shown);
    if (!shift_cells(trial, row, p, shifts[i], width, trial_row->shown)) continue;
    draw_row_cells(trial, g, row, want, trial_row->shown);
    if (trial.out.size() < best.out.size())
      best = std::move(trial), best_row = std::move(trial_row);
  }
  w = std::move(best);
  best_row->copy_to(shown);
  before += w.out;
  w.out = std::move(before);
}

}  // namespace sqf
