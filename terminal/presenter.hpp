#pragma once
// The presenter: draws the screen model on a terminal.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "screen/screen.hpp"

namespace sqf {

enum class ColourMode : std::uint8_t {
  indexed,    // SGR 30-37, 90-97, 40-47
  truecolor,  // the exact palette as 38;2;r;g;b and 48;2;r;g;b
};

// COLORTERM=truecolor or 24bit asks for exact colours.
ColourMode colour_mode_from_env(const char* colorterm);

struct PresenterOptions {
  int columns = 80;  // terminal size
  int rows = 24;
  ColourMode colours = ColourMode::indexed;
  bool newline_adds_cr = false;  // output processing turns LF into CR LF (OPOST|ONLCR)
};

// Draws the screen model on a terminal, writing only what differs from what it drew last,
// in one call of the sink per flush. The start-up size is shown inline from the line where
// the cursor stood at start; any other size on the alternate screen.
class Presenter {
 public:
  using Sink = std::function<void(std::string_view)>;

  Presenter(PresenterOptions options, Sink sink);

  // Draws the changes and sounds the model's bells.
  void flush(Screen& screen);
  // The terminal changed size: everything is drawn again at the next flush.
  void resize(int columns, int rows);
  // The last flush, then the terminal's defaults: main screen, autowrap, cursor shape, the
  // cursor shown at the start of the row below what stays on the screen.
  void hand_back(Screen& screen);
  // The program stops for a while (job control): the terminal is handed back as at an end.
  void suspend(Screen& screen);
  // The program runs again: the next flush takes the terminal again (the modes the form
  // set) and draws everything, also after a stop that the program never saw coming.
  void resume();

  bool on_alternate_screen() const { return alternate_; }
  int terminal_columns() const { return options_.columns; }
  int terminal_rows() const { return options_.rows; }

  struct CursorAt {
    std::optional<int> row = 1;  // unknown on a fresh alternate screen
    std::optional<int> column;   // unknown at the anchor and after unpredictable moves
  };
  enum class Pen : std::uint8_t { unknown, terminal_default, attribute };
  struct PenState {
    Pen kind = Pen::unknown;
    std::uint8_t attribute = 0;
  };
  // What one terminal screen (main or alternate) shows of the grid.
  struct Surface {
    int columns = 0;
    int rows = 0;
    std::vector<Cell> cells;
    std::vector<char> known;       // false: the terminal's cell is not known to match `cells`
    std::vector<bool> tail_dirty;  // the row's cells beyond the grid need erasing
    int lines = 1;                 // inline: rows that exist below the anchor, anchor included
    CursorAt cursor;
  };

 private:
  struct Draw;  // the output being composed, with the state it moves through

  Surface& surface() { return alternate_ ? alternate_surface_ : main_surface_; }
  void switch_surface(Draw& d, const Screen& screen);
  void compose(Draw& d, Screen& screen);
  void redraw_everything(Draw& d);
  void ensure_grid(Surface& s, const Screen& screen);

  PresenterOptions options_;
  Sink sink_;
  bool started_ = false;
  bool alternate_ = false;
  bool full_redraw_ = false;
  bool suspended_ = false;
  Surface main_surface_;
  Surface alternate_surface_;
  PenState pen_;
  std::optional<bool> cursor_shown_;
  std::optional<bool> cursor_insert_;
};

}  // namespace sqf
