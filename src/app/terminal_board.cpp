#include "app/terminal_board.h"

namespace velto::app {

TerminalBoard::TerminalBoard(std::ostream& out, std::size_t rows, std::size_t width)
    : out_(out), width_(width), labels_(rows), texts_(rows), drawn_(rows) {}

void TerminalBoard::Open() {
  std::lock_guard lock(mu_);
  const std::size_t rows = drawn_.size();
  if (open_ || rows == 0) return;
  open_ = true;
  // Room for the block first, so that a terminal at its last line scrolls now and not while the
  // block is redrawn.
  for (std::size_t i = 0; i < rows; ++i) out_ << '\n';
  out_ << "\x1b[" << rows << 'A';
  DrawBlock();
}

TerminalBoard::~TerminalBoard() {
  std::lock_guard lock(mu_);
  out_.flush();
}

std::string TerminalBoard::Fit(const std::string& text, std::size_t width) {
  if (text.size() <= width) return text;
  std::size_t end = width;
  // Back off over continuation bytes to the start of the character that would be cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string TerminalBoard::Line(std::size_t row) const {
  std::string line = labels_[row];
  if (!line.empty() && !texts_[row].empty()) line += "  ";
  return Fit(line + texts_[row], width_);
}

void TerminalBoard::DrawBlock() {
  for (std::size_t i = 0; i < drawn_.size(); ++i) {
    drawn_[i] = Line(i);
    out_ << "\r\x1b[K" << drawn_[i] << '\n';
  }
  out_.flush();
}

void TerminalBoard::SetLabel(std::size_t row, const std::string& label) {
  std::lock_guard lock(mu_);
  if (row >= labels_.size()) return;
  labels_[row] = label;
  if (!open_) return;
  out_ << "\x1b[" << drawn_.size() << 'A';
  DrawBlock();
}

void TerminalBoard::SetRow(std::size_t row, const std::string& text) {
  std::lock_guard lock(mu_);
  if (row >= texts_.size()) return;
  texts_[row] = text;
  if (!open_) return;
  const std::string line = Line(row);
  // The same line again would only make the terminal flicker.
  if (line == drawn_[row]) return;
  drawn_[row] = line;
  const std::size_t up = drawn_.size() - row;
  out_ << "\x1b[" << up << "A\r\x1b[K" << line << "\x1b[" << up << "B\r";
  out_.flush();
}

void TerminalBoard::PrintAbove(const std::string& line) {
  std::lock_guard lock(mu_);
  if (!open_) {
    out_ << line << '\n';
    out_.flush();
    return;
  }
  out_ << "\x1b[" << drawn_.size() << "A";
  // Cleared to the end of the screen: a long line wraps over the old block below it.
  out_ << "\r\x1b[J" << line << '\n';
  DrawBlock();
}

}  // namespace velto::app
