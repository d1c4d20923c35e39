#pragma once

// Several routers' progress on a terminal: one line per router, kept in place at the bottom and
// redrawn where it changes, with messages printed above them as they come. Lines are cut to the
// terminal's width so that none wraps and moves the block.

#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace velto::app {

class TerminalBoard {
 public:
  // `rows` lines on `out` (a terminal that takes ANSI cursor controls), drawn from Open() on;
  // until then lines printed above are plain lines and rows are only kept.
  TerminalBoard(std::ostream& out, std::size_t rows, std::size_t width = 79);
  // Leaves the block where it is, with the cursor below it.
  ~TerminalBoard();
  TerminalBoard(const TerminalBoard&) = delete;
  TerminalBoard& operator=(const TerminalBoard&) = delete;

  void Open();
  // What row `row` shows first (the router's place and IMEI); its text follows it.
  void SetLabel(std::size_t row, const std::string& label);
  void SetRow(std::size_t row, const std::string& text);
  // A line of its own above the block, which moves down by one.
  void PrintAbove(const std::string& line);

  // `text` cut to at most `width` bytes, never inside a UTF-8 character.
  static std::string Fit(const std::string& text, std::size_t width);

 private:
  std::string Line(std::size_t row) const;
  void DrawBlock();  // the block from its first line; the cursor ends below it

  std::mutex mu_;
  bool open_ = false;
  std::ostream& out_;
  std::size_t width_;
  std::vector<std::string> labels_;
  std::vector<std::string> texts_;
  std::vector<std::string> drawn_;
};

}  // namespace velto::app
