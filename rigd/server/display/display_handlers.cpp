#include "server/display/display_handlers.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "common/rg_log.h"
#include "drivers/common/ucs2.h"
#include "drivers/display/display.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

enum DispSub : uint8_t {
  kSubList = 0,
  kSubSelect = 1,
  kSubPattern = 2,
  kSubBacklight = 9,
  kSubDisplayOff = 11,
  kSubDisplayOn = 12,
  kSubShowFile = 15,
  kSubText = 16,
  kSubCursor = 17,
  kSubScreenDump = 19,
};

constexpr uint32_t kCodeOk = 0x06;
constexpr uint32_t kCodeFailure = 0x07;
constexpr uint32_t kCodeBadLength = 0x80;
constexpr uint32_t kCodeBadParam = 0x85;
constexpr uint32_t kCodeDriver = 0x87;
constexpr uint32_t kCodeWorkBuffer = 0x0a;

constexpr uint8_t kBlack[3] = {0, 0, 0};
constexpr uint8_t kWhite[3] = {255, 255, 255};
constexpr uint8_t kRed[3] = {255, 0, 0};
constexpr uint8_t kGreen[3] = {0, 255, 0};
constexpr uint8_t kBlue[3] = {0, 0, 255};

constexpr uint8_t kTextColours[8][3] = {
    {255, 255, 255}, {255, 255, 0}, {255, 128, 64}, {255, 0, 0},
    {128, 64, 0},    {0, 255, 0},   {0, 0, 255},    {0, 0, 0},
};

constexpr uint8_t kBlockColours[8][3] = {
    {0, 0, 255}, {255, 255, 255}, {255, 255, 0}, {255, 0, 0},
    {0, 0, 0},   {0, 255, 255},   {255, 0, 128}, {0, 128, 0},
};

constexpr uint8_t kBarColours[16][3] = {
    {0, 0, 0},       {128, 64, 0},    {255, 0, 0},     {255, 128, 64},
    {255, 255, 0},   {0, 255, 0},     {0, 0, 255},     {128, 0, 128},
    {255, 255, 255}, {128, 128, 128}, {255, 0, 128},   {128, 128, 64},
    {255, 255, 128}, {0, 128, 255},   {0, 128, 0},     {128, 255, 255},
};

// 5 x 6 glyphs, 30 bits from the most significant bit of the first byte:
// rows top to bottom, each row left to right.
constexpr uint8_t kFont[50][4] = {
    {0x23, 0xB7, 0x1F, 0xC4}, {0xF4, 0x7D, 0x18, 0xF8}, {0x74, 0x61, 0x08, 0xB8},
    {0xF4, 0x63, 0x18, 0xF8}, {0xFC, 0x3F, 0x08, 0x7C}, {0xFC, 0x3F, 0x08, 0x40},
    {0x74, 0x61, 0x78, 0xB8}, {0x8C, 0x7F, 0x18, 0xC4}, {0xF9, 0x08, 0x42, 0x7C},
    {0x08, 0x43, 0x18, 0xB8}, {0x8C, 0xB9, 0xC9, 0x44}, {0x84, 0x21, 0x08, 0x7C},
    {0x8E, 0xF7, 0x58, 0xC4}, {0x8E, 0x6B, 0x59, 0xC4}, {0x74, 0x63, 0x18, 0xB8},
    {0xF4, 0x63, 0xE8, 0x40}, {0x74, 0x63, 0x57, 0x0C}, {0xF4, 0x7D, 0x49, 0x44},
    {0x74, 0x58, 0x28, 0xB8}, {0xF9, 0x08, 0x42, 0x10}, {0x8C, 0x63, 0x18, 0xB8},
    {0x8C, 0x54, 0xA2, 0x10}, {0x8C, 0x6A, 0xE5, 0x28}, {0x8A, 0x88, 0x45, 0x44},
    {0x8A, 0x94, 0x42, 0x10}, {0xF8, 0x88, 0x44, 0x7C}, {0x03, 0x94, 0xA7, 0x00},
    {0x74, 0x63, 0x18, 0xB8}, {0x23, 0x28, 0x42, 0x7C}, {0x74, 0x44, 0xC8, 0x7C},
    {0xF0, 0x42, 0xE0, 0xF8}, {0x8C, 0x63, 0xF0, 0x84}, {0xFC, 0x21, 0xE0, 0xF8},
    {0x74, 0x21, 0xE8, 0xB8}, {0xF8, 0x44, 0x42, 0x10}, {0x74, 0x62, 0xE8, 0xB8},
    {0x74, 0x62, 0xF0, 0xB8}, {0x01, 0x00, 0x02, 0x00}, {0x01, 0x00, 0x02, 0x20},
    {0x00, 0x00, 0x02, 0x00}, {0x00, 0x00, 0x02, 0x20}, {0x10, 0x88, 0x44, 0x20},
    {0x21, 0x08, 0x40, 0x10}, {0x52, 0x80, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x7C},
    {0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0xE0, 0x00}, {0x74, 0x44, 0x40, 0x10},
    {0x00, 0x3E, 0x0F, 0x80}, {0xFF, 0xFF, 0xFF, 0xFF},
};
constexpr int kGlyphOther = 26;
constexpr int kGlyphCols = 5;
constexpr int kGlyphRows = 6;
constexpr int kCellCols = 6;  // a blank column and row around each glyph
constexpr int kCellRows = 7;

struct Punct {
  char ch;
  int glyph;
};
constexpr Punct kPunct[] = {{':', 37}, {';', 38}, {'.', 39}, {',', 40}, {'/', 41}, {'!', 42},
                            {'"', 43}, {'_', 44}, {' ', 45}, {'-', 46}, {'?', 47}, {'=', 48}};

// The text cursor, shared by every text, cursor and select request.
std::mutex g_cursor_mu;
uint16_t g_cursor_x = 0;
uint16_t g_cursor_y = 0;

void answer_result(RgResponseBuilder* b, uint8_t result) {
  if (!rg_rsp_alloc_data(b, 1)) return;
  rg_rsp_put_u8(b, result);
  rg_rsp_set_code(b, kCodeOk);
  if (result != 0) rg_rsp_set_flags(b, kRgRspFailure);
}

void list_displays(RgResponseBuilder* b) {
  uint8_t count = 0;
  int err = RG_CMN_DRV_DISP_get_number_of_displays(&count);
  if (err != 0 || count == 0) {
    rg_rsp_set_error(b, kCodeDriver, "RG_CMN_DRV_DISP_get_number_of_displays failed %d number of displays",
                     err);
    return;
  }
  rg_log("number_displays = %d, rsp_len = %d", count,
         static_cast<int>(count * sizeof(RgDisplayConfig)));
  std::vector<RgDisplayConfig> records(count, RgDisplayConfig{});
  RgDisplayConfig* array = records.data();
  int status = 1;
  err = RG_CMN_DRV_DISP_get_displays_conf(count, &array, &status);
  if (err != 0 || status != 0) {
    rg_rsp_set_error(b, kCodeDriver, "RG_CMN_DRV_DISP_get_number_of_displays failed %d status", err);
    return;
  }
  if (!rg_rsp_alloc_data(b, 9u * count)) return;
  for (const RgDisplayConfig& r : records) {
    rg_rsp_put_u8(b, static_cast<uint8_t>(r.display_type));
    rg_rsp_put_u8(b, static_cast<uint8_t>(r.state));
    rg_rsp_put_u8(b, r.bits_per_pixel);
    rg_rsp_put_u16(b, r.width);
    rg_rsp_put_u16(b, r.height);
    rg_rsp_put_u8(b, static_cast<uint8_t>(r.colour_type));
    rg_rsp_put_u8(b, static_cast<uint8_t>(r.extra_type));
  }
  rg_rsp_set_code(b, kCodeOk);
}

void select_display(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 2, b)) return;
  uint8_t id = rg_req_get_u8(req);
  int status = 1;
  int err = RG_CMN_DRV_DISP_select(id, &status);
  if (err != 0 || status != 0) {
    rg_rsp_set_error(b, kCodeDriver, "Driver error: %d and status = %d", err, status);
    return;
  }
  {
    std::lock_guard lock(g_cursor_mu);
    g_cursor_x = 0;
    g_cursor_y = 0;
  }
  answer_result(b, 0);
}

void rg_disp_show_canvas(const RgDispCanvas* c, int* status, int* err) {
  *err = RG_CMN_DRV_DISP_draw_bitmap(0, 0, c->width > 0 ? c->width - 1u : 0,
                                     c->height > 0 ? c->height - 1u : 0, c->rgb.get(), status);
  if (c->width == 0 || c->height == 0) *err = 1;
}

void test_pattern(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 2, b)) return;
  uint8_t pattern = rg_req_get_u8(req);
  RgDisplayConfig cfg{};
  int status = 1;
  int err = RG_CMN_DRV_DISP_get_config(&cfg, &status);
  if (err != 0 || status != 0) {
    rg_rsp_set_error(b, kCodeDriver, "Driver Return: %d", err);
    return;
  }
  RgDispCanvas canvas;
  canvas.width = cfg.width;
  canvas.height = cfg.height;
  size_t size = static_cast<size_t>(cfg.width) * cfg.height * 3;
  // Zeroed, so the rows below the last colour bar come out black.
  canvas.rgb.reset(new (std::nothrow) uint8_t[size > 0 ? size : 1]());
  if (!canvas.rgb) {
    rg_log_error("DISP bitmap memory allocate failed, size: %d", static_cast<int>(size));
    rg_rsp_set_error(b, kRgCodeNoMemory, "Allocate %d bytes for generic buffer failed", static_cast<int>(size));
    return;
  }
  if (pattern > 14) {
    rg_rsp_set_error(b, kCodeBadParam, "Invalid parameter: %d", pattern);
    return;
  }
  if (!rg_disp_paint_pattern(&canvas, pattern)) {
    rg_rsp_set_error(b, kCodeBadParam, "pattern not supported: %d", pattern);
    return;
  }
  status = 1;
  rg_disp_show_canvas(&canvas, &status, &err);
  if (err != 0 || status != 0) {
    rg_rsp_set_error(b, kCodeFailure, "Driver API failed with error code: %d and status %d", err, status);
    return;
  }
  answer_result(b, 0);
}

void backlight(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 2, b)) return;
  uint8_t on = rg_req_get_u8(req);
  int status = 1;
  int err = on == 1 ? RG_CMN_DRV_DISP_backlight_on(&status) : RG_CMN_DRV_DISP_backlight_off(&status);
  if (err != 0 || status != 0) {
    rg_log("DISP: RG_CMN_DRV_DISP_enable/disable ret value= %d and status = %d", err, status);
    answer_result(b, 1);
    return;
  }
  answer_result(b, 0);
}

void rg_disp_set_enabled(bool on, RgResponseBuilder* b) {
  int status = 1;
  int err = on ? RG_CMN_DRV_DISP_enable(&status) : RG_CMN_DRV_DISP_disable(&status);
  rg_log("DISP: RG_CMN_DRV_DISP_%s ret value= %d and status = %d", on ? "enable" : "disable", err, status);
  answer_result(b, err != 0 || status != 0 ? 1 : 0);
}

void show_file(RgRequest* req, RgResponseBuilder* b) {
  uint32_t n = rg_req_get_remaining(req);
  if (n == 0 || n % 2 != 0) {
    rg_rsp_set_error(b, kCodeBadLength, "Invalid filename length of %d", static_cast<int>(n));
    return;
  }
  std::optional<std::vector<uint16_t>> name = rg_req_get_wide_filename_nul(req, b);
  if (!name) return;
  if (rg_filename_kind(name->data()) == kRgNameRelative) {
    name = rg_prepend_default_path_w(name->data(), b);
    if (!name) return;
  }
  int units = static_cast<int>(rg_ucs2_strlen(name->data()));
  rg_log("Processed image file length is : %d", units);
  int status = 1;
  int err = RG_CMN_DRV_DISP_show_file(name->data(), units, &status);
  if (err != 0) {
    rg_log(" Fail to decode %d", err);
    rg_rsp_set_error(b, kCodeDriver, "Failed to decode the file");
    return;
  }
  answer_result(b, static_cast<uint8_t>(status));
}

// The text as character codes, or none after an error on b.
std::optional<std::vector<uint32_t>> text_codes(RgRequest* req, uint8_t type, RgResponseBuilder* b) {
  uint32_t n = rg_req_get_remaining(req);
  const uint8_t* p = rg_req_get_cursor_ptr(req);
  std::vector<uint32_t> codes;
  auto bad_length = [&] {
    rg_rsp_set_error(b, kCodeBadLength, "Text data string not correct length (%d) for type (%d)",
                     static_cast<int>(n), type);
    return std::nullopt;
  };
  switch (type) {
    case 0:
      if (n <= 3) return bad_length();
      if (n % 2 != 0) {
        rg_rsp_set_error(b, kCodeBadParam, "Unicode string has odd number of bytes (%d)", static_cast<int>(n));
        return std::nullopt;
      }
      if (p[n - 2] != 0 || p[n - 1] != 0) {
        rg_rsp_set_error(b, kCodeBadParam, "Unicode string is not NULL terminated");
        return std::nullopt;
      }
      for (uint32_t i = 0; i + 1 < n; i += 2) {
        uint32_t unit = static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
        if (unit == 0) break;
        codes.push_back(unit);
      }
      break;
    case 1:
      if (n < 2) return bad_length();
      if (p[n - 1] != 0) {
        rg_rsp_set_error(b, kCodeBadParam, "ASCII string is not NULL terminated");
        return std::nullopt;
      }
      for (uint32_t i = 0; i < n && p[i] != 0; ++i) codes.push_back(p[i]);
      break;
    case 2: {
      if (n < 1) return bad_length();
      static const char kHex[] = "0123456789ABCDEF";
      for (uint32_t i = 0; i < n; ++i) {
        codes.push_back(static_cast<uint8_t>(kHex[p[i] >> 4]));
        codes.push_back(static_cast<uint8_t>(kHex[p[i] & 0xf]));
      }
      break;
    }
    default:
      rg_rsp_set_error(b, kCodeBadParam, "Selected invalid text type, type = %d", type);
      return std::nullopt;
  }
  return codes;
}

// Walks the text from the cursor without drawing: true when every
// character fits on the screen.
bool layout_fits(const std::vector<uint32_t>& codes, uint32_t x, uint32_t y, uint32_t cell_w, uint32_t cell_h,
                 uint32_t width, uint32_t height) {
  for (uint32_t code : codes) {
    if (code == 10) {
      x = 0;
      y += cell_h;
      // Line feeds past the bottom do not fit either: the cursor stays on
      // the screen (and inside its 16 bits).
      if (y > height) {
        rg_log_error("Error with cursor setting, y_axis = %d, y_pos = %d", static_cast<int>(height),
                     static_cast<int>(y));
        return false;
      }
      continue;
    }
    if (x > width) {
      rg_log_error("Error with cursor setting, x_axis = %d, x_pos = %d", static_cast<int>(width),
                   static_cast<int>(x));
      return false;
    }
    if (width - x < cell_w) {
      x = 0;
      y += cell_h;
    }
    if (y > height) {
      rg_log_error("Error with cursor setting, y_axis = %d, y_pos = %d", static_cast<int>(height),
                   static_cast<int>(y));
      return false;
    }
    if (height - y < cell_h) {
      rg_log_error("Error with cursor setting, y_axis = %d, y_pos = %d, yscale = %d", static_cast<int>(height),
                   static_cast<int>(y), static_cast<int>(cell_h));
      return false;
    }
    x += cell_w;
  }
  return true;
}

void write_text(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 5, b)) return;
  RgDisplayConfig cfg{};
  int cfg_status = 1;
  int drv_ret = RG_CMN_DRV_DISP_get_config(&cfg, &cfg_status);
  if (drv_ret != 0 || cfg_status != 0) {
    rg_rsp_set_error(b, kCodeDriver, "Failed to get display configuration. drv_ret = %d, cfg_status = %d",
                     drv_ret, cfg_status);
    return;
  }
  uint8_t scale = rg_req_get_u8(req);
  uint8_t fg = rg_req_get_u8(req);
  uint8_t bg = rg_req_get_u8(req);
  uint8_t type = rg_req_get_u8(req);
  std::optional<std::vector<uint32_t>> codes = text_codes(req, type, b);
  if (!codes) return;

  const uint32_t width = cfg.width;
  const uint32_t height = cfg.height;
  uint8_t result = 0;
  if (scale == 0 || scale > std::min(width / kCellCols, height / kCellRows)) {
    rg_log_error("Invalid size used, size = %d", scale);
    result = 2;
  } else if (fg >= 8 || bg >= 8) {
    rg_log_error("Invalid color used, fcolor = %d, bcolor = %d", fg, bg);
    result = 4;
  }
  if (result != 0) {
    answer_result(b, result);
    return;
  }

  const uint32_t cell_w = kCellCols * scale;
  const uint32_t cell_h = kCellRows * scale;
  std::lock_guard lock(g_cursor_mu);
  uint32_t x = g_cursor_x;
  uint32_t y = g_cursor_y;
  if (!layout_fits(*codes, x, y, cell_w, cell_h, width, height)) {
    rg_log_error("String does not fit in the %dx%d display", static_cast<int>(width), static_cast<int>(height));
    answer_result(b, 3);
    return;
  }

  std::vector<uint8_t> cell(static_cast<size_t>(cell_w) * cell_h * 3);
  for (uint32_t code : *codes) {
    if (code == 10) {
      x = 0;
      y += cell_h;
      continue;
    }
    if (width - x < cell_w) {
      x = 0;
      y += cell_h;
    }
    int glyph = rg_disp_glyph_index(code);
    rg_log("Character index look up, ch_ind = %d, arr_ind = %d", static_cast<int>(code), glyph);
    for (size_t i = 0; i < cell.size(); i += 3) std::memcpy(&cell[i], kTextColours[bg], 3);
    for (int r = 0; r < kGlyphRows; ++r) {
      for (int c = 0; c < kGlyphCols; ++c) {
        if (!rg_disp_glyph_bit(glyph, r, c)) continue;
        for (uint32_t dy = 0; dy < scale; ++dy) {
          for (uint32_t dx = 0; dx < scale; ++dx) {
            size_t at = ((r * scale + dy) * cell_w + c * scale + dx) * 3;
            std::memcpy(&cell[at], kTextColours[fg], 3);
          }
        }
      }
    }
    rg_log("Displaying character bitmap @ (%d, %d)", static_cast<int>(x), static_cast<int>(y));
    int drv_status = 1;
    int ret = RG_CMN_DRV_DISP_draw_bitmap(x, y, x + cell_w - 1, y + cell_h - 1, cell.data(), &drv_status);
    if (ret != 0 || drv_status != 0) {
      rg_rsp_set_error(b, kCodeDriver, "Failed to display character bitmap @ (%d, %d). drv_ret = %d, drv_status = %d",
                       static_cast<int>(x), static_cast<int>(y), ret, drv_status);
    }
    x += cell_w;
  }
  g_cursor_x = static_cast<uint16_t>(x);
  g_cursor_y = static_cast<uint16_t>(y);
  if (rg_rsp_get_error(b) == nullptr) answer_result(b, 0);
}

void set_cursor(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 5, b)) return;
  uint16_t x = rg_req_get_u16(req);
  uint16_t y = rg_req_get_u16(req);
  RgDisplayConfig cfg{};
  int cfg_status = 1;
  int drv_ret = RG_CMN_DRV_DISP_get_config(&cfg, &cfg_status);
  if (drv_ret != 0 || cfg_status != 0) {
    rg_log("Failed to get display configuration, drv_ret = %d, cfg_status = %d", drv_ret, cfg_status);
    answer_result(b, 1);
    return;
  }
  if (x < cfg.width && y < cfg.height) {
    rg_log("Set coords to (%d, %d)", x, y);
    std::lock_guard lock(g_cursor_mu);
    g_cursor_x = x;
    g_cursor_y = y;
    answer_result(b, 0);
    return;
  }
  rg_log("Failed to set coords to (%d, %d), max coords are (%d, %d)", x, y, cfg.width, cfg.height);
  answer_result(b, 2);
}

// The packet buffer of a dump: its own failure text, not the builder's.
bool alloc_packet(RgResponseBuilder* b, uint32_t size) {
  b->data.reset(new (std::nothrow) uint8_t[size]);
  b->capacity = b->data ? size : 0;
  b->write_cursor = 0;
  if (!b->data) {
    rg_rsp_set_error(b, kCodeWorkBuffer, "Response builder memory allocation problem.");
    return false;
  }
  return true;
}

// Answers the requester with the packet count and streams the capture as
// unsolicited packets; the last one is left in b for the caller to send.
void rg_disp_screen_dump(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_min(req, 5, b)) return;
  uint8_t action = rg_req_get_u8(req);
  uint32_t packet_size = rg_req_get_u32(req);
  RgCaptureRegion region{};
  if (action == 0) {
    if (!rg_req_check_remaining_min(req, 9, b)) return;
    region.x0 = rg_req_get_u16(req);
    region.y0 = rg_req_get_u16(req);
    region.x1 = rg_req_get_u16(req);
    region.y1 = rg_req_get_u16(req);
    region.format = rg_req_get_u8(req);
  } else if (action != 1) {
    rg_rsp_set_error(b, kCodeBadParam, "Unsupported screen dump action: %d.", action);
    return;
  }
  // A packet must carry some of the capture, or the count has no end.
  if (packet_size == 0) {
    rg_rsp_set_error(b, kCodeBadParam, "Invalid packet size: %d", 0);
    return;
  }

  uint32_t total = 0;
  int status = 1;
  int err = RG_CMN_DRV_DISP_capture_bitmap(action, region, &total, nullptr, &status);
  if (status == kDispCaptureBadFormat) {
    rg_rsp_set_error(b, kCodeBadParam, "Unsupported bitmap encoding format: %d.", static_cast<int>(region.format));
    return;
  }
  if (err != 0 || status != 0 || total == 0) {
    rg_rsp_set_error(b, kCodeDriver, "Could not determined required buffer size.");
    return;
  }
  std::unique_ptr<uint8_t[]> capture(new (std::nothrow) uint8_t[total]);
  if (!capture) {
    rg_rsp_set_error(b, kCodeWorkBuffer, "Memory allocation problem.");
    return;
  }
  status = 1;
  err = RG_CMN_DRV_DISP_capture_bitmap(action, region, &total, capture.get(), &status);
  if (err != 0 || status != 0) {
    rg_rsp_set_error(b, kCodeDriver, "General problem getting screen dump (bitmap or logical).");
    return;
  }

  uint32_t p = std::min(packet_size, total);
  if (!alloc_packet(b, p + 4)) return;
  const uint32_t packets = total / p + (total % p != 0 ? 1 : 0);
  rg_rsp_put_u32(b, packets);
  rg_rsp_set_code(b, kCodeOk);
  rg_rsp_send(b, req);
  rg_log("Sent initial response of 0x%x packets", packets);

  uint32_t offset = 0;
  for (uint32_t i = 0; i < packets; ++i) {
    rg_rsp_reset_data(b);
    rg_rsp_set_code(b, kCodeOk);
    rg_rsp_set_flags(b, 0);
    rg_rsp_set_flags(b, kRgRspUnsolicited);
    rg_rsp_put_u32(b, i);
    rg_rsp_put_bytes(b, capture.get() + offset, p);
    offset += p;
    uint32_t sent = p;
    uint32_t left = total - offset;
    if (left > 0 && left < p) {
      rg_log("Truncating packet size for packet %d to: %d", static_cast<int>(i + 1), static_cast<int>(left));
      p = left;
    }
    if (i + 1 < packets) {
      rg_log("Sending unsolicited response %d / %d (%d bytes)", static_cast<int>(i), static_cast<int>(packets),
             static_cast<int>(sent));
      rg_rsp_send(b, req);
    }
  }
}

void rg_disp_command(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 1, b)) return;
  uint8_t sub = rg_req_get_u8(req);
  switch (sub) {
    case kSubList: list_displays(b); break;
    case kSubSelect: select_display(req, b); break;
    case kSubPattern: test_pattern(req, b); break;
    case kSubBacklight: backlight(req, b); break;
    case kSubDisplayOff: rg_disp_set_enabled(false, b); break;
    case kSubDisplayOn: rg_disp_set_enabled(true, b); break;
    case kSubShowFile: show_file(req, b); break;
    case kSubText: write_text(req, b); break;
    case kSubCursor: set_cursor(req, b); break;
    case kSubScreenDump: rg_disp_screen_dump(req, b); break;
    default: rg_rsp_set_error(b, kCodeBadParam, "Invalid parameter: %d", sub); break;
  }
}

}  // namespace

void rg_disp_fill_rect(RgDispCanvas* c, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                       const uint8_t colour[3]) {
  if (c == nullptr || !c->rgb || x >= c->width || y >= c->height) return;
  uint32_t x_end = std::min<uint32_t>(static_cast<uint32_t>(x) + w, c->width);
  uint32_t y_end = std::min<uint32_t>(static_cast<uint32_t>(y) + h, c->height);
  for (uint32_t yy = y; yy < y_end; ++yy) {
    uint8_t* row = c->rgb.get() + (static_cast<size_t>(yy) * c->width) * 3;
    for (uint32_t xx = x; xx < x_end; ++xx) std::memcpy(row + xx * 3, colour, 3);
  }
}

bool rg_disp_paint_pattern(RgDispCanvas* c, uint8_t pattern) {
  const uint16_t w = c->width;
  const uint16_t h = c->height;
  auto each_pixel = [&](auto colour_of) {
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) std::memcpy(c->rgb.get() + (static_cast<size_t>(y) * w + x) * 3, colour_of(x, y), 3);
    }
  };
  switch (pattern) {
    case 0:
    case 10: rg_disp_fill_rect(c, 0, 0, w, h, kBlack); return true;
    case 1:
    case 9: rg_disp_fill_rect(c, 0, 0, w, h, kWhite); return true;
    case 2: each_pixel([](uint32_t x, uint32_t y) { return (x + y) % 2 == 0 ? kWhite : kBlack; }); return true;
    case 3: each_pixel([](uint32_t x, uint32_t y) { return (x + y) % 2 == 0 ? kBlack : kWhite; }); return true;
    case 4:
      rg_disp_fill_rect(c, 0, 0, w, h, kWhite);
      if (w > 2 && h > 2) rg_disp_fill_rect(c, 1, 1, w - 2, h - 2, kBlack);
      return true;
    case 6: each_pixel([](uint32_t, uint32_t y) { return y % 2 == 0 ? kBlack : kWhite; }); return true;
    case 7: each_pixel([](uint32_t x, uint32_t) { return x % 2 == 0 ? kBlack : kWhite; }); return true;
    case 8: {
      uint16_t bar = h / 16;
      for (int i = 0; i < 16 && bar > 0; ++i) rg_disp_fill_rect(c, 0, static_cast<uint16_t>(i * bar), w, bar, kBarColours[i]);
      return true;
    }
    case 11: rg_disp_fill_rect(c, 0, 0, w, h, kRed); return true;
    case 12: rg_disp_fill_rect(c, 0, 0, w, h, kBlue); return true;
    case 13: rg_disp_fill_rect(c, 0, 0, w, h, kGreen); return true;
    case 14: {
      uint16_t bw = w / 2;
      uint16_t bh = h / 4;
      for (int i = 0; i < 8; ++i) {
        rg_disp_fill_rect(c, static_cast<uint16_t>((i % 2) * bw), static_cast<uint16_t>((i / 2) * bh), bw, bh,
                          kBlockColours[i]);
      }
      return true;
    }
    default: return false;
  }
}

int rg_disp_glyph_index(uint32_t code) {
  if (code >= 'A' && code <= 'Z') return static_cast<int>(code - 'A');
  if (code >= 'a' && code <= 'z') return static_cast<int>(code - 'a');
  if (code >= '0' && code <= '9') return static_cast<int>(27 + code - '0');
  for (const Punct& p : kPunct) {
    if (code == static_cast<uint8_t>(p.ch)) return p.glyph;
  }
  return kGlyphOther;
}

bool rg_disp_glyph_bit(int glyph, int row, int column) {
  if (glyph < 0 || glyph >= 50 || row < 0 || row >= kGlyphRows || column < 0 || column >= kGlyphCols) return false;
  int bit = row * kGlyphCols + column;
  return (kFont[glyph][bit / 8] >> (7 - bit % 8)) & 1;
}

RgDispCursor rg_disp_get_cursor() {
  std::lock_guard lock(g_cursor_mu);
  return {g_cursor_x, g_cursor_y};
}

void rg_disp_set_cursor_for_test(uint16_t x, uint16_t y) {
  std::lock_guard lock(g_cursor_mu);
  g_cursor_x = x;
  g_cursor_y = y;
}

extern "C" void RG_DISP_handler_main(RgRequest* req) {
  RgResponsePtr b = rg_rsp_make();
  if (!b) return;
  rg_disp_command(req, b.get());
  rg_rsp_send(b.get(), req);
}
