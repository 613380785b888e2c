#pragma once
// Where the screen model is shown. Whoever is about to wait for a key asks for it first, so
// that the user sees the model as it stands; the console draws it on the terminal.

namespace sqf {

class Display {
 public:
  virtual ~Display() = default;
  virtual void show() = 0;
};

}  // namespace sqf
