#pragma once
// The presenter: draws the screen model on a terminal, composed from its description.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drawing/terminal_state.hpp"
#include "drawing/undo_list.hpp"
#include "screen/screen.hpp"
#include "terminfo/description.hpp"

namespace sqf {

struct PresenterOptions {
  int columns;  // terminal size, as the terminal reports it
  int rows;
  bool newline_adds_cr = false;  // output processing turns LF into CR LF (OPOST|ONLCR)
};

struct Dialect;
struct Geometry;
class Composer;

// Why a terminal cannot show the form, in the words of the notice that a terminal made
// smaller shows and of the refusal of the form's size: "the form needs 80 x 43; the terminal
// shows 80 x 24".
std::string too_small_text(int form_columns, int form_rows, int columns, int rows);

// Draws the screen model on a terminal, writing only what differs from what it drew last,
// in one call of the sink per flush. Where the terminal has an alternate screen, the
// start-up size is shown inline from the line where the cursor stood at start and any other
// size on the alternate screen; without one, everything is drawn on the main screen from the
// top-left cell of a cleared screen.
class Presenter {
 public:
  using Sink = std::function<void(std::string_view)>;

  Presenter(const TerminalDescription& description, PresenterOptions options, Sink sink);
  // Over a dialect made before, which presenters of one description on one thread may share
  // (it holds what is worked out once per description: tables and expansions).
  Presenter(std::shared_ptr<const Dialect> dialect, PresenterOptions options, Sink sink);
  ~Presenter();

  // Draws the changes and sounds the model's bells.
  void flush(Screen& screen);
  // The terminal changed size: everything is drawn again at the next flush.
  void resize(int columns, int rows);
  // The last flush, then the terminal as found: every mode the program set undone, the
  // cursor shown at the start of the row below what stays on the screen (or at the top-left
  // of a cleared screen, where the form had the main screen).
  void hand_back(Screen& screen);
  // The program stops for a while (job control): the terminal is handed back as at an end.
  void suspend(Screen& screen);
  // The program runs again: the next flush takes the terminal again (the modes the form
  // set) and draws everything, also after a stop that the program never saw coming.
  void resume();

  bool on_alternate_screen() const { return alternate_; }
  // Whether the form's own screen shows: the alternate screen, or the main screen taken.
  bool form_screen_shown() const {
    return place_ == Place::alternate_screen || (place_ == Place::main_screen && !startup_grid_);
  }

  // The cursor style (DECSCUSR 0-6) the terminal showed at start, as it answered: every end
  // puts it back rather than the entry's Se.
  void cursor_style_found(int style);
  // Told the cursor keys' mode (true: application) whenever the keypad's mode sets or undoes
  // one: at the take, at every end and at the take after a resume.
  void on_cursor_keys(std::function<void(bool application)> tell) {
    tell_cursor_keys_ = std::move(tell);
  }
  // A state set on the terminal now, by the program's own choice (the window asked to grow):
  // its bytes are written at once, and every end undoes it with the others.
  void set_state(TerminalState state, StateBytes bytes);
  // Whether the cursor's shape is set with Ss (and so may be asked for at start).
  bool sets_cursor_style() const;

  // What a crash writes to hand the terminal back, for a signal handler to write as it is:
  // while the form's own screen shows, or while the start-up screen does.
  std::string crash_restore(bool form_screen) const;

  // What one terminal screen (main or alternate) shows of the grid.
  struct Surface {
    int columns = 0;
    int rows = 0;
    std::vector<Cell> cells;
    std::vector<char> known;       // false: the terminal's cell is not known to match `cells`
    std::vector<bool> tail_dirty;  // the row's cells beyond the grid need erasing
    std::vector<char> pending;     // the row may differ from the model: look at it
    int lines = 1;                 // inline: rows that exist below the anchor, anchor included
    CursorAt cursor;
  };

 private:
  struct Draw;  // the output being composed, with the state it moves through
  // Where the grid is drawn: nowhere yet, inline below the prompt, or from the top-left
  // cell of a cleared screen, the main one or the alternate one.
  enum class Place : std::uint8_t { none, inline_main, main_screen, alternate_screen };

  Surface& surface() { return place_ == Place::inline_main ? main_surface_ : screen_surface_; }
  void set_states(Draw& d);
  void tell_cursor_keys(std::optional<bool> application) const;
  Place wanted_place(const Screen& screen) const;
  void switch_surface(Draw& d, const Screen& screen);
  // A character typed where the terminal's cursor stands, written as it is; false (and
  // nothing done) when the flush needs composing.
  bool echo(Screen& screen);
  // A frame, in steps: the place and its surface, the rows to look at, those that differ,
  // a scroll that spares some, the rows drawn, the bells and the cursor.
  void compose(Draw& d, Screen& screen);
  Surface& prepare_surface(Draw& d, const Screen& screen);
  int last_row_to_draw(const Screen& screen, const Surface& s, Geometry& g) const;
  void find_differing_rows(const Surface& s, const Geometry& g, const Screen& screen, int last_row);
  int draw_differing_rows(Composer& frame, const Geometry& g, Surface& s, const Screen& screen);
  void place_cursor(Composer& frame, const Geometry& g, const Screen& screen);
  void ensure_grid(Surface& s, const Screen& screen);
  // Takes the rows the model marks changed into every surface of the model's size.
  void note_changes(Screen& screen);
  Geometry geometry(const Screen& screen, bool inline_mode) const;
  void show_cursor(Composer& frame, bool show, bool insert);

  std::shared_ptr<const Dialect> dialect_;
  PresenterOptions options_;
  Sink sink_;
  UndoList states_;  // what the program has changed on the terminal
  std::function<void(bool)> tell_cursor_keys_;
  std::vector<int> differing_;  // the rows of a flush that differ from the terminal
  bool states_set_ = false;     // the dialect's modes set
  bool alternate_ = false;      // the alternate screen entered
  bool clear_first_ = false;    // the form's screen must be cleared before drawing
  bool full_redraw_ = false;
  bool suspended_ = false;
  // The last flush left no row of the form's screen to look at again: a typed character
  // may be echoed (see echo()).
  bool settled_ = false;
  bool shaped_cursor_;  // the cursor's shape follows the typing mode
  Place place_ = Place::none;
  bool startup_grid_ = false;  // the start-up size is what the place shows
  Surface main_surface_;
  Surface screen_surface_;
  PenState pen_;
  std::optional<bool> cursor_shown_;
  std::optional<bool> cursor_insert_;
  // The line shown instead of the form while the terminal is smaller than it; empty when the
  // form shows.
  std::string notice_;
  bool too_small(const Screen& screen) const;
  void show_too_small(Draw& d, Screen& screen);
};

}  // namespace sqf
