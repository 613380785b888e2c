/*
 * Appends the form's lines, labels and answers to one numbered file and tells the progress record
 * how far it got. open() comes first, then the writes, then either close() or discard().
 */
#include "form/application_file.hpp"

#include "errors/errors.hpp"

namespace sqf::form {

template <class Write>
void ApplicationFile::noting_loss(Write write) {
  try {
    write();
  } catch (const RuntimeError&) {
    // A full disk drops the table entry during a write, and closing drops it before flushing, so a
    // missing entry means lost bytes. After other write errors the block stays buffered.
    if (!files_.is_open(application_number)) progress_.write_lost();
    throw;
  }
}

void ApplicationFile::end_line(std::string_view text) {
  noting_loss([&] { files_.write_line(application_number, text); });
}

void ApplicationFile::open() {
  files_.open_append(application_name, application_number);
  progress_.opened();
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
      noting_loss([&] {
        for (int i = 0; i < rule_length; ++i)
          files_.write_text(application_number, std::string_view(&rule_code, 1));
      });
      return;
  }
}

// Adds no line end: "Board Name: " waits for write_answer() to add the answer and CR LF.
void ApplicationFile::write_label(const Question& question) {
  noting_loss([&] { files_.write_text(application_number, question.file_text()); });
}

void ApplicationFile::write_answer(std::string_view answer) {
  end_line(answer);
  progress_.answer_written();
}

void ApplicationFile::close() {
  noting_loss([&] { files_.close_files({application_number}); });
  progress_.closed();
}

void ApplicationFile::discard(const Question& left_empty) {
  // Announced first; if abandon() raises, taken_back() is never reached.
  progress_.taking_back(left_empty);
  files_.abandon(application_number);
  progress_.taken_back();
}

void close_files_at_end(Files& files, Progress& progress) {
  // Read beforehand, since closing empties the entry even when it fails.
  const bool open = files.is_open(application_number);
  try {
    files.close_files();
  } catch (const RuntimeError&) {
    if (open) progress.write_lost();
    throw;
  }
}

}  // namespace sqf::form
