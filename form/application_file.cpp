#include "form/application_file.hpp"

#include <string>

namespace sqf::form {

void ApplicationFile::open() {
  files_.open_append(application_name, application_number);
}

void ApplicationFile::write_rule() {
  // One byte per call, as the screen's rule is drawn: the file has no line width.
  for (int i = 0; i < rule_length; ++i)
    files_.write_text(application_number, std::string_view(&rule_code, 1));
}

void ApplicationFile::write_header() {
  // A file left inside a line (a broken-off run, another editor) would hide where this
  // application begins.
  if (!files_.at_line_start(application_number)) line("");
  line("-SQF");
  line("-Silver Quill Federation");
  line("");
  line("Application Form");
  line("");
  write_rule();
  line("Board Information");
  write_rule();
  line("");
}

void ApplicationFile::write_label(const Question& question) {
  files_.write_text(application_number, question.file_label);
}

void ApplicationFile::write_answer(std::string_view answer) {
  line(answer);
}

void ApplicationFile::end_board_part() {
  line("");
}

void ApplicationFile::write_sysop_heading() {
  write_rule();
  line("Sysop Information");
}

void ApplicationFile::end_sysop_heading() {
  write_rule();
  line("");
  line("");
}

void ApplicationFile::write_voucher_heading() {
  line("");
  line("List Five Art Vouchers: ");
  line("");
}

void ApplicationFile::write_voucher(const Question& voucher, std::string_view answer) {
  files_.write_text(application_number, voucher.file_label);
  line(answer);
}

void ApplicationFile::end_vouchers() {
  line("");
}

void ApplicationFile::close() {
  files_.close_files({application_number});
}

void ApplicationFile::discard() {
  files_.abandon(application_number);
}

}  // namespace sqf::form
