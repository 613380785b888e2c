#include "form/application_file.hpp"

namespace sqf::form {

void ApplicationFile::open() {
  files_.open_append(application_name, application_number);
  // A file left inside a line (a broken-off run, another editor) would hide where this
  // application begins.
  if (!files_.at_line_start(application_number)) end_line("");
}

void ApplicationFile::write(const Line& line) {
  if (line.screen_only) return;
  switch (line.kind) {
    case Line::Kind::text:
      end_line(line.file_text());
      return;
    case Line::Kind::empty:
      end_line("");
      return;
    case Line::Kind::rule:
      // One byte per call, as the screen's rule is drawn: the file has no line width.
      for (int i = 0; i < rule_length; ++i)
        files_.write_text(application_number, std::string_view(&rule_code, 1));
      return;
  }
}

void ApplicationFile::write_label(const Question& question) {
  files_.write_text(application_number, question.file_text());
}

void ApplicationFile::write_answer(std::string_view answer) {
  end_line(answer);
}

void ApplicationFile::close() {
  files_.close_files({application_number});
}

void ApplicationFile::discard() {
  files_.abandon(application_number);
}

}  // namespace sqf::form
