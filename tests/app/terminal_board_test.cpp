// The routers' lines on a terminal: drawn in place, messages above them, nothing wider than the
// terminal. The escapes are checked by playing them on a small screen.
#include "app/terminal_board.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace velto::testing {
namespace {

using app::TerminalBoard;

// The screen the bytes leave behind: line feed, carriage return, cursor up and down, erase to the
// end of the line and of the screen.
std::vector<std::string> Play(const std::string& bytes) {
  std::vector<std::string> screen(1);
  std::size_t row = 0, col = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char ch = bytes[i];
    if (ch == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t j = i + 2;
      std::size_t n = 0;
      bool digits = false;
      while (j < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[j]))) {
        n = n * 10 + static_cast<std::size_t>(bytes[j++] - '0');
        digits = true;
      }
      if (!digits) n = 1;
      const char op = j < bytes.size() ? bytes[j] : '\0';
      if (op == 'A') row = row >= n ? row - n : 0;
      if (op == 'B') row += n;
      if (row >= screen.size()) screen.resize(row + 1);
      if (op == 'K' || op == 'J') screen[row].resize(std::min(screen[row].size(), col));
      if (op == 'J') screen.resize(row + 1);
      i = j;
      continue;
    }
    if (ch == '\n') {
      ++row;
      col = 0;
      if (row >= screen.size()) screen.resize(row + 1);
    } else if (ch == '\r') {
      col = 0;
    } else {
      std::string& line = screen[row];
      if (line.size() < col) line.resize(col, ' ');
      if (col < line.size()) {
        line[col] = ch;
      } else {
        line += ch;
      }
      ++col;
    }
  }
  while (!screen.empty() && screen.back().empty()) screen.pop_back();
  return screen;
}

TEST(TerminalBoard, RowsStayInPlaceUnderTheMessagesPrintedAboveThem) {
  std::ostringstream out;
  TerminalBoard board(out, 3, 40);
  board.PrintAbove("before the board opens");
  board.SetLabel(0, "1-1.3 861234567890123");
  board.SetLabel(1, "1-1.4");
  board.SetRow(2, "not updated");
  board.Open();
  board.SetRow(0, "[ 10%] Backing up");
  board.SetRow(1, "[ 50%] Writing an image: appsboot.mbn");
  board.PrintAbove("velto: 1-1.4: a message");
  board.SetRow(0, "[ 20%] Switching");
  EXPECT_EQ(Play(out.str()), (std::vector<std::string>{
                                 "before the board opens",
                                 "velto: 1-1.4: a message",
                                 "1-1.3 861234567890123  [ 20%] Switching",
                                 "1-1.4  [ 50%] Writing an image: appsboot",
                                 "not updated",
                             }));
}

TEST(TerminalBoard, AnUnchangedRowWritesNothingAndNoCharacterIsCut) {
  std::ostringstream out;
  TerminalBoard board(out, 1);
  board.Open();
  board.SetRow(0, "same");
  const auto written = out.str().size();
  board.SetRow(0, "same");
  EXPECT_EQ(out.str().size(), written);

  const std::string wide = "ab\xC3\xA9";  // "abé": the last character is two bytes
  EXPECT_EQ(TerminalBoard::Fit(wide, 3), "ab");
  EXPECT_EQ(TerminalBoard::Fit(wide, 4), wide);
  EXPECT_EQ(TerminalBoard::Fit("", 0), "");
}

}  // namespace
}  // namespace velto::testing
