#pragma once
// The application file: the form's lines, labels and answers, as the driver reaches them.

#include <string_view>

#include "files/files.hpp"
#include "form/catalogue.hpp"

namespace sqf::form {

inline constexpr std::string_view application_name = "SQF-APP.APP";
inline constexpr int application_number = 1;

class ApplicationFile {
 public:
  explicit ApplicationFile(Files& files) : files_(files) {}

  void open();  // opened for appending after the title loads
  void write(const Line& line);
  void write_label(const Question& question);
  void write_answer(std::string_view answer);
  void close();    // completion
  void discard();  // abandon: this run's bytes taken back, earlier applications kept

 private:
  void end_line(std::string_view text) { files_.write_line(application_number, text); }

  Files& files_;
};

}  // namespace sqf::form
