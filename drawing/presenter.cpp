#include "drawing/presenter.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "drawing/composer.hpp"
#include "drawing/row_drawing.hpp"

namespace sqf {

struct Presenter::Draw {
  std::string out;
  int rows_drawn = 0;
};

namespace {

void forget(Presenter::Surface& s, bool tail) {
  std::fill(s.known.begin(), s.known.end(), false);
  std::fill(s.tail_dirty.begin(), s.tail_dirty.end(), tail);
  std::fill(s.pending.begin(), s.pending.end(), 1);
}

}  // namespace

Presenter::Presenter(const TerminalDescription& description, PresenterOptions options, Sink sink)
    : Presenter(std::make_shared<const Dialect>(description), options, std::move(sink)) {}

Presenter::Presenter(std::shared_ptr<const Dialect> dialect, PresenterOptions options, Sink sink)
    : dialect_(std::move(dialect)),
      options_(options),
      sink_(std::move(sink)),
      states_(dialect_->states),
      shaped_cursor_(dialect_->shapes != ShapeControl::none) {}

Presenter::~Presenter() = default;

void Presenter::resize(int columns, int rows) {
  options_.columns = columns;
  options_.rows = rows;
  full_redraw_ = true;
  notice_.clear();
  // A terminal that changes size may move the cursor (clamped, or with the text reflowed),
  // and may have redrawn the main screen while the alternate one showed.
  screen_surface_.cursor = {std::nullopt, std::nullopt};
  forget(main_surface_, true);
}

void Presenter::ensure_grid(Surface& s, const Screen& screen) {
  if (s.columns == screen.columns() && s.rows == screen.rows()) return;
  s.columns = screen.columns();
  s.rows = screen.rows();
  const auto cells = static_cast<std::size_t>(s.columns * s.rows);
  s.cells.assign(cells, Cell{});
  s.known.assign(cells, false);
  s.tail_dirty.assign(static_cast<std::size_t>(s.rows), &s == &main_surface_);
  s.pending.assign(static_cast<std::size_t>(s.rows), 1);
}

void Presenter::note_changes(Screen& screen) {
  for (Surface* s : {&main_surface_, &screen_surface_}) {
    if (s->columns != screen.columns() || s->rows != screen.rows()) continue;
    for (int r = 1; r <= s->rows; ++r)
      if (screen.row_changed(r)) s->pending[static_cast<std::size_t>(r - 1)] = 1;
  }
  screen.clear_changes();
}

Geometry Presenter::geometry(const Screen& screen, bool inline_mode) const {
  const Dialect& dialect = *dialect_;
  return Geometry{options_.columns,
                  options_.rows,
                  screen.columns(),
                  screen.rows(),
                  std::min(screen.columns(), options_.columns),
                  inline_mode,
                  options_.newline_adds_cr,
                  dialect.description.auto_margins && !dialect.autowrap_control};
}

namespace {

bool is_startup_size(const Screen& screen) {
  return screen.columns() == screen.startup_columns() && screen.rows() == screen.startup_rows();
}

// The last row that shows something, 0 when none does.
int last_shown_row(const Screen& screen) {
  const std::span<const Cell> cells = screen.cells();
  const auto width = static_cast<std::size_t>(screen.columns());
  for (std::size_t i = cells.size(); i > 0; --i)
    if (!looks_blank(cells[i - 1])) return static_cast<int>((i - 1) / width) + 1;
  return 0;
}

// A scroll of the print viewport: the rows that moved up by `n` are scrolled on the terminal
// too, rather than drawn again. Only on the form's own screen, where rows are absolute.
// Returns whether it scrolled.
bool scroll_viewport(Composer& frame, const Geometry& g, Presenter::Surface& s,
                     const Screen& screen, const std::vector<int>& differing) {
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
  if (std::ranges::count_if(differing, [&](int r) { return r >= top && r <= bottom; }) < 2)
    return false;
  std::vector<int> changed;
  for (int r : differing)
    if (r >= top && r <= bottom) changed.push_back(r);
  // Rows compared by fingerprint first, so that trying every distance stays cheap; made of
  // eight bytes at a time, as equal fingerprints are only a hint, checked cell by cell.
  const auto fingerprint = [&](const Cell* row) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(row);
    const std::size_t size = width * sizeof(Cell);
    std::uint64_t h = 1469598103934665603u;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      h = (h ^ word) * 1099511628211u;
    }
    for (; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211u;
    return h;
  };
  std::vector<std::uint64_t> want(static_cast<std::size_t>(bottom + 1));
  std::vector<std::uint64_t> have(static_cast<std::size_t>(bottom + 1));
  // Only the changed rows are looked for in the rows below them.
  for (int r : changed)
    want[static_cast<std::size_t>(r)] =
        fingerprint(&cells[static_cast<std::size_t>(r - 1) * width]);
  for (int r = top + 1; r <= bottom; ++r)
    have[static_cast<std::size_t>(r)] =
        fingerprint(&s.cells[static_cast<std::size_t>(r - 1) * width]);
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
  if (best_n == 0 || !frame.scroll_up(top, bottom, best_n)) return false;
  const auto row_begin = [&](int r) {
    return static_cast<std::ptrdiff_t>(static_cast<std::size_t>(r - 1) * width);
  };
  std::copy(s.cells.begin() + row_begin(top + best_n), s.cells.begin() + row_begin(bottom + 1),
            s.cells.begin() + row_begin(top));
  std::copy(s.known.begin() + row_begin(top + best_n), s.known.begin() + row_begin(bottom + 1),
            s.known.begin() + row_begin(top));
  std::fill(s.known.begin() + row_begin(bottom - best_n + 1),
            s.known.begin() + row_begin(bottom + 1), false);
  // Every row of the region moved on the terminal, those the model did not change too.
  std::fill(s.pending.begin() + top - 1, s.pending.begin() + bottom, 1);
  return true;
}

}  // namespace

void Presenter::set_states(Draw& d) {
  if (states_set_) return;
  const bool keypad_set = states_.in_effect(TerminalState::keypad);
  d.out += states_.set_at_take();
  if (!keypad_set && states_.in_effect(TerminalState::keypad))
    tell_cursor_keys(dialect_->cursor_keys_at_take);
  states_set_ = true;
}

void Presenter::tell_cursor_keys(std::optional<bool> application) const {
  if (application && tell_cursor_keys_) tell_cursor_keys_(*application);
}

void Presenter::set_state(TerminalState state, StateBytes bytes) {
  states_.define(state, std::move(bytes));
  sink_(states_.set(state));
}

Presenter::Place Presenter::wanted_place(const Screen& screen) const {
  const Dialect& dialect = *dialect_;
  const bool startup = is_startup_size(screen);
  if (startup && dialect.inline_possible) return Place::inline_main;
  if (!startup && dialect.alternate) return Place::alternate_screen;
  return Place::main_screen;
}

void Presenter::switch_surface(Draw& d, const Screen& screen) {
  const bool startup = is_startup_size(screen);
  const Place want = wanted_place(screen);
  const bool same_grid =
      screen_surface_.columns == screen.columns() && screen_surface_.rows == screen.rows();
  if (want == place_ && (want == Place::inline_main || same_grid)) return;
  if (want == Place::alternate_screen && !alternate_) {
    d.out += states_.set(TerminalState::alternate_screen);
    alternate_ = true;
  }
  if (want != Place::alternate_screen && alternate_) {
    // Some terminals restore the cursor's visibility and shape with its position.
    d.out += states_.undo(TerminalState::alternate_screen);
    alternate_ = false;
    pen_ = {};
    cursor_shown_.reset();
    cursor_insert_.reset();
  }
  if (want != Place::inline_main) {
    // A screen of the form's own, drawn from the top-left cell once it is cleared.
    screen_surface_ = Surface{};
    ensure_grid(screen_surface_, screen);
    screen_surface_.cursor = {std::nullopt, std::nullopt};
    clear_first_ = true;
  }
  startup_grid_ = startup;
  place_ = want;
}

void Presenter::show_cursor(Composer& frame, bool show, bool insert) {
  const Dialect& dialect = *dialect_;
  const auto visibility = [&](bool shown) {
    if (cursor_shown_ == shown) return;
    const Cap c = shown ? Cap::cnorm : Cap::civis;
    // Without civis there is nothing for cnorm to undo, and on some entries it does more
    // (superbee's is a line feed, dg6053-old's clears the screen).
    if (dialect.has(Cap::civis) && dialect.has(c)) {
      frame.cap(c);
      states_.note_set(TerminalState::cursor_visibility);
    }
    cursor_shown_ = shown;
  };
  switch (dialect.shapes) {
    case ShapeControl::ss:
      // Steady block for insert, steady underline for overwrite.
      if (show && cursor_insert_ != insert) {
        frame.raw(dialect.param(Cap::Ss, insert ? 2 : 4));
        cursor_insert_ = insert;
        states_.note_set(TerminalState::cursor_shape);
        states_.note_set(TerminalState::cursor_visibility);
      }
      visibility(show);
      break;
    case ShapeControl::console_modes:
      // The console's very visible cursor is its block; its normal one the underline.
      if (show && (cursor_shown_ != true || cursor_insert_ != insert)) {
        frame.cap(insert ? Cap::cvvis : Cap::cnorm);
        states_.note_set(TerminalState::cursor_visibility);
        cursor_shown_ = true;
        cursor_insert_ = insert;
      }
      if (!show) visibility(false);
      break;
    case ShapeControl::none:
      visibility(show);
      break;
  }
}

Presenter::Surface& Presenter::prepare_surface(Draw& d, const Screen& screen) {
  set_states(d);
  switch_surface(d, screen);
  if (full_redraw_) {
    if (place_ != Place::inline_main)
      clear_first_ = true;
    else
      forget(main_surface_, true);
    full_redraw_ = false;
  }
  Surface& s = surface();
  ensure_grid(s, screen);
  return s;
}

int Presenter::last_row_to_draw(const Screen& screen, const Surface& s, Geometry& g) const {
  if (!g.inline_mode) return std::min(screen.rows(), options_.rows);
  // Inline: the rows that show something or hold the cursor, and those drawn before.
  const CursorView view = screen.cursor_view();
  const int last_row = std::max({last_shown_row(screen), view.shown ? view.row : 0, s.lines});
  g.first_reachable = std::max(1, s.lines - options_.rows + 1);
  return std::min(last_row, screen.rows());
}

// The rows that differ from what the terminal shows: most flushes touch one or two, and only
// the rows that changed since they were last looked at can. The list's storage lasts from
// flush to flush, so that finding the rows allocates nothing.
void Presenter::find_differing_rows(const Surface& s, const Geometry& g, const Screen& screen,
                                    int last_row) {
  const std::span<const Cell> cells = screen.cells();
  const auto width = static_cast<std::size_t>(s.columns);
  differing_.clear();
  for (int r = g.first_reachable; r <= last_row; ++r) {
    if (s.pending[static_cast<std::size_t>(r - 1)] == 0) continue;
    const std::size_t begin = static_cast<std::size_t>(r - 1) * width;
    // Cells are two plain bytes, so a row compares as memory.
    static_assert(sizeof(Cell) == 2);
    const auto n = static_cast<std::size_t>(g.drawable_columns);
    const bool same = !s.tail_dirty[static_cast<std::size_t>(r - 1)] &&
                      std::memchr(&s.known[begin], 0, n) == nullptr &&
                      std::memcmp(&s.cells[begin], &cells[begin], n * sizeof(Cell)) == 0;
    if (!same) differing_.push_back(r);
  }
}

// Draws the differing rows over the surface's own cells; returns how many.
int Presenter::draw_differing_rows(Composer& frame, const Geometry& g, Surface& s,
                                   const Screen& screen) {
  const std::span<const Cell> cells = screen.cells();
  const auto width = static_cast<std::size_t>(s.columns);
  for (int r : differing_) {
    const std::size_t begin = static_cast<std::size_t>(r - 1) * width;
    const auto tail = static_cast<std::size_t>(r - 1);
    RowShown shown{std::span(s.cells).subspan(begin, width),
                   std::span(s.known).subspan(begin, width), s.tail_dirty[tail]};
    draw_row(frame, g, r, cells.subspan(begin, width), shown);
    s.tail_dirty[tail] = shown.tail_dirty;
  }
  return static_cast<int>(differing_.size());
}

// The cursor: where the model shows it, in its shape; hidden when the model hides it.
void Presenter::place_cursor(Composer& frame, const Geometry& g, const Screen& screen) {
  const CursorView view = screen.cursor_view();
  const bool reachable = !g.inline_mode
                             ? view.row <= options_.rows
                             : view.row >= std::max(1, frame.lines() - options_.rows + 1);
  const bool show = view.shown && reachable;
  if (show) frame.move_to(view.row, std::min(view.column, g.drawable_columns));
  show_cursor(frame, show, view.insert);
}

bool Presenter::sets_cursor_style() const {
  return dialect_->shapes == ShapeControl::ss;
}

// The style the terminal answered at start is what every end puts back, not the entry's Se.
void Presenter::cursor_style_found(int style) {
  if (states_.has(TerminalState::cursor_shape))
    states_.replace_undo(TerminalState::cursor_shape, dialect_->param(Cap::Ss, style));
}

// The form's screen on a terminal that has become smaller than it: drawn, the answer would
// be typed where the user cannot see it.
bool Presenter::too_small(const Screen& screen) const {
  return !is_startup_size(screen) &&
         (options_.columns < screen.columns() || options_.rows < screen.rows());
}

std::string too_small_text(int form_columns, int form_rows, int columns, int rows) {
  return "the form needs " + std::to_string(form_columns) + " x " + std::to_string(form_rows) +
         "; the terminal shows " + std::to_string(columns) + " x " + std::to_string(rows);
}

// One line, centred, says what the form needs and what the terminal shows; the model goes on
// changing under it, and the form is drawn whole once the terminal is large enough again.
void Presenter::show_too_small(Draw& d, Screen& screen) {
  set_states(d);
  switch_surface(d, screen);
  note_changes(screen);
  full_redraw_ = true;
  settled_ = false;
  Surface& s = surface();
  const Geometry g = geometry(screen, false);
  Composer frame(*dialect_, g, s.cursor, pen_, s.lines);
  std::string text =
      too_small_text(screen.columns(), screen.rows(), options_.columns, options_.rows) + ".";
  text[0] = 'T';
  if (text != notice_) {
    frame.clear_screen();
    const auto width = std::min(text.size(), static_cast<std::size_t>(options_.columns));
    frame.move_to((options_.rows + 1) / 2, (options_.columns - static_cast<int>(width)) / 2 + 1);
    frame.raw(std::string_view(text).substr(0, width));
    frame.cursor_unknown();
    notice_ = text;
  }
  for (int bells = screen.take_bells(); bells > 0; --bells) frame.cap(Cap::bel);
  show_cursor(frame, false, false);
  d.out += frame.out;
  pen_ = frame.pen();
  s.cursor = {frame.row(), frame.column()};
}

void Presenter::compose(Draw& d, Screen& screen) {
  if (too_small(screen)) {
    show_too_small(d, screen);
    return;
  }
  notice_.clear();
  Surface& s = prepare_surface(d, screen);
  note_changes(screen);
  const bool absolute = place_ != Place::inline_main;
  Geometry g = geometry(screen, !absolute);
  Composer frame(*dialect_, g, s.cursor, pen_, s.lines);
  if (clear_first_) {
    frame.clear_screen();
    forget(s, false);
    clear_first_ = false;
  }
  const int last_row = last_row_to_draw(screen, s, g);
  find_differing_rows(s, g, screen, last_row);
  if (scroll_viewport(frame, g, s, screen, differing_)) {
    d.rows_drawn += 2;
    find_differing_rows(s, g, screen, last_row);
  }
  d.rows_drawn += draw_differing_rows(frame, g, s, screen);
  for (int r = g.first_reachable; r <= last_row; ++r)
    s.pending[static_cast<std::size_t>(r - 1)] = 0;
  frame.normal_characters();
  for (int bells = screen.take_bells(); bells > 0; --bells) frame.cap(Cap::bel);
  place_cursor(frame, g, screen);

  d.out += frame.out;
  pen_ = frame.pen();
  s.lines = frame.lines();
  s.cursor = {frame.row(), frame.column()};
  // The place follows from the size, so it stays right while the size does.
  settled_ = absolute && wanted_place(screen) == place_ &&
             std::ranges::none_of(s.pending, [](char p) { return p != 0; }) &&
             std::ranges::none_of(s.tail_dirty, [](bool dirty) { return dirty; });
}

// Most flushes follow one typed character: the model changed one cell, where the terminal's
// cursor stands, and the cursor moved one cell on. The byte itself is then the whole flush,
// found without looking at any row. Anything else, however small, is composed.
[[gnu::hot]] bool Presenter::echo(Screen& screen) {
  const std::optional<std::size_t> only = screen.only_changed_cell();
  if (!only || !settled_ || !states_set_ || full_redraw_ || clear_first_ ||
      screen.bells_waiting() > 0)
    return false;
  if (place_ != Place::main_screen && place_ != Place::alternate_screen) return false;
  Surface& s = screen_surface_;
  if (s.columns != screen.columns() || s.rows != screen.rows()) return false;
  const auto index = *only;
  const int row = static_cast<int>(index / static_cast<std::size_t>(s.columns)) + 1;
  const int column = static_cast<int>(index % static_cast<std::size_t>(s.columns)) + 1;
  // Short of the last column, so that the terminal's cursor simply steps on.
  if (!(s.cursor.row == row && s.cursor.column == column) || row > options_.rows ||
      column >= std::min(s.columns, options_.columns))
    return false;
  const Cell cell = screen.cells()[index];
  // A glyph of one byte in the normal character set: ASCII, and in code page 437 and the
  // 8-bit sets most of the rest too.
  const Glyph& glyph = dialect_->glyphs[cell.code];
  if (cell.code < 0x20 || glyph.length != 1 || glyph.alternate || pen_.kind != Pen::attribute ||
      pen_.attribute != cell.attribute)
    return false;
  const CursorView view = screen.cursor_view();
  if (!view.shown || view.row != row || view.column != column + 1 || cursor_shown_ != true ||
      (shaped_cursor_ && cursor_insert_ != view.insert))
    return false;
  const auto r = static_cast<std::size_t>(row - 1);
  s.cells[index] = cell;
  s.known[index] = 1;
  s.cursor.column = column + 1;
  // The other surface of the same size draws the row when it shows again.
  if (main_surface_.columns == s.columns && main_surface_.rows == s.rows)
    main_surface_.pending[r] = 1;
  screen.clear_changes();
  sink_(glyph.view());
  return true;
}

[[gnu::hot]] void Presenter::flush(Screen& screen) {
  if (echo(screen)) return;
  Draw d;
  compose(d, screen);
  if (d.out.empty()) return;
  const Dialect& dialect = *dialect_;
  if (d.rows_drawn > 1 && dialect.sync) {
    d.out.insert(0, states_.set(TerminalState::synchronized_output));
    d.out += states_.undo(TerminalState::synchronized_output);
  }
  sink_(d.out);
}

void Presenter::hand_back(Screen& screen) {
  const Dialect& dialect = *dialect_;
  Draw d;
  const bool drawable = is_startup_size(screen);
  if (drawable) compose(d, screen);
  if (!states_set_) {
    // The terminal was never drawn on; the window may have been asked to grow.
    if (const std::string undo = states_.undo_all(); !undo.empty()) sink_(undo);
    return;
  }
  const bool inline_mode = place_ == Place::inline_main;
  const bool left_alternate = alternate_;
  Surface& s = surface();
  const Geometry g = geometry(screen, inline_mode);
  Composer frame(dialect, g, s.cursor, pen_, s.lines);
  frame.pen_reset();
  if (alternate_) {
    alternate_ = false;
    place_ = Place::none;
  } else if (!drawable) {
    // The form had the main screen: it is left cleared, the cursor at the top-left.
    if (place_ == Place::main_screen)
      frame.clear_screen();
    else
      frame.cap(Cap::cr);
    place_ = Place::none;
  } else {
    // The shell's prompt goes on the first row below what stays on the screen.
    const CursorView view = screen.cursor_view();
    const int below_cursor = screen.cursor_row() + (screen.cursor_column() > 1 ? 1 : 0);
    const int target = std::max(last_shown_row(screen) + 1, view.shown ? below_cursor : 1);
    if (inline_mode) {
      frame.move_to(target, 1);
      frame.erase_to_line_end();
    } else {
      // Below the terminal's last row the screen scrolls.
      const int last = std::min(target, options_.rows);
      frame.move_to(last, 1);
      for (int r = last; r < target; ++r) frame.raw(dialect.str(Cap::cr) + dialect.str(Cap::ind));
    }
    s.lines = frame.lines();
    s.cursor = {frame.row(), frame.column()};
  }
  const bool keypad_set = states_.in_effect(TerminalState::keypad);
  frame.raw(states_.undo_all());
  if (keypad_set) tell_cursor_keys(dialect_->cursor_keys_at_end);
  // The main screen's cursor comes back where it stood, perhaps after the prompt.
  if (left_alternate) frame.cap(Cap::cr);
  states_set_ = false;
  pen_ = {Pen::terminal_default, 0};
  cursor_shown_.reset();
  cursor_insert_.reset();
  d.out += frame.out;
  sink_(d.out);
}

std::string Presenter::crash_restore(bool form_screen) const {
  const Dialect& dialect = *dialect_;
  const bool cleared = form_screen && !dialect.alternate;
  std::string s = dialect.str(Cap::sgr0);
  if (cleared) s += dialect.clear_and_home();
  s += states_.undo_every(form_screen);
  if (!cleared) s += dialect.str(Cap::cr) + dialect.str(Cap::ind);
  return s;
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
    states_set_ = false;
    states_.forget_take();
    pen_ = {};
    cursor_shown_.reset();
    cursor_insert_.reset();
  }
  suspended_ = false;
  full_redraw_ = true;
  notice_.clear();
}

}  // namespace sqf
