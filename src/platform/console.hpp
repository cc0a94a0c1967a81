#pragma once
// The text console of the console mode: its window (show, hide, title, code page), clearing it,
// reading whole lines and dropping keys typed ahead. On Windows these are the console services; in
// a Linux terminal the window requests are the terminal's escape sequences (honoured by xterm and
// most of its kin, ignored elsewhere) and are sent only to a terminal.
#include <memory>
#include <optional>
#include <string>

namespace vantrel::platform {

class Console {
 public:
  virtual ~Console() = default;
  virtual void show() = 0;  // show the window and bring it to the front
  virtual void hide() = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void use_utf8() = 0;  // code page 65001 where there are code pages
  virtual void clear_screen() = 0;
  // Drops the key presses waiting in the input (typed while hot keys were pressed).
  virtual void flush_input() = 0;
  // Writes `prompt`, then reads one line without its line end; absent at the end of the input.
  virtual std::optional<std::string> read_line(const std::string& prompt) = 0;
  // Writes text as it is (no line end added) and flushes.
  virtual void write(const std::string& text) = 0;
};

// The console of this process: standard input and output.
std::unique_ptr<Console> make_console();

// Gives C's standard output and standard error a descriptor when the process started without
// them (a windowed program on Windows started from Explorer or a shortcut has none), so that
// they can be redirected; the null device is their target until then. Never fails.
void ensure_std_streams();

#ifndef _WIN32
// A console on the given descriptors (a terminal, a pipe or a file); the descriptors stay open.
std::unique_ptr<Console> make_terminal_console(int input_fd, int output_fd);
#endif

}  // namespace vantrel::platform
