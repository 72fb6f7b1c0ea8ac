// The README's tour of the simulated phone: rigd_simphone on a fresh
// device root, each request sent by the test station program as a user
// would send it, and the screen read back through rigd_screen's PNG file.
#include <fcntl.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "drivers/tests/phone_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct ProgramRun {
  int status = -1;  // as waitpid gives it
  std::string out;
};

// Runs a program with the device root in its environment and collects its
// standard output.
ProgramRun run(const std::vector<std::string>& argv, const std::string& root) {
  // Status keeps its initial -1 when the pipe or the fork fails, and WIFEXITED is false for that
  // value, so the callers' exit checks fail instead of taking it for a clean run.
  ProgramRun r;
  int pipe_fds[2];
  // Close-on-exec drops both pipe ends in the new program, while the copy dup2 puts on descriptor
  // 1 stays open. Once the parent closes its own write end, the read loop ends when the program's
  // output is closed.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return r;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    std::vector<char*> av;
    // The pointers refer into argv's strings, so no copies are made; execv also needs the null
    // pointer that ends the list. It does not search PATH, so argv[0] must be a path, and a failed
    // exec shows up as exit status 127.
    for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    ::setenv("RIGD_ROOT", root.c_str(), 1);
    ::execv(av[0], av.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  // The wait comes after reading to the end of the output. The other way round, a program that
  // filled the pipe would block on its write while the parent blocked here.
  if (pid > 0) ::waitpid(pid, &r.status, 0);
  return r;
}

struct Answer {
  int code = -1;
  Bytes payload;
};

// The station's last message: "flags .. code 0xNN length N", then the
// payload's hex lines.
std::optional<Answer> last_answer(const std::string& out) {
  std::istringstream in(out);
  std::string line;
  // Stays empty when no "flags " line is seen, which is how callers tell "no answer" from an
  // answer with an empty payload.
  std::optional<Answer> a;
  bool in_payload = false;
  while (std::getline(in, line)) {
    if (line.rfind("flags ", 0) == 0) {
      // Each "flags " line starts a fresh Answer and drops the one before it, so the last message
      // wins.
      a = Answer{};
      size_t at = line.find(" code 0x");
      if (at == std::string::npos) return std::nullopt;
      // The searched text is 8 characters long, so at + 8 is the first hex digit: "code 0x06"
      // gives 6.
      a->code = static_cast<int>(std::stoul(line.substr(at + 8, 2), nullptr, 16));
      in_payload = false;
    } else if (line.rfind("payload:", 0) == 0) {
      in_payload = true;
    } else if (in_payload && line.rfind("  ", 0) == 0 && a) {
      // Extraction skips the indentation and splits at blanks, so a line "  01 40" appends the
      // bytes 0x01 and 0x40.
      std::istringstream hex(line);
      std::string b;
      while (hex >> b) a->payload.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
    } else {
      // Any other line closes the payload, so indented text further down is not parsed as hex.
      in_payload = false;
    }
  }
  return a;
}

std::string hex_of(const std::string& text) {
  std::string h;
  char b[3];
  // The loop variable is unsigned so that a byte such as 0x80 prints as "80"; a negative char
  // would be widened and no longer fit two digits. "HELLO" becomes "48454c4c4f".
  for (unsigned char c : text) {
    std::snprintf(b, sizeof b, "%02x", c);
    h += b;
  }
  return h;
}

// Puts a single length byte before the text, so the text can have at most 255 characters:
// "sim-phone-1" becomes 0x0B and its 11 characters.
Bytes counted(const std::string& text) {
  Bytes b{static_cast<uint8_t>(text.size())};
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

std::string read_file(const std::string& path) { return rigd_test::read_phone_file(path); }

struct Png {
  uint32_t width = 0;
  uint32_t height = 0;
  Bytes rgb;
  bool at(uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) const {
    // Rows follow each other without padding, three bytes a pixel. In a 480-wide image, (8, 40)
    // starts at (40 * 480 + 8) * 3 = 57624. There is no bounds check, so x and y must lie inside
    // the image.
    size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return rgb[i] == r && rgb[i + 1] == g && rgb[i + 2] == b;
  }
};

std::optional<Png> read_png(const std::string& path) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&p, path.c_str()) == 0) return std::nullopt;
  // The format has to be set between the two libpng calls: PNG_IMAGE_SIZE depends on it, and
  // finish_read converts the file's own pixel format to it. The row stride of 0 passed there means
  // tightly packed rows, which is what at() counts on.
  p.format = PNG_FORMAT_RGB;
  Png out;
  out.width = p.width;
  out.height = p.height;
  out.rgb.resize(PNG_IMAGE_SIZE(p));
  if (png_image_finish_read(&p, nullptr, out.rgb.data(), 0, nullptr) == 0) return std::nullopt;
  return out;
}

// The display command's 5 x 6 glyphs of the letters drawn, 30 bits from the
// top row down, each row left to right.
struct Glyph {
  char c;
  uint8_t bytes[4];
};
constexpr Glyph kGlyphs[] = {{'H', {0x8C, 0x7F, 0x18, 0xC4}},
                             {'E', {0xFC, 0x3F, 0x08, 0x7C}},
                             {'L', {0x84, 0x21, 0x08, 0x7C}},
                             {'O', {0x74, 0x63, 0x18, 0xB8}}};

// Needs row 0 to 5 and col 0 to 4. Bits are taken from the high end of each byte: row 2, col 3 is
// bit 13, so byte 1 shifted right by 2. A letter outside the table records a test failure and
// reads as unlit.
bool glyph_bit(char c, int row, int col) {
  for (const Glyph& g : kGlyphs) {
    if (g.c != c) continue;
    int bit = row * 5 + col;
    return (g.bytes[bit / 8] >> (7 - bit % 8)) & 1;
  }
  ADD_FAILURE() << "no glyph for " << c;
  return false;
}

class SimphoneTour : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_ = std::make_unique<Daemon>(RIGD_SIMPHONE_BIN, root_);
    ASSERT_TRUE(daemon_->wait_ready()) << daemon_->log();
  }

  // One request through the station over TCP, as the README sends it.
  ProgramRun station(const std::string& opcode, const std::string& payload) {
    // The port is asked for on each call because wait_ready() may have restarted the daemon on a
    // different one.
    std::vector<std::string> argv = {RIGD_STATION_BIN, "--tcp", "127.0.0.1:" + std::to_string(daemon_->port()),
                                     opcode};
    if (!payload.empty()) argv.push_back(payload);
    return run(argv, root_.path());
  }

  // Declared before daemon_, so it is destroyed after it: the daemon is stopped before its
  // directory tree is removed.
  TempRoot root_;
  std::unique_ptr<Daemon> daemon_;
};

struct Step {
  const char* what;
  const char* opcode;
  std::string payload;  // hex
  int code;
  std::optional<Bytes> answer;  // none: not looked at
};

TEST_F(SimphoneTour, EveryAreaAnswersAsOnTheHandset) {
  const std::string kFile = "/system/etc/sim_phone.txt";
  const std::string kFileText = read_file(root_.host(kFile));
  ASSERT_FALSE(kFileText.empty()) << "the phone lays out its files before it serves";
  // The steps share one daemon and depend on their order: the element read expects the four bytes
  // the write before it sent, behind a zero byte, and the file is opened before it is read and
  // closed.
  const Step steps[] = {
      {"version: build id", "0x0039", "ffff", 6, counted("sim-phone-1")},
      {"suspend: take the phone over", "0x0036", "00", 6, Bytes{}},
      {"suspend: query", "0x0036", "80", 6, Bytes{0}},
      {"display: select the LCD", "0x0037", "0100", 6, Bytes{0}},
      {"display: text HELLO at scale 4", "0x0037", "1004000701" + hex_of("HELLO") + "00", 6, Bytes{0}},
      {"LED: notification LED white", "0x003e", "270707", 6, Bytes{}},
      {"sensors: ambient light", "0x0001", "0030", 6, Bytes{0x01, 0x40}},
      {"sensors: pressure", "0x0098", "01", 6, Bytes{0x00, 0x00, 0x00, 0x03, 0xF5}},
      {"battery: voltage in mV", "0x0085", "040005", 6, Bytes{0x00, 0x00, 0x0F, 0x3C}},
      {"battery: charger", "0x0085", "0500", 6, Bytes{0x01}},
      {"GPS: read TCXO", "0x0c17", "0e", 6, Bytes{0x00, 0x01, 0x2C}},
      {"WLAN: scan", "0x0c1f", "000c" "000000000000" "00000001" "000000000000000000000000" "01" +
                                   std::string(26, '0'),
       6, std::nullopt},
      {"element store: write", "0x002f", "0010000000000004aabbccdd", 6, Bytes{0}},
      {"element store: read", "0x0020", "0010000000000004", 6, Bytes{0, 0xAA, 0xBB, 0xCC, 0xDD}},
      {"file access: open", "0x004a", "0001" "0000" "00000000" + hex_of(kFile), 6, std::nullopt},
      {"file access: read 64 bytes", "0x004a", "0001" "0001" "00000040", 6, std::nullopt},
      {"file access: close", "0x004a", "0001" "0004", 6, std::nullopt},
  };
  std::optional<Bytes> read_back, scan;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ProgramRun r = station(s.opcode, s.payload);
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.out << daemon_->log();
    auto a = last_answer(r.out);
    ASSERT_TRUE(a) << r.out;
    EXPECT_EQ(a->code, s.code) << r.out;
    if (s.answer) {
      EXPECT_EQ(a->payload, *s.answer) << r.out;
    }
    // These two payloads are picked out by the step's text, so a step renamed only in the table
    // leaves the optional empty and the assertions after the loop fail.
    if (std::string(s.what) == "file access: read 64 bytes") read_back = a->payload;
    if (std::string(s.what) == "WLAN: scan") scan = a->payload;
  }
  // The scan lists the simulated chip's two access points by name.
  ASSERT_TRUE(scan);
  std::string aps(scan->begin(), scan->end());
  EXPECT_NE(aps.find("sim-office"), std::string::npos);
  EXPECT_NE(aps.find("sim-guest"), std::string::npos);
  // The file comes back with its contents (and nothing of the daemon's).
  ASSERT_TRUE(read_back);
  // A search, not a comparison, so the answer may carry other bytes around the text. The step asks
  // for 0x40 = 64 bytes, which the file's text has to fit into.
  std::string got(read_back->begin(), read_back->end());
  EXPECT_NE(got.find(kFileText), std::string::npos) << got;
  for (const char* led : {"red", "green", "blue"}) {
    EXPECT_EQ(read_file(root_.host(std::string("/sys/class/leds/") + led + "/brightness")), "255") << led;
  }
  // The 12 matches the 000c that opens the scan step's payload.
  EXPECT_TRUE(daemon_->contains("RIGD: WLAN Action = 12")) << daemon_->log();
}

TEST_F(SimphoneTour, ScreenShowsTheDrawnText) {
  // Every step here needs an expected payload, since the loop dereferences it unchecked. The
  // cursor payload holds 0x0008 = 8 and 0x0028 = 40, the same position as x0 and y0 below.
  const Step steps[] = {
      {"suspend", "0x0036", "00", 6, Bytes{}},
      {"select", "0x0037", "0100", 6, Bytes{0}},
      {"cursor to (8, 40)", "0x0037", "1100080028", 6, Bytes{0}},
      {"HELLO", "0x0037", "1004000701" + hex_of("HELLO") + "00", 6, Bytes{0}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    auto a = last_answer(station(s.opcode, s.payload).out);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->code, s.code);
    ASSERT_EQ(a->payload, *s.answer);
  }
  std::string png = root_.host("/host/screen.png");
  ProgramRun shot = run({RIGD_SCREEN_BIN, png}, root_.path());
  ASSERT_TRUE(WIFEXITED(shot.status) && WEXITSTATUS(shot.status) == 0) << shot.out;
  auto img = read_png(png);
  ASSERT_TRUE(img);
  ASSERT_EQ(img->width, 480u);
  ASSERT_EQ(img->height, 800u);
  // Each letter is a 24 x 28 cell (6 x 7 units of 4 pixels): glyph bits in
  // white, the rest of the cell in black; the screen around stays black.
  const std::string text = "HELLO";
  const uint32_t x0 = 8, y0 = 40, scale = 4;
  int white = 0;
  for (uint32_t y = 0; y < img->height; ++y) {
    for (uint32_t x = 0; x < img->width; ++x) {
      bool lit = false;
      // The text covers x 8 to 127 and y 40 to 67. The lower bounds are tested first because the
      // subtractions below are unsigned and would wrap for pixels left of or above the text.
      if (x >= x0 && y >= y0 && x < x0 + text.size() * 6 * scale && y < y0 + 7 * scale) {
        // Pixel (37, 50) is 29 right of and 10 below the origin: cell 29 / 24 = 1, column 29 % 24
        // / 4 = 1, row 10 / 4 = 2, so it belongs to the E.
        uint32_t cell = (x - x0) / (6 * scale);
        int col = static_cast<int>((x - x0) % (6 * scale) / scale);
        int row = static_cast<int>((y - y0) / scale);
        // Column 5 and row 6 are the gaps between cells. They must be ruled out before glyph_bit,
        // where column 5 would read the first bit of the next row.
        lit = col < 5 && row < 6 && glyph_bit(text[cell], row, col);
      }
      white += lit;
      ASSERT_TRUE(lit ? img->at(x, y, 255, 255, 255) : img->at(x, y, 0, 0, 0))
          << "pixel (" << x << ", " << y << ") should be " << (lit ? "white" : "black");
    }
  }
  // Guards the expectation itself: if no glyph bit were ever lit, an entirely black screen would
  // pass the loop.
  EXPECT_GT(white, 0);
}

TEST(SimphoneScreen, ToolReportsAMissingScreen) {
  TempRoot root;
  // No daemon runs here, so nothing has drawn a screen. TempRoot does create /host, so a missing
  // output folder is not what makes the tool fail.
  ProgramRun r = run({RIGD_SCREEN_BIN, root.host("/host/none.png")}, root.path());
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 1);
  EXPECT_FALSE(std::ifstream(root.host("/host/none.png")).good());
}

}  // namespace
