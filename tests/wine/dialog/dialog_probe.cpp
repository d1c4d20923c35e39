// Reads and drives VeltoUpdate.exe's windows from another process under Wine: finds the main
// dialog and message boxes, checks the live controls against the dialog template, reads texts,
// clicks buttons. Prints what it finds; exits 0 when the check passed, 1 when it failed, 2 on
// wrong use. Each command waits at most the given milliseconds for what it needs.

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "host/package_table.h"
#include "platform/win32/wide_text.h"
#include "ui/dialog_texts.h"
#include "window_bitmap.h"

namespace {

using velto::platform::Utf8FromWide;

// This is the system's window class for dialog boxes. Both the main dialog and message boxes carry
// it, so FindTopLevel tells them apart by another test.
constexpr wchar_t kDialogClass[] = L"#32770";

// GetWindowTextW copies at most 4095 characters and leaves room for the terminator. A failed read
// or an empty text gives an empty string, because a non-positive length is clamped to zero before
// the resize.
std::wstring WindowText(HWND window) {
  std::wstring text(4096, L'\0');
  const int length = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(length > 0 ? length : 0));
  return text;
}

// Class names longer than 255 characters are cut. The zero-filled array keeps the result
// terminated, and if the call fails it gives an empty name.
std::wstring ClassOf(HWND window) {
  std::array<wchar_t, 256> name{};
  GetClassNameW(window, name.data(), static_cast<int>(name.size()));
  return name.data();
}

// The template: every control's id, class, place and size in dialog units, and initial state.
struct Expected {
  int id;
  const wchar_t* class_name;
  RECT units;  // left, top, width, height
  bool visible;
  bool enabled;
};
// CheckGeometry compares each row with the live control. The visible and enabled flags give the
// state the dialog must show at start-up: 1021 is the one row expected disabled, and 1005, 1014,
// 1015 and 130 are the rows expected hidden.
constexpr Expected kTemplate[] = {
    {1000, L"Static", {7, 8, 351, 8}, true, true},
    {1001, L"Static", {7, 28, 249, 8}, true, true},
    {1002, L"Static", {9, 42, 244, 8}, true, true},
    {1003, L"Static", {9, 52, 341, 8}, true, true},
    {1004, L"Static", {9, 62, 341, 8}, true, true},
    {1005, L"Static", {9, 72, 341, 8}, false, true},
    {1007, L"Static", {7, 86, 343, 8}, true, true},
    {1008, L"Static", {7, 96, 343, 8}, true, true},
    {1009, L"Static", {7, 106, 343, 8}, true, true},
    {1010, L"Static", {7, 116, 343, 8}, true, true},
    {1011, L"Static", {7, 126, 273, 8}, true, true},
    {1012, L"Static", {7, 142, 63, 8}, true, true},
    {1013, L"Static", {85, 143, 63, 8}, true, true},
    {1014, L"Static", {7, 154, 63, 8}, false, true},
    {1015, L"Static", {85, 154, 181, 8}, false, true},
    {1016, L"Static", {7, 160, 266, 8}, true, true},
    {1017, L"Static", {7, 178, 97, 8}, true, true},
    {1018, L"Static", {111, 178, 63, 8}, true, true},
    {1006, L"msctls_progress32", {7, 199, 351, 14}, true, true},
    {130, L"Static", {277, 18, 80, 33}, false, true},
    {1020, L"Button", {290, 124, 68, 14}, true, true},
    {1022, L"Button", {290, 140, 68, 14}, true, true},
    {1021, L"Button", {290, 156, 68, 39}, true, false},
};

// Which string table row each text control shows.
constexpr std::pair<int, int> kBoundTexts[] = {{1000, 102}, {1001, 104}, {1002, 106}, {1003, 108},
                                               {1004, 110}, {1005, 112}, {1007, 114}, {1008, 116},
                                               {1009, 118}, {1010, 120}, {1011, 122}, {1012, 124},
                                               {1014, 126}, {1017, 128}, {1021, 130}};

// This is the state EnumWindows carries to FindTopLevel through its LPARAM: which kind of dialog
// is wanted, and the first window that matched.
struct Search {
  bool want_main;
  HWND found = nullptr;
};

// Returning FALSE stops EnumWindows at the first match. A visible dialog-class window counts as
// the main dialog when it has a child with id 1000; any other visible one counts as a message box.
BOOL CALLBACK FindTopLevel(HWND window, LPARAM lparam) {
  auto* search = reinterpret_cast<Search*>(lparam);
  if (ClassOf(window) != kDialogClass || !IsWindowVisible(window)) return TRUE;
  const bool is_main = GetDlgItem(window, 1000) != nullptr;
  if (is_main == search->want_main) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// Polls every 50 ms until a match is found or the time-out passes. Because it is a do-while, a
// zero time-out still searches once, and the "gone" command relies on that.
HWND WaitFor(bool main, DWORD timeout_ms) {
  const ULONGLONG end = GetTickCount64() + timeout_ms;
  do {
    Search search{main};
    EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    Sleep(50);
  } while (GetTickCount64() < end);
  return nullptr;
}

// GetWindowRect gives screen coordinates. Mapping both corners (a RECT is two POINTs) into the
// dialog turns them into client coordinates, the same frame that ToPixels computes in.
RECT ClientRectOf(HWND control, HWND dialog) {
  RECT rect{};
  GetWindowRect(control, &rect);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// Dialog units to pixels with the dialog's base units, as the dialog manager places controls:
// position and size are converted each on its own.
RECT ToPixels(const RECT& units, int base_x, int base_y) {
  // MulDiv rounds to the nearest pixel. For example, with base_x 7, a left of 7 units gives 12 px
  // and a width of 351 units gives 614 px, so the right edge is 12 + 614 = 626.
  const int left = MulDiv(units.left, base_x, 4);
  const int top = MulDiv(units.top, base_y, 8);
  return RECT{left, top, left + MulDiv(units.right, base_x, 4),
              top + MulDiv(units.bottom, base_y, 8)};
}

int CheckGeometry(HWND dialog) {
  int failures = 0;
  // The base units belong to the dialog's font and live in its process; they are read back from
  // the client area, which is 365 x 220 units, and must be those of a 9-point font.
  RECT client{};
  GetClientRect(dialog, &client);
  // The base units are found by inverting the client size. A client 639 px wide gives MulDiv(639,
  // 4, 365) = 7, and 365 units at base 7 convert back to MulDiv(365, 7, 4) = 639, so the sizes
  // agree.
  const int base_x = MulDiv(client.right, 4, 365);
  const int base_y = MulDiv(client.bottom, 8, 220);
  const RECT size = ToPixels(RECT{0, 0, 365, 220}, base_x, base_y);
  std::printf("dialog 365x220 units = %ldx%ld px with base units %d,%d; client %ldx%ld px\n",
              size.right, size.bottom, base_x, base_y, client.right, client.bottom);
  // The check fails if converting the base units back does not reproduce the client size exactly,
  // or if the base units fall outside 6 to 9 horizontally and 12 to 18 vertically.
  if (client.right != size.right || client.bottom != size.bottom || base_x < 6 || base_x > 9 ||
      base_y < 12 || base_y > 18) {
    ++failures;
  }
  const auto style = static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE));
  const DWORD wanted = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_POPUP;
  // The dialog must be a popup with a caption, a system menu and a minimise box. It must have
  // neither a sizing frame nor a maximise box.
  if ((style & wanted) != wanted || (style & (WS_THICKFRAME | WS_MAXIMIZEBOX)) != 0) {
    std::printf("dialog style %08lx lacks caption/system menu/minimise box or is resizable\n",
                style);
    ++failures;
  }
  // Each template row is checked on its own: a missing control is reported and counted, and the
  // remaining rows are still checked.
  for (const Expected& e : kTemplate) {
    const HWND control = GetDlgItem(dialog, e.id);
    if (control == nullptr) {
      std::printf("%d: missing\n", e.id);
      ++failures;
      continue;
    }
    const RECT want = ToPixels(e.units, base_x, base_y);
    const RECT got = ClientRectOf(control, dialog);
    const auto control_style = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
    // Visibility is read from the control's own WS_VISIBLE bit, not from IsWindowVisible. That
    // judges the control alone, whatever the state of its parent.
    const bool visible = (control_style & WS_VISIBLE) != 0;
    const bool enabled = IsWindowEnabled(control) != FALSE;
    // EqualRect needs all four edges to match to the pixel, and the class, visibility and enabled
    // state must all match as well.
    const bool ok = EqualRect(&want, &got) && ClassOf(control) == e.class_name &&
                    visible == e.visible && enabled == e.enabled;
    std::printf("%-4d %-18s %4ld,%4ld %4ldx%-4ld %s %s %s\n", e.id,
                Utf8FromWide(ClassOf(control)).c_str(), got.left, got.top, got.right - got.left,
                got.bottom - got.top, visible ? "visible" : "hidden ",
                enabled ? "enabled " : "disabled", ok ? "ok" : "MISMATCH");
    if (!ok) {
      std::printf("     want %ld,%ld %ldx%ld %s %s %s\n", want.left, want.top,
                  want.right - want.left, want.bottom - want.top,
                  Utf8FromWide(e.class_name).c_str(), e.visible ? "visible" : "hidden",
                  e.enabled ? "enabled" : "disabled");
      ++failures;
    }
  }
  // Any mismatch makes the result 1; the failure count itself is not returned.
  return failures == 0 ? 0 : 1;
}

// The controls' texts against the string table in one language, with the start-up state.
int CheckTexts(HWND dialog, velto::ui::Language language, bool print) {
  int failures = 0;
  // The lambda compares a control's text, in UTF-8, with the wanted string. Printing is optional
  // so that wmain can poll quietly and print only on the last pass.
  auto expect = [&](int id, std::string_view want) {
    const std::string got = Utf8FromWide(WindowText(GetDlgItem(dialog, id)));
    const bool ok = got == want;
    if (print) std::printf("%-4d %s%s\n", id, got.c_str(), ok ? "" : "   <- MISMATCH");
    if (!ok) {
      if (print) std::printf("     want %.*s\n", static_cast<int>(want.size()), want.data());
      ++failures;
    }
  };
  const std::string title = Utf8FromWide(WindowText(dialog));
  if (print) std::printf("title %s\n", title.c_str());
  // The title is compared with one text, whatever language was asked for.
  if (title != velto::ui::WindowTitle()) ++failures;
  for (auto [control, id] : kBoundTexts) expect(control, velto::ui::Localised(id, language));
  // These two controls must be empty at start-up.
  expect(1013, "");
  expect(1015, "");
  // Without a router the detection worker's cycles say it is searching; a language change
  // empties the line until the next cycle.
  const std::string state = Utf8FromWide(WindowText(GetDlgItem(dialog, 1016)));
  const std::string_view searching = velto::ui::Localised(velto::ui::text::kSearching, language);
  // The line may show either nothing or the searching text. Its current content picks which one is
  // wanted, so any other text fails.
  expect(1016, state.empty() ? std::string_view() : searching);
  // The percentage label must still read 0%, meaning no update has moved it.
  expect(1018, "0%");
  return failures == 0 ? 0 : 1;
}

// The warning lines are drawn in RGB(255, 40, 0) and no other line is.
int CheckRed(HWND dialog) {
  // Copies the dialog's client area as it is on screen into a memory bitmap, then reads it back as
  // 32-bit top-down pixels, one per element of the vector.
  RECT client{};
  GetClientRect(dialog, &client);
  const LONG width = client.right;
  const LONG height = client.bottom;
  HDC window_dc = GetDC(dialog);
  HDC memory_dc = CreateCompatibleDC(window_dc);
  HBITMAP bitmap = CreateCompatibleBitmap(window_dc, width, height);
  HGDIOBJ old = SelectObject(memory_dc, bitmap);
  BitBlt(memory_dc, 0, 0, width, height, window_dc, 0, 0, SRCCOPY);
  // The bitmap is taken out of the memory DC before GetDIBits reads it, because GetDIBits requires
  // a bitmap that is not selected into a device context.
  SelectObject(memory_dc, old);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width * height));
  GetDIBits(memory_dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory_dc);
  ReleaseDC(dialog, window_dc);

  constexpr std::uint32_t kRed = 0x00FF2800;  // 0x00RRGGBB as a 32-bit DIB holds it
  int failures = 0;
  // Controls 1007 to 1010 must show more than 20 red pixels each. Controls 1011 and 1000 are
  // checked too and must show none.
  for (int id : {1007, 1008, 1009, 1010, 1011, 1000}) {
    const RECT rect = ClientRectOf(GetDlgItem(dialog, id), dialog);
    int red = 0;
    // Each control's rectangle is clipped to the captured area, so a control reaching outside the
    // client area cannot index past the pixel buffer.
    for (LONG y = std::max(rect.top, 0L); y < std::min(rect.bottom, height); ++y) {
      for (LONG x = std::max(rect.left, 0L); x < std::min(rect.right, width); ++x) {
        // The top byte is masked off because it is not part of the colour.
        if ((pixels[static_cast<std::size_t>(y * width + x)] & 0x00FFFFFF) == kRed) ++red;
      }
    }
    const bool want_red = id >= 1007 && id <= 1010;
    const bool ok = want_red ? red > 20 : red == 0;
    std::printf("%d: %d red pixels %s\n", id, red, ok ? "ok" : "MISMATCH");
    if (!ok) ++failures;
  }
  return failures == 0 ? 0 : 1;
}

// The string table, icon and picture compiled into the program match the shared table.
int CheckResources(const wchar_t* exe) {
  // The program is loaded as a data file, so none of its code runs; only its resources are read.
  HMODULE module = LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) {
    std::printf("cannot load %s\n", Utf8FromWide(exe).c_str());
    return 1;
  }
  int failures = 0;
  auto check = [&](int id, std::string_view want) {
    const wchar_t* text = nullptr;
    // With a buffer size of 0, LoadStringW returns a read-only pointer into the resource and the
    // string's length. That text is not null-terminated, so the length bounds it.
    const int length =
        LoadStringW(module, static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0);
    const std::string got =
        length > 0 ? Utf8FromWide(std::wstring(text, static_cast<std::size_t>(length))) : "";
    if (got != want) {
      std::printf("string %d: \"%s\", want \"%.*s\"\n", id, got.c_str(),
                  static_cast<int>(want.size()), want.data());
      ++failures;
    }
  };
  int count = 0;
  // Each row adds two strings, English and Finnish, each under its own id. The title is then
  // added, and count reports how many strings were checked.
  for (const velto::ui::DialogText& row : velto::ui::DialogTexts()) {
    check(row.english_id, row.english);
    check(row.finnish_id, row.finnish);
    count += 2;
  }
  check(velto::ui::kTitleId, velto::ui::WindowTitle());
  ++count;
  // Resource types 14, 2 and 5 are the standard group-icon, bitmap and dialog types. A missing one
  // adds one failure, however many are missing.
  const bool icon = FindResourceW(module, MAKEINTRESOURCEW(128), MAKEINTRESOURCEW(14)) != nullptr;
  const bool bitmap = FindResourceW(module, MAKEINTRESOURCEW(130), MAKEINTRESOURCEW(2)) != nullptr;
  const bool dialog = FindResourceW(module, MAKEINTRESOURCEW(102), MAKEINTRESOURCEW(5)) != nullptr;
  if (!icon || !bitmap || !dialog) ++failures;
  std::printf("%d strings checked; icon 128 %s, bitmap 130 %s, dialog 102 %s\n", count,
              icon ? "present" : "MISSING", bitmap ? "present" : "MISSING",
              dialog ? "present" : "MISSING");
  FreeLibrary(module);
  return failures == 0 ? 0 : 1;
}

// Writes the twenty package files the program carries (resources of the type UPGRADEVERSION)
// into a folder, so that a test can compare them with the package.
int WritePackage(const wchar_t* exe, const std::wstring& folder) {
  HMODULE module = LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) {
    std::printf("cannot load %s\n", Utf8FromWide(exe).c_str());
    return 1;
  }
  int written = 0;
  // A resource that is missing or cannot be written is reported and skipped, so the loop goes on
  // and the shortfall shows in the final count.
  for (const velto::host::PackageFile& file : velto::host::kPackageFiles) {
    // Each char is widened by value, which gives the right name only because the names are ASCII.
    const std::wstring name(file.name.begin(), file.name.end());  // the names are ASCII
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(file.id), L"UPGRADEVERSION");
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr) {
      std::printf("resource %d (%s) is missing\n", file.id, Utf8FromWide(name).c_str());
      continue;
    }
    const DWORD size = SizeofResource(module, found);
    // The folder must already exist, since _wfopen does not create it. A file of the same name is
    // overwritten.
    FILE* out = _wfopen((folder + L"\\" + name).c_str(), L"wb");
    const bool wrote = out != nullptr && std::fwrite(bytes, 1, size, out) == size;
    // fclose runs whenever the open succeeded, even after a failed write. A failed close counts
    // the same as a failed write.
    const bool closed = out != nullptr && std::fclose(out) == 0;
    if (wrote && closed) {
      ++written;
    } else {
      std::printf("cannot write %s\n", Utf8FromWide(name).c_str());
    }
  }
  FreeLibrary(module);
  std::printf("%d of %zu package files written\n", written, velto::host::kPackageFiles.size());
  // The command succeeds only when every listed package file was written.
  return written == static_cast<int>(velto::host::kPackageFiles.size()) ? 0 : 1;
}

// Prints a message box's texts; presses its OK button when asked.
int ReadMessageBox(HWND box, bool press) {
  RECT rect{};
  GetWindowRect(box, &rect);
  // The rectangle is printed in screen coordinates as left, top, width, height.
  std::printf("rect %ld %ld %ld %ld\n", rect.left, rect.top, rect.right - rect.left,
              rect.bottom - rect.top);
  std::printf("caption \"%s\"\n", Utf8FromWide(WindowText(box)).c_str());
  // Walks the box's direct children. Only Static children with non-empty text are printed, so
  // buttons are skipped.
  for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    if (ClassOf(child) != L"Static") continue;
    const std::wstring text = WindowText(child);
    if (!text.empty()) std::printf("text \"%s\"\n", Utf8FromWide(text).c_str());
  }
  // The click is posted, not sent, so the probe does not wait for the box's thread to handle it.
  // The result is 0 whether or not it pressed.
  if (press) PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  return 0;
}

// Writes what Wine shows of a window (its screen rectangle as the system draws it) to a 24-bit
// BMP. Under a virtual desktop a message box opened while its thread handles a message sent from
// another thread stays black on the X server, yet is drawn here.
int SaveShot(HWND window, const wchar_t* file) {
  const std::string bmp = velto::testing::WindowBitmap(window);
  // An empty bitmap from WindowBitmap counts as a failure.
  if (bmp.empty()) return 1;
  FILE* out = _wfopen(file, L"wb");
  if (out == nullptr) return 1;
  const bool ok = std::fwrite(bmp.data(), 1, bmp.size(), out) == bmp.size();
  // The file is closed even after a failed write. Success needs both the write and the close to
  // succeed.
  return std::fclose(out) == 0 && ok ? 0 : 1;
}

int Usage() {
  std::fputs(
      "usage: velto-dialog-probe TIMEOUT_MS COMMAND\n"
      "  main                   wait for the main dialog; print its screen rectangle\n"
      "  geometry | red | texts english|finnish\n"
      "  click ID | close | key return|escape\n"
      "  text ID [WANT]         wait until the control shows WANT (any text without it); print it\n"
      "  enabled ID             wait until the control is enabled\n"
      "  progress-above N       wait until the percentage shows more than N; print it\n"
      "  box [press]            wait for a message box; print its texts (and press OK)\n"
      "  box-shot FILE          wait for a message box; write it as Wine draws it to a BMP\n"
      "  no-box                 no message box appears within the time\n"
      "  gone                   wait until the main dialog has closed\n"
      "  resources EXE          the string table, icon, picture and dialog in the program\n"
      "  package EXE DIR        write the package files the program carries into DIR\n",
      stderr);
  // Exit code 2 marks wrong use, as distinct from 1 for a failed check.
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return Usage();
  // wcstoul gives 0 for a non-numeric time-out, which turns each wait into a single check.
  const auto timeout = static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10));
  const std::wstring command = argv[2];
  const std::wstring argument = argc > 3 ? argv[3] : L"";

  // Commands that need no main dialog are handled before waiting for it. "resources" and "package"
  // only read the executable file.
  if (command == L"resources") return argument.empty() ? Usage() : CheckResources(argv[3]);
  if (command == L"box-shot") {
    if (argument.empty()) return Usage();
    const HWND box = WaitFor(false, timeout);
    if (box == nullptr) {
      std::printf("no message box\n");
      return 1;
    }
    return SaveShot(box, argument.c_str());
  }
  // The "package" command needs both the EXE and the DIR arguments.
  if (command == L"package") return argc < 5 ? Usage() : WritePackage(argv[3], argv[4]);
  if (command == L"box" || command == L"no-box") {
    const HWND box = WaitFor(false, timeout);
    // "no-box" succeeds only when no box appears within the time. A box that does appear is
    // printed for the reader and fails the check.
    if (command == L"no-box") {
      if (box == nullptr) return 0;
      ReadMessageBox(box, false);
      return 1;
    }
    if (box == nullptr) {
      std::printf("no message box\n");
      return 1;
    }
    return ReadMessageBox(box, argument == L"press");
  }
  if (command == L"gone") {
    const ULONGLONG end = GetTickCount64() + timeout;
    // Each pass checks once with a zero time-out. The loop ends as soon as no main dialog is
    // found, or fails once the time is up.
    while (WaitFor(true, 0) != nullptr) {
      if (GetTickCount64() >= end) {
        std::printf("the dialog is still open\n");
        return 1;
      }
      Sleep(50);
    }
    return 0;
  }

  // Every command from here on needs the main dialog, so a missing dialog fails all of them the
  // same way.
  const HWND dialog = WaitFor(true, timeout);
  if (dialog == nullptr) {
    std::printf("no main dialog\n");
    return 1;
  }
  if (command == L"main") {
    RECT rect{};
    GetWindowRect(dialog, &rect);
    std::printf("%ld %ld %ld %ld\n", rect.left, rect.top, rect.right - rect.left,
                rect.bottom - rect.top);
    return 0;
  }
  if (command == L"geometry") return CheckGeometry(dialog);
  if (command == L"red") return CheckRed(dialog);
  if (command == L"texts") {
    if (argument != L"english" && argument != L"finnish") return Usage();
    const auto language =
        argument == L"english" ? velto::ui::Language::kEnglish : velto::ui::Language::kFinnish;
    // The click that changes the language may still be on its way.
    const ULONGLONG end = GetTickCount64() + timeout;
    while (CheckTexts(dialog, language, false) != 0 && GetTickCount64() < end) Sleep(50);
    return CheckTexts(dialog, language, true);
  }
  if (command == L"text" || command == L"enabled" || command == L"progress-above") {
    if (argument.empty()) return Usage();
    const int number = static_cast<int>(std::wcstol(argument.c_str(), nullptr, 10));
    // For "progress-above" the number is a threshold, not a control id, so the percentage label
    // 1018 is used. For the other two commands the number names the control.
    const HWND control = GetDlgItem(dialog, command == L"progress-above" ? 1018 : number);
    if (control == nullptr) return Usage();
    // Without WANT, any non-empty text satisfies "text".
    const std::wstring want = argc > 4 ? argv[4] : L"";
    auto met = [&] {
      if (command == L"enabled") return IsWindowEnabled(control) != FALSE;
      const std::wstring text = WindowText(control);
      if (command == L"text") return want.empty() ? !text.empty() : text == want;
      // wcstol reads the leading digits, so a label showing 45% counts as 45 and meets the
      // condition for any N below 45.
      return std::wcstol(text.c_str(), nullptr, 10) > number;
    };
    // The workers change these on their own time: poll until the time is up.
    const ULONGLONG end = GetTickCount64() + timeout;
    while (!met() && GetTickCount64() < end) Sleep(20);
    // The condition is checked once more after the loop, so the printed verdict matches what the
    // control shows when it is printed.
    const bool ok = met();
    std::printf("%s%s\n", Utf8FromWide(WindowText(control)).c_str(),
                ok ? "" : (command == L"enabled" ? " (still disabled)" : " (not reached)"));
    return ok ? 0 : 1;
  }
  if (command == L"click") {
    const HWND button = GetDlgItem(dialog, static_cast<int>(std::wcstol(argv[3], nullptr, 10)));
    if (button == nullptr) return 1;
    // A result of 0 means only that the click was queued, not that the dialog handled it.
    PostMessageW(button, BM_CLICK, 0, 0);
    return 0;
  }
  if (command == L"close") {
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    return 0;
  }
  if (command == L"key") {
    // Any argument other than "return" sends Escape.
    const WPARAM key = argument == L"return" ? VK_RETURN : VK_ESCAPE;
    HWND target = GetDlgItem(dialog, 1020);
    // Key down and key up go to control 1020, not to the dialog window itself.
    PostMessageW(target, WM_KEYDOWN, key, 0);
    PostMessageW(target, WM_KEYUP, key, 0);
    return 0;
  }
  // An unknown command falls through to the usage text and exit code 2.
  return Usage();
}
