#pragma once
// Every state the program changes on the terminal, as one list of {set, undo} pairs: taking
// the terminal sets its states in the list's order, and every end, a stop and the crash restore
// undo what is in effect in the reverse order, as a stack. Adding a state is one entry here and one
// line where the dialect gives its bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace sqf {

// In the order the states are set; each end undoes them from the last one up.
enum class TerminalState : std::uint8_t {
  window_size,        // the window asked to grow (the console adds it when it asks)
  cursor_shape,       // undone after cnorm, which may reset the shape or its blinking
  cursor_visibility,  // cnorm undoes civis, cvvis and the console's shapes
  autowrap,           // off while the form runs
  keypad,             // the keypad's keys transmit (and the cursor keys' mode with it)
  line_drawing,       // the alternate characters made available
  alternate_screen,
  synchronized_output,  // within one frame only; a crash may come in the middle of one
};
inline constexpr std::size_t terminal_state_count = 8;

struct StateBytes {
  std::string set;       // empty where the drawing writes its own (a shape, the visibility)
  std::string undo;      // empty: the terminal does not have the state
  bool at_take = false;  // set when the presenter takes the terminal, and again at a resume
};

class UndoList {
 public:
  void define(TerminalState s, StateBytes bytes) { states_[index(s)] = std::move(bytes); }
  bool has(TerminalState s) const { return !states_[index(s)].undo.empty(); }
  // A reported state of the terminal's own (the cursor style it showed) is what comes back.
  void replace_undo(TerminalState s, std::string undo) { states_[index(s)].undo = std::move(undo); }
  bool in_effect(TerminalState s) const { return in_effect_[index(s)]; }

  // The bytes that set it; from now on its undo is owed.
  const std::string& set(TerminalState s) {
    note_set(s);
    return states_[index(s)].set;
  }
  // Set with bytes of the caller's own.
  void note_set(TerminalState s) {
    if (has(s)) in_effect_[index(s)] = true;
  }
  // The undo of one state while it is in effect (empty otherwise); no longer owed.
  std::string undo(TerminalState s);
  // The take's states that are not in effect, set in the list's order.
  std::string set_at_take();
  // The take's states may have been changed by whatever ran while the program was stopped:
  // the next take sets them again.
  void forget_take();
  // Every state in effect undone, the last in the list first.
  std::string undo_all();
  // What a crash writes: every state that may be in effect undone, as undo_all() would;
  // the alternate screen only where `alternate` says it may show.
  std::string undo_every(bool alternate) const;

 private:
  static std::size_t index(TerminalState s) { return static_cast<std::size_t>(s); }
  std::array<StateBytes, terminal_state_count> states_;
  std::array<bool, terminal_state_count> in_effect_{};
};

}  // namespace sqf
