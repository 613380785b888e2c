#include "form/driver.hpp"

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
  services.screen.set_screen_size(80, 25);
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
        file_(services.files) {}

  [[noreturn]] void run() {
    Services& services = services_;
    trap_.set_error_trap([&services] { error_exit(services); });
    start_up();
    board_part();
    sysop_part();
    vouchers();
    pause();
    file_.close();
    completion_exit();
  }

 private:
  void start_up() {
    screen_.set_screen_size(80, 43);
    screen_.set_cursor_shape(1, 7);
    screen_.clear_screen();
    load_title_image(screen_, title_image_name, services_.title_folders);
    file_.open();
    screen_.locate(14);
    draw(title_sqf);
    file_.write_header();
    blank_line();
  }

  void board_part() {
    draw_line(title_federation);
    blank_line();
    blank_line();
    draw_line(heading_form);
    blank_line();
    rule();
    draw_line(heading_board);
    rule();
    blank_line();
    blank_line();
    ask_section(Section::board);
    blank_line();
    file_.end_board_part();
  }

  void sysop_part() {
    screen_.set_print_viewport(14, 43);
    screen_.clear_screen();
    file_.write_sysop_heading();
    rule();
    draw(heading_sysop);
    blank_line();
    file_.end_sysop_heading();
    rule();
    blank_line();
    blank_line();
    ask_section(Section::sysop);
  }

  void vouchers() {
    file_.write_voucher_heading();
    blank_line();
    draw_line(heading_vouchers);
    blank_line();
    for (const Question& voucher : questions) {
      if (voucher.section != Section::vouchers) continue;
      const std::string answer = ask(voucher);
      file_.write_voucher(voucher, answer);
    }
    file_.end_vouchers();
    blank_line();
  }

  void pause() {
    draw(pause_prompt);  // the echo stays dark grey
    input_.read_line();  // any text is accepted and ignored
  }

  // Board and sysop questions: the label goes to the file before the answer is read.
  void ask_section(Section section) {
    for (const Question& question : questions) {
      if (question.section != section) continue;
      file_.write_label(question);
      const std::string answer = ask(question);
      if (question.required && answer.empty()) abandon_exit();
      file_.write_answer(answer);
    }
  }

  std::string ask(const Question& question) {
    draw(question.label);
    screen_.set_colour(light_grey);
    return input_.read_line();
  }

  [[noreturn]] void completion_exit() {
    screen_.set_screen_size(80, 25);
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

  [[noreturn]] void abandon_exit() {
    file_.discard();
    screen_.set_screen_size(80, 25);
    screen_.clear_screen();
    trap_.end_program(exit_status::abandoned);
  }

  void draw(const ShadedText& shaded) {
    std::size_t at = 0;
    for (const Run& run : shaded.runs) {
      screen_.set_colour(run.colour);
      screen_.print_text(shaded.text.substr(at, static_cast<std::size_t>(run.count)));
      at += static_cast<std::size_t>(run.count);
    }
  }
  void draw_line(const ShadedText& shaded) {
    draw(shaded);
    blank_line();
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
  ApplicationFile file_;
};

}  // namespace

void run_form(Services& services) {
  Driver(services).run();
}

}  // namespace sqf::form
