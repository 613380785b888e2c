#include "terminal/composer.hpp"

#include <array>
#include <cstdint>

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

}  // namespace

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

bool looks_blank(const Cell& cell) {
  return (cell.code == 0x20 || cell.code == 0) && background_of(cell.attribute) == 0;
}

namespace {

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

}  // namespace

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

}  // namespace sqf
