#include "form/driver.hpp"

#include <span>
#include <string>

#include "form/application_file.hpp"
#include "form/catalogue.hpp"
#include "form/settings.hpp"
#include "image/title_path.hpp"

namespace sqf::form {

std::string headquarters_line() {
  std::string line(settings::hq_board);
  line += " at ";
  line += settings::hq_phone;
  line += '.';
  return line;
}

namespace {

// Runs in place of the rest of the sequence, after the driver's frame has been unwound: it
// may use only the services, which outlive the driver.
[[noreturn]] void error_exit(Services& services) {
  services.screen.set_screen_size(standard_size.columns, standard_size.rows);
  services.screen.clear_screen();
  services.screen.print_line("Error executing program!");
  services.trap.end_program();
}

class Driver {
 public:
  explicit Driver(Services& services)
      : services_(services),
        screen_(services.screen),
        input_(services.input),
        trap_(services.trap),
        progress_(services.progress),
        file_(services.files, services.progress) {}

  [[noreturn]] void run() {
    Services& services = services_;
    trap_.set_error_trap([&services] { error_exit(services); });
    start_up();
    show(board_heading);
    ask_labelled_first(Section::board);
    show(board_ending);
    // The sysop part scrolls below the title, which stays.
    screen_.set_print_viewport(first_question_row, form_size.rows);
    screen_.clear_screen();
    show(sysop_heading);
    ask_labelled_first(Section::sysop);
    show(voucher_heading);
    vouchers();
    show(voucher_ending);
    pause();
    file_.close();
    completion_exit();
  }

 private:
  void start_up() {
    screen_.set_screen_size(form_size.columns, form_size.rows);
    screen_.set_cursor_shape(1, 7);
    screen_.clear_screen();
    load_title_image(screen_, title_image_name, services_.title_folders);
    file_.open();
    screen_.locate(first_question_row);
  }

  // Each line on the screen, then in the file.
  void show(std::span<const Line> lines) {
    for (const Line& line : lines) {
      switch (line.kind) {
        case Line::Kind::text:
          draw(line.label);
          blank_line();
          break;
        case Line::Kind::empty:
          blank_line();
          break;
        case Line::Kind::rule:
          rule();
          break;
      }
      file_.write(line);
    }
  }

  // Board and sysop questions: the label goes to the file before the answer is read.
  void ask_labelled_first(Section section) {
    for (const Question& question : questions) {
      if (question.section != section) continue;
      file_.write_label(question);
      const std::string answer = ask(question);
      if (question.required && answer.empty()) abandon_exit(question);
      file_.write_answer(answer);
    }
  }

  // A voucher goes to the file, label and answer, once it is answered.
  void vouchers() {
    for (const Question& voucher : questions) {
      if (voucher.section != Section::vouchers) continue;
      const std::string answer = ask(voucher);
      file_.write_label(voucher);
      file_.write_answer(answer);
    }
  }

  void pause() {
    progress_.pausing();
    draw(pause_prompt);
    input_.read_line();  // any text is accepted and ignored
  }

  std::string ask(const Question& question) {
    progress_.asking(question);
    draw(question.label);
    screen_.set_colour(light_grey);
    return input_.read_line();
  }

  [[noreturn]] void completion_exit() {
    screen_.set_screen_size(standard_size.columns, standard_size.rows);
    screen_.clear_screen();
    screen_.set_colour(light_grey);
    screen_.print_line("Your Application form has been completed!");
    blank_line();
    screen_.print_line("Archive SQF-APP.APP under your name and send it to");
    screen_.print_line(headquarters_line());
    blank_line();
    screen_.set_colour(white);
    screen_.print_line("Application Generator Coded by Halcyte.");
    blank_line();
    blank_line();
    trap_.end_program();
  }

  [[noreturn]] void abandon_exit(const Question& left_empty) {
    file_.discard(left_empty);
    screen_.set_screen_size(standard_size.columns, standard_size.rows);
    screen_.clear_screen();
    trap_.end_program(exit_status::abandoned);
  }

  void draw(const ShadedText& shaded) {
    std::size_t at = 0;
    for (const Run& run : shaded.runs()) {
      screen_.set_colour(run.colour);
      screen_.print_text(shaded.text.substr(at, static_cast<std::size_t>(run.count)));
      at += static_cast<std::size_t>(run.count);
    }
  }
  void blank_line() { screen_.print_line(""); }
  // One character per call, so that the row fills exactly and leaves the pending wrap.
  void rule() {
    screen_.set_colour(dark_grey);
    for (int i = 0; i < rule_length; ++i) screen_.print_text(std::string_view(&rule_code, 1));
  }

  Services& services_;
  Screen& screen_;
  LineInput& input_;
  ErrorTrap& trap_;
  Progress& progress_;
  ApplicationFile file_;
};

}  // namespace

void run_form(Services& services) {
  Driver(services).run();
}

}  // namespace sqf::form
