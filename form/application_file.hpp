#pragma once
// The application file: the form's lines, labels and answers, as the driver reaches them.

#include <string_view>

#include "files/files.hpp"
#include "form/catalogue.hpp"
#include "form/progress.hpp"

namespace sqf::form {

inline constexpr std::string_view application_name = "SQF-APP.APP";
inline constexpr int application_number = 1;

class ApplicationFile {
 public:
  ApplicationFile(Files& files, Progress& progress) : files_(files), progress_(progress) {}

  void open();  // opened for appending after the title loads
  void write(const Line& line);
  void write_label(const Question& question);
  void write_answer(std::string_view answer);
  void close();  // completion
  // Abandon, at the question left empty: this run's bytes taken back, earlier applications
  // kept.
  void discard(const Question& left_empty);

 private:
  void end_line(std::string_view text);
  // Runs a write; a failure that closed the file (a full medium) lost its buffered bytes.
  template <class Write>
  void noting_loss(Write write);

  Files& files_;
  Progress& progress_;
};

// The end's close_files() with no numbers; a failure there loses the application file's
// buffered bytes, which `progress` notes.
void close_files_at_end(Files& files, Progress& progress);

}  // namespace sqf::form
