#pragma once
// The application file: what the form writes at each point of its sequence.

#include <string_view>

#include "files/files.hpp"
#include "form/catalogue.hpp"

namespace sqf::form {

inline constexpr std::string_view application_name = "SQF-APP.APP";
inline constexpr int application_number = 1;

class ApplicationFile {
 public:
  explicit ApplicationFile(Files& files) : files_(files) {}

  void open();                                 // opened for appending after the title loads
  void write_header();                         // title block and the board heading
  void write_label(const Question& question);  // written before the answer is read
  void write_answer(std::string_view answer);
  void end_board_part();
  void write_sysop_heading();
  void end_sysop_heading();
  void write_voucher_heading();
  void write_voucher(const Question& voucher, std::string_view answer);
  void end_vouchers();
  void close();    // completion
  void discard();  // abandon: this run's bytes taken back, earlier applications kept

 private:
  void write_rule();
  void line(std::string_view text) { files_.write_line(application_number, text); }

  Files& files_;
};

}  // namespace sqf::form
