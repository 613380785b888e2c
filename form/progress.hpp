#pragma once
// How far the run got with the application file: kept outside the driver (whose frame an
// end unwinds), for the line that tells the sysop at the end what the file now holds.

#include <string>

#include "form/catalogue.hpp"

namespace sqf::form {

class Progress {
 public:
  void opened() { stage_ = Stage::started; }  // this run's bytes go to the file from here
  void asking(const Question& question) { asked_ = &question; }
  void answer_written() { ++answers_; }
  void pausing() { stage_ = Stage::whole; }       // every line is written; the closing pause
  void closed() { stage_ = Stage::closed; }       // completion
  void taking_back(const Question& left_empty) {  // abandon
    stage_ = Stage::taking_back;
    asked_ = &left_empty;
  }
  void taken_back() { stage_ = Stage::taken_back; }
  void write_lost() { lost_ = true; }  // a failed write or close lost buffered bytes

  // One line for standard error (without its line end), "" when the run leaves nothing to
  // tell: what an abandon took back, or what part of an application an error, a break or a
  // signal left at the file's end. `input_ended`: the run ended because standard input ran
  // out, which is then told with the question it ran out at.
  std::string end_note(bool input_ended) const;

 private:
  enum class Stage { none, started, whole, closed, taking_back, taken_back };

  Stage stage_ = Stage::none;
  const Question* asked_ = nullptr;  // the question asked last (or left empty)
  int answers_ = 0;                  // written to the file
  bool lost_ = false;
};

}  // namespace sqf::form
