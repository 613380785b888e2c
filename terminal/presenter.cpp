#include "terminal/presenter.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "terminal/composer.hpp"

namespace sqf {

ColourMode colour_mode_from_env(const char* colorterm) {
  if (colorterm == nullptr) return ColourMode::indexed;
  const std::string_view value = colorterm;
  return value == "truecolor" || value == "24bit" ? ColourMode::truecolor : ColourMode::indexed;
}

namespace {

using CursorAt = Presenter::CursorAt;
using PenState = Presenter::PenState;
using Pen = Presenter::Pen;

}  // namespace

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

void Presenter::suspend(Screen& screen) {
  hand_back(screen);
  suspended_ = true;
}

void Presenter::resume() {
  if (suspended_) {
    // The shell has written below what stood inline: draw again from the line it left.
    main_surface_ = Surface{};
  } else {
    // Stopped without a word: whatever ran meanwhile may have changed every mode.
    started_ = false;
    pen_ = {};
    cursor_shown_.reset();
    cursor_insert_.reset();
  }
  suspended_ = false;
  full_redraw_ = true;
}

}  // namespace sqf
