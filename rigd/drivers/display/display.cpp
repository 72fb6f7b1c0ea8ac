/*
 * Selects a framebuffer, maps its memory, and then draws into it, reads it back, blanks it or
 * changes the HDMI mode. Selection comes first: it fills g_var and g_mem, from which drawing,
 * showing a BMP and capturing all work. While the daemon does not own the display, an off-screen
 * buffer takes the mapping's place and a capture fills it from the screenshot tool. The
 * RG_CMN_DRV_DISP calls that use this state hold g_mu and pass work to helpers that expect it
 * held. Device results go to `status`, apart from the return value.
 */
#include "drivers/display/display.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "common/rg_bytes.h"
#include "common/rg_log.h"
#include "device/device_io.h"
#include "devroot/devroot.h"
#include "drivers/common/ucs2.h"
#include "drivers/common/path_walk.h"
#include "drivers/common/unique_fd.h"
#include "drivers/common/write_all.h"
#include "drivers/leds/leds.h"
#include "sysops/sysops.h"

// The header's own constants go straight to the kernel, so one that differs from the framebuffer
// interface stops the build.
static_assert(kFbGetVscreeninfo == FBIOGET_VSCREENINFO && kFbGetFscreeninfo == FBIOGET_FSCREENINFO &&
              kFbPanDisplay == FBIOPAN_DISPLAY && kFbBlank == FBIOBLANK);
static_assert(kFbBlankUnblank == FB_BLANK_UNBLANK && kFbBlankPowerdown == FB_BLANK_POWERDOWN);
static_assert(sizeof(RgDisplayConfig) == 24, "the display list logs 24 bytes a record");

namespace {

// The row's index, not display_type, is the id callers select by. A descriptor opened by a
// selection stays in its row when another display is selected, and is reused later.
struct RgDisplaySlot {
  uint32_t display_type;
  const char* node;  // none: no such display
  int fd;            // -1: closed
};

// The display command, the camera viewfinder and the HDMI driver reach the
// module from different threads; one lock keeps a mapping from being
// released under a drawing thread.
std::mutex g_mu;

// Rows 1 and 3 have no node: listings skip them and an owned selection refuses them.
RgDisplaySlot g_table[kDispTableRows] = {
    {0, "/dev/graphics/fb0", -1},
    {1, nullptr, -1},
    {2, "/dev/graphics/fb2", -1},
    {3, nullptr, -1},
    {kDispTypeHdmi, "/dev/graphics/fb1", -1},
};

// Below zero when nothing is selected. Drawing and capture check both this and g_mem before
// touching pixels.
int g_selected = -1;
// A copy of the selected row's descriptor. The row owns it, so it is closed through g_table and
// never through this variable.
int g_sel_fd = -1;
// The layout by which pixels are packed and addressed; it must describe whatever g_mem points at.
fb_var_screeninfo g_var{};
fb_fix_screeninfo g_fix{};
uint8_t* g_mem = nullptr;
bool g_mem_mapped = false;  // g_mem is a device mapping (else the off-screen copy)
// Becomes 1 once a mode has been written, so the default mode does not later replace one a caller
// chose.
int g_hdmi_mode_set = 0;

// What g_mem points at when the display is not owned. It is static memory, which is why
// g_mem_mapped keeps it from being unmapped.
uint8_t g_offscreen[kDispOffscreenBytes];
// How long the screenshot tool may run.
std::chrono::milliseconds g_screencap_deadline{kDispScreencapDeadlineMs};

// The fixed answer while the display is not owned: 1280 by 800 at 32 bits, without asking a
// device.
const RgDisplayConfig kNotOwnedConfig = {0, kDispStateSelected, 32, 1280, 800, 3, 5};

bool owned() { return rg_display_owned.load() != 0; }

// Passing a null pointer to %s is undefined, and rows without a node are logged too.
const char* node_name(const char* node) { return node != nullptr ? node : "(null)"; }

// Keeps the low 32 bits to suit %x, so the result is for log lines only and is no usable address.
unsigned log_address(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

int open_node(const char* node) {
  return ::open(platform::device_path(node).c_str(), O_RDWR | O_CLOEXEC);
}

// Where the framebuffer starts inside its 4096-byte page: a smem_start of 0x80001200 gives 0x200.
// Mapping and unmapping must both see the same g_fix, or the addresses will not match.
size_t page_offset() { return static_cast<size_t>(g_fix.smem_start & 0xfff); }

// Red sits in the lowest bits, so in memory a pixel is the bytes red, green, blue, alpha. Capture
// copies the first three of them directly.
void install_offscreen_layout() {
  g_var = fb_var_screeninfo{};
  g_var.xres = g_var.xres_virtual = kDispOffscreenWidth;
  g_var.yres = g_var.yres_virtual = kDispOffscreenHeight;
  g_var.bits_per_pixel = 32;
  g_var.red = {0, 8, 0};
  g_var.green = {8, 8, 0};
  g_var.blue = {16, 8, 0};
  g_var.transp = {24, 8, 0};
}

// Unmaps the framebuffer memory; no display is selected afterwards. 1, or
// 0 when the unmap failed. Caller holds g_mu.
int rg_cmn_drv_disp_release_fb() {
  int ok = 1;
  if (g_mem == nullptr) {
    rg_log("Framebuffer memory already NULL");
  } else if (g_mem_mapped) {
    size_t off = page_offset();
    // g_mem was moved forward by the page offset when it was mapped; munmap needs the original
    // start and the full length back.
    if (platform::device_io().munmap(g_mem - off, g_fix.smem_len + off) != 0) {
      int e = errno;
      rg_log("RIGD: failed to mummap framebuffer memory %s", strerror(e));
      ok = 0;
    }
  }
  // Forgotten even when the unmap failed, so that no later call draws through a doubtful mapping.
  g_mem = nullptr;
  g_mem_mapped = false;
  g_selected = -1;
  return ok;
}

// Reads the screen information and maps the framebuffer: 0 or -1. Caller
// holds g_mu.
int rg_cmn_drv_disp_init_fb(int fd) {
  // g_var and g_fix are overwritten from here on, before any check has passed. An earlier mapping
  // must therefore be released first, as its unmapping needs the old g_fix values.
  if (platform::device_io().ioctl(fd, kFbGetVscreeninfo, &g_var) < 0) {
    int e = errno;
    rg_log("RIGD: failed to get VSCREENINFO %s", strerror(e));
    return -1;
  }
  rg_log("init fb: get var disp  xres=0x%04x,yres=0x%04x", g_var.xres, g_var.yres);
  rg_log("init fb: get var disp  xvir=0x%04x,yvir=0x%04x", g_var.xres_virtual, g_var.yres_virtual);
  rg_log("init fb: get var disp  xoff=0x%04x,yoff=0x%04x", g_var.xoffset, g_var.yoffset);
  rg_log("init fb: get var disp  bpp=0x%04x,greyscale=0x%04x", g_var.bits_per_pixel, g_var.grayscale);
  if (platform::device_io().ioctl(fd, kFbGetFscreeninfo, &g_fix) < 0) {
    int e = errno;
    rg_log("RIGD: failed to get FSCREENINFO %s", strerror(e));
    return -1;
  }
  rg_log("init fb: get fix disp  smem_len=0x%04x,visual=0x%04x", g_fix.smem_len, g_fix.visual);
  // Pixels are addressed with a stride of xres, so the whole visible frame
  // must lie inside the memory the device offers.
  uint64_t frame = static_cast<uint64_t>(g_var.xres) * g_var.yres *
                   static_cast<uint64_t>(rg_cmn_drv_disp_bytes_per_pixel(g_var.bits_per_pixel));
  // At 1280 by 800 and 32 bits, for example, smem_len must be at least 4096000.
  if (frame > g_fix.smem_len) {
    rg_log_error("Framebuffer of %u bytes cannot hold a %ux%u frame", g_fix.smem_len, g_var.xres,
                 g_var.yres);
    return -1;
  }
  // The mapping begins at the start of the page, so it is made longer by the offset to reach the
  // framebuffer's last byte, and g_mem then skips that offset.
  size_t off = page_offset();
  void* p = platform::device_io().mmap(nullptr, g_fix.smem_len + off, PROT_READ | PROT_WRITE,
                                       MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    int e = errno;
    rg_log("MMAP FAILED: %s ", strerror(e));
    return -1;
  }
  g_mem = static_cast<uint8_t*>(p) + off;
  g_mem_mapped = true;
  rg_log("INIT FB : framebuf_mem = 0x%x", log_address(g_mem));
  rg_log("init fb: return value = %d", 0);
  return 0;
}

int set_hdmi_mode_locked(const char* mode);

// A failure is ignored here and leaves g_hdmi_mode_set at 0, so the next look at the HDMI row
// tries again.
void ensure_hdmi_mode_locked() {
  if (g_hdmi_mode_set == 0) (void)set_hdmi_mode_locked(kDispDefaultHdmiMode);
}

// Opens a row's node for a look, after the default HDMI mode for the HDMI
// row.
int open_row(const RgDisplaySlot& row) {
  // Callers come here only for a row without an open descriptor, so the mode change finds no HDMI
  // row to reopen and leaves the current mapping alone.
  if (row.display_type == kDispTypeHdmi) ensure_hdmi_mode_locked();
  return open_node(row.node);
}

// The display's configuration: 1, or 0 when the query failed. Caller holds
// g_mu.
int rg_cmn_drv_disp_query_screen_info(int fd, RgDisplayConfig* cfg) {
  if (!owned()) {
    *cfg = kNotOwnedConfig;
    return 1;
  }
  // A local copy: listing asks about displays that are not selected, and filling g_var would
  // change how the selected one's pixels are addressed.
  fb_var_screeninfo var{};
  if (platform::device_io().ioctl(fd, kFbGetVscreeninfo, &var) < 0) {
    int e = errno;
    rg_log("Failed to get disp information %s", strerror(e));
    return 0;
  }
  rg_log("Succeeded in gettting screeninfo");
  cfg->bits_per_pixel = static_cast<uint8_t>(var.bits_per_pixel);
  cfg->width = static_cast<uint16_t>(var.xres);
  cfg->height = static_cast<uint16_t>(var.yres);
  // Written only for a greyscale mode. Otherwise the value the caller put there stays, which is
  // 255 in a listing.
  if (var.grayscale != 0) cfg->colour_type = 1;
  return 1;
}

void pan_locked() {
  g_var.yoffset = 0;
  if (owned()) (void)platform::device_io().ioctl(g_sel_fd, kFbPanDisplay, &g_var);
}

// Returns 1 only when there is no status to write. A refused ioctl shows as *status 1 with a
// return of 0, and a display that is not owned counts as done without a device call.
int blank_locked(int mode, const char* what, int* status) {
  if (status == nullptr) return 1;
  *status = 0;
  if (!owned()) return 0;
  // With nothing selected the call gets -1 instead of a descriptor left over from an earlier
  // selection.
  int fd = g_selected >= 0 ? g_sel_fd : -1;
  // This ioctl takes the mode itself in the pointer argument, not an address.
  void* arg = reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<unsigned>(mode)));
  if (platform::device_io().ioctl(fd, kFbBlank, arg) < 0) {
    int e = errno;
    rg_log("Failed to %s display %d %s", what, g_selected, strerror(e));
    *status = 1;
  }
  return 0;
}

// Scales an 8-bit value to the field's width by keeping its top bits, then moves it into place.
// For a 5-bit field at offset 11, 200 becomes 200 >> 3 = 25, then 25 << 11 = 51200. A field of
// length 0 is absent and adds nothing; an offset of 32 or more would be an undefined shift.
uint32_t component(uint8_t byte, const fb_bitfield& f) {
  uint32_t len = f.length;
  if (len == 0 || f.offset >= 32) return 0;
  uint32_t v = len >= 8 ? static_cast<uint32_t>(byte) << (len - 8) : static_cast<uint32_t>(byte) >> (8 - len);
  uint32_t mask = len >= 32 ? 0xffffffffu : ((1u << len) - 1);
  return (v & mask) << f.offset;
}

// The way back from component() for fields up to 8 bits. The dropped low bits return as zeros: a
// 5-bit 25 gives 200, but a full 31 gives 248, not 255.
uint8_t unpack_component(uint32_t v, const fb_bitfield& f) {
  uint32_t len = f.length > 8 ? 8 : f.length;
  if (f.offset >= 32) return 0;
  return static_cast<uint8_t>(((v >> f.offset) & (0xffu >> (8 - len))) << (8 - len));
}

bool read_full(int fd, void* dst, size_t n) {
  return rg_read_all_fd(fd, static_cast<uint8_t*>(dst), n) == n;
}

// The BMP file header of 14 bytes and the basic info header of 40.
constexpr size_t kBmpHeaderSize = 54;

// Reads the picture of a 24-bit BMP into rgb rows as the file stores them
// (bottom row first); the status on failure.
int read_bmp(int fd, std::unique_ptr<uint8_t[]>* rgb, uint32_t* width, uint32_t* height) {
  uint8_t h[kBmpHeaderSize];
  if (!read_full(fd, h, sizeof h)) {
    rg_log("palette color is not supported ");
    return kDispFileBad;
  }
  uint32_t size = rg_get_le32(h + 2);
  uint32_t offset = rg_get_le32(h + 10);
  uint32_t info = rg_get_le32(h + 14);
  uint32_t w = rg_get_le32(h + 18);
  uint32_t ht = rg_get_le32(h + 22);
  uint16_t bits = rg_get_le16(h + 28);
  uint32_t image = rg_get_le32(h + 34);
  rg_log(" TYPE  = %x", rg_get_le16(h));
  rg_log(" size  = %d", static_cast<int>(size));
  rg_log("offset = %d", static_cast<int>(offset));
  rg_log(" info size = %d", static_cast<int>(info));
  rg_log("width = %d", static_cast<int>(w));
  rg_log(" height = %d", static_cast<int>(ht));
  rg_log(" bits = %d", bits);
  rg_log("imagesize = %d", static_cast<int>(image));
  rg_log("height is  = %d", static_cast<int>(ht));
  rg_log("width is  = %d", static_cast<int>(w));
  // Must precede the allocation and the drawing, since it bounds both by the selected screen. A
  // negative height, BMP's mark for rows stored top first, reads as a huge unsigned number and is
  // turned away here too.
  if (w > g_var.xres || ht > g_var.yres) return kDispFileTooLarge;
  // The header read has left the file at byte 54, so a seek is needed only when the pixels start
  // further on.
  if (offset > kBmpHeaderSize && ::lseek(fd, offset, SEEK_SET) < 0) {
    rg_log("Image read failed");
    return kDispFileBad;
  }
  // The buffer holds exactly the picture, whatever the header's image size
  // claims, so no row can be written past its end.
  size_t row = static_cast<size_t>(w) * 3;
  size_t need = row * ht;
  // The nothrow form turns a failed allocation into a status; an exception would leave through the
  // caller instead.
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[need > 0 ? need : 1]);
  if (!buf) {
    rg_log("ERROR MALLOC");
    return kDispFileBad;
  }
  if (bits != 24) return kDispFileBad;
  rg_log(" info bits is 24 ");
  // BMP rows are filled up to a multiple of 4 bytes. A width of 5 gives 15 bytes and a pad of 1; a
  // width of 4 gives 12 and no pad.
  size_t pad = (4 - row % 4) % 4;
  for (uint32_t y = 0; y < ht; ++y) {
    uint8_t* dst = buf.get() + row * y;
    if (!read_full(fd, dst, row)) {
      rg_log("Image read failed");
      return kDispFileBad;
    }
    // The file stores blue, green, red, while pack_pixel takes red first.
    for (size_t i = 0; i < row; i += 3) std::swap(dst[i], dst[i + 2]);
    // The result is not checked, so a file that ends without the last row's padding still loads.
    if (pad != 0) (void)::lseek(fd, static_cast<off_t>(pad), SEEK_CUR);
  }
  *rgb = std::move(buf);
  *width = w;
  *height = ht;
  return 0;
}

// Works in a fixed order: find the mode in the device's list, let go of an open HDMI framebuffer,
// write the mode, then open and map the framebuffer again at its new size. Needs g_mu held.
int set_hdmi_mode_locked(const char* mode) {
  if (mode == nullptr) return -1;
  std::string line;
  {
    FILE* f = std::fopen(platform::device_path(kDispHdmiModes).c_str(), "re");
    if (f == nullptr) {
      rg_log_error("Error opening %s", kDispHdmiModes);
      return -1;
    }
    char buf[50];
    bool found = false;
    while (std::fgets(buf, sizeof buf, f) != nullptr) {
      rg_log_error("COMPARING %s to %s", buf, mode);
      // A substring match, and the first hit wins. It is this line from the list, not the caller's
      // text, that is written to the mode node later.
      if (std::strstr(buf, mode) != nullptr) {
        line = buf;
        found = true;
        break;
      }
    }
    std::fclose(f);
    // Decided before anything is closed, so an unsupported mode leaves the current display
    // working.
    if (!found) {
      rg_log_error("Requested mode '%s' not supported", mode);
      return -1;
    }
  }

  // Stays -1 when no HDMI row is open; the mode is then written and nothing is reopened.
  int hdmi_row = -1;
  for (int i = 0; i < kDispTableRows; ++i) {
    RgDisplaySlot& r = g_table[i];
    rg_log("Checking HDMI fb instance i %d devname %s disp %d fd %d curr %d", i, node_name(r.node),
           static_cast<int>(r.display_type), r.fd, g_selected);
    if (r.display_type == kDispTypeHdmi && r.fd >= 0) {
      rg_log("Updating HDMI fb instance i %d devname %s disp %d fd %d curr %d fb_fd %d", i,
             node_name(r.node), static_cast<int>(r.display_type), r.fd, g_selected, g_sel_fd);
      // The mode change resizes the framebuffer: the old mapping goes.
      rg_cmn_drv_disp_release_fb();
      ::close(r.fd);
      // Once closed, the number may be given to another file, so the copy must not outlive the
      // row's descriptor.
      if (g_sel_fd == r.fd) g_sel_fd = -1;
      r.fd = -1;
      hdmi_row = i;
      break;
    }
  }

  // If an HDMI row was closed above, a failure from here on leaves no display selected and that
  // row closed; selecting it again opens it afresh.
  RgUniqueFd out(::open(platform::device_path(kDispHdmiMode).c_str(), O_WRONLY | O_CLOEXEC));
  if (!out.valid()) {
    rg_log_error("Error opening %s", kDispHdmiMode);
    return -1;
  }
  if (::write(out.get(), line.data(), line.size()) < 1) {
    rg_log_error("Could not set HDMI mode to %s", mode);
    return -1;
  }
  rg_log("Set HDMI mode to %s", mode);
  out.reset();

  if (hdmi_row >= 0) {
    RgDisplaySlot& r = g_table[hdmi_row];
    r.fd = open_node(r.node);
    g_sel_fd = r.fd;
    g_selected = hdmi_row;
    rg_log("Updated HDMI fb instance %d devname %s disp %d fd %d curr %d fb_fd %d", hdmi_row,
           node_name(r.node), static_cast<int>(r.display_type), r.fd, g_selected, g_sel_fd);
    // Failing to reopen or map only clears the selection. The mode has been written by then, so
    // the call still records it and returns 0.
    if (r.fd < 0 || rg_cmn_drv_disp_init_fb(r.fd) != 0) {
      g_selected = -1;
    } else {
      void* arg = reinterpret_cast<void*>(static_cast<uintptr_t>(kFbBlankUnblank));
      (void)platform::device_io().ioctl(r.fd, kFbBlank, arg);
    }
  }
  g_hdmi_mode_set = 1;
  return 0;
}

}  // namespace

// The step from one pixel to the next in memory. Depths of 12 to 16 bits take two whole bytes; any
// depth other than those and 32 counts as three.
int rg_cmn_drv_disp_bytes_per_pixel(uint32_t bits_per_pixel) {
  if (bits_per_pixel >= 12 && bits_per_pixel <= 16) return 2;
  if (bits_per_pixel == 32) return 4;
  return 3;
}

// Builds the pixel from g_var's bit fields and returns the position just after it, so a row is
// drawn by feeding each result into the next call. Input order is red, green, blue, alpha.
uint8_t* rg_cmn_drv_disp_pack_pixel(uint8_t* wr, const uint8_t pixel[4]) {
  if (wr == nullptr) {
    rg_log("fb_wr_ptr isn't a valid pointer to 'unsigned char'");
    return nullptr;
  }
  if (pixel == nullptr) {
    rg_log("p isn't a valid pointer to 'struct pixel'");
    return nullptr;
  }
  uint32_t v = component(pixel[0], g_var.red) | component(pixel[1], g_var.green) |
               component(pixel[2], g_var.blue);
  // Alpha is added only where the layout has a field for it.
  if (g_var.transp.length != 0) v |= component(pixel[3], g_var.transp);
  size_t n = 0;
  uint32_t bpp = g_var.bits_per_pixel;
  if (bpp >= 12 && bpp <= 16) n = 2;
  else if (bpp == 24) n = 3;
  else if (bpp == 32) n = 4;
  // Lowest byte first: with red in the top five of 16 bits, pure red is 0xF800 and is stored as 00
  // F8.
  for (size_t i = 0; i < n; ++i) wr[i] = static_cast<uint8_t>(v >> (8 * i));
  return wr + n;
}

// Reads the low byte first, the order pack_pixel writes, then widens each field to 8 bits.
void rg_cmn_drv_disp_unpack_pixel16(uint8_t out[3], const uint8_t* pixel) {
  uint32_t v = rg_get_le16(pixel);
  out[0] = unpack_component(v, g_var.red);
  out[1] = unpack_component(v, g_var.green);
  out[2] = unpack_component(v, g_var.blue);
}

// Takes the bytes in memory order without consulting g_var; for the off-screen layout that is red,
// green, blue. A fourth byte, if the pixel has one, is left out.
void rg_cmn_drv_disp_copy_pixel24(uint8_t out[3], const uint8_t* pixel) {
  out[0] = pixel[0];
  out[1] = pixel[1];
  out[2] = pixel[2];
}

// Counts a display when its row is already open or its node can be opened now. While the display
// is not owned the answer is always 2.
int RG_CMN_DRV_DISP_get_number_of_displays(uint8_t* count) {
  if (count == nullptr) return 1;
  std::lock_guard lock(g_mu);
  *count = 0;
  if (!owned()) {
    *count = 2;
    return 0;
  }
  for (RgDisplaySlot& r : g_table) {
    if (r.node == nullptr) continue;
    if (r.fd < 0) {
      // Opened only as a test: the descriptor closes at the end of this block and the row stays
      // closed.
      RgUniqueFd fd(open_row(r));
      if (!fd.valid()) {
        rg_log("display not available  %s", r.node);
        continue;
      }
    }
    ++*count;
    rg_log("display available %s num_disps = %d", r.node, *count);
  }
  return 0;
}

// Fills at most `wanted` records of the caller's array. Displays that do not open are skipped
// without a gap, so a record's place is not its display id: if fb2 is missing, the HDMI display
// lands in out[1].
int RG_CMN_DRV_DISP_get_displays_conf(uint8_t wanted, RgDisplayConfig** array, int* status) {
  if (status == nullptr) return 1;
  if (array == nullptr || *array == nullptr) {
    *status = 1;
    return 1;
  }
  std::lock_guard lock(g_mu);
  *status = 0;
  RgDisplayConfig* out = *array;
  if (!owned()) {
    if (wanted > 0) out[0] = kNotOwnedConfig;
    return 0;
  }
  int filled = 0;
  for (int i = 0; i < kDispTableRows && filled < wanted; ++i) {
    RgDisplaySlot& r = g_table[i];
    // The 255 and 0xffff values stay in fields that the query does not fill.
    RgDisplayConfig rec = {255, kDispStateAvailable, 0xff, 0xffff, 0xffff, 255, 255};
    if (r.node == nullptr) continue;
    // Owns only a descriptor opened for this look. One that belongs to the row is borrowed and
    // must stay open.
    RgUniqueFd mine;
    int fd = r.fd;
    if (fd < 0) {
      mine.reset(open_row(r));
      if (!mine.valid()) {
        int e = errno;
        rg_log("get_displays_conf: devname = %s not available %s", r.node, strerror(e));
        continue;
      }
      fd = mine.get();
    }
    bool ok = rg_cmn_drv_disp_query_screen_info(fd, &rec) != 0;
    if (ok) {
      if (i == g_selected) rec.state = kDispStateSelected;
      rec.display_type = r.display_type;
      rg_log("DISPLAY INFO DUMP");
      rg_hex_dump(&rec, sizeof rec);
      rg_log("display info size %d:", static_cast<int>(sizeof rec));
      out[filled++] = rec;
    }
    if (mine.valid()) rg_log("close fb_fd = %d, devname = %s", mine.get(), r.node);
    // A node that opens but does not answer ends the listing with status 1; the records already
    // written remain.
    if (!ok) {
      *status = 1;
      break;
    }
  }
  return 0;
}

// The return value is 1 only for a missing status; whether the display was selected is told by
// *status.
int RG_CMN_DRV_DISP_select(int display_id, int* status) {
  if (status == nullptr) return 1;
  std::lock_guard lock(g_mu);
  if (!owned()) {
    // Nothing is opened here: pixels go to the off-screen buffer, and the layout must be installed
    // with it so that addressing matches.
    g_selected = display_id;
    *status = 0;
    g_mem = g_offscreen;
    g_mem_mapped = false;
    install_offscreen_layout();
    return 0;
  }
  *status = 1;
  // Checked before the release, so an unknown id leaves the current display selected.
  if (display_id < 0 || display_id >= kDispTableRows || g_table[display_id].node == nullptr) {
    rg_log("Current device id  = %d", g_selected);
    return 0;
  }
  // From here the former selection is gone. If the new display fails to open or map, none is
  // selected.
  rg_cmn_drv_disp_release_fb();
  RgDisplaySlot& r = g_table[display_id];
  if (r.fd < 0) r.fd = open_row(r);
  g_sel_fd = r.fd;
  if (r.fd < 0) {
    int e = errno;
    rg_log_error("failed to open device %s, error %s", r.node, strerror(e));
  } else if (rg_cmn_drv_disp_init_fb(r.fd) != 0) {
    rg_log_error("Failed to init framebuffer");
  } else {
    g_selected = display_id;
    *status = 0;
  }
  rg_log("Current device id  = %d", g_selected);
  return 0;
}

// With no display selected, or when the query fails, *status is 1 and the return value is still 0.
int RG_CMN_DRV_DISP_get_config(RgDisplayConfig* out, int* status) {
  if (status == nullptr) return 1;
  *status = 1;
  if (out == nullptr) return 1;
  std::lock_guard lock(g_mu);
  if (g_selected < 0) {
    rg_log("RIGD: No display has been selected");
    return 0;
  }
  if (rg_cmn_drv_disp_query_screen_info(g_sel_fd, out)) {
    *status = 0;
  } else {
    int e = errno;
    rg_log("RIGD: Current display configuration failure = %s", strerror(e));
  }
  return 0;
}

int RG_CMN_DRV_DISP_enable(int* status) {
  std::lock_guard lock(g_mu);
  return blank_locked(kFbBlankUnblank, "enable", status);
}

int RG_CMN_DRV_DISP_disable(int* status) {
  std::lock_guard lock(g_mu);
  return blank_locked(kFbBlankPowerdown, "disable", status);
}

// Corners are inclusive, and rgb holds three bytes a pixel, top row first. The region 0,0 to 9,4
// is 10 by 5 pixels, so the caller must supply 150 bytes.
int RG_CMN_DRV_DISP_draw_bitmap(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, const uint8_t* rgb,
                                int* status) {
  std::lock_guard lock(g_mu);
  // g_var starts out zeroed, so before a layout has been read any region fails this check and the
  // call returns 1 without writing a status.
  if (x1 < x0 || y1 < y0 || x1 >= g_var.xres || y1 >= g_var.yres || rgb == nullptr || status == nullptr) {
    rg_log_error("Invalid coordinates/parameters used for bitmap region");
    return 1;
  }
  if (g_selected < 0 || g_mem == nullptr) {
    *status = 1;
    return 0;
  }
  *status = 0;
  size_t bpp = static_cast<size_t>(rg_cmn_drv_disp_bytes_per_pixel(g_var.bits_per_pixel));
  const uint8_t* src = rgb;
  for (uint32_t y = y0; y <= y1; ++y) {
    // Each row's start is computed afresh, since the region may be narrower than the screen. At 4
    // bytes a pixel and xres 1280, x0 = 10 and y = 2 give 4 * (10 + 2560) = 10280.
    uint8_t* wr = g_mem + bpp * (x0 + static_cast<size_t>(y) * g_var.xres);
    for (uint32_t x = x0; x <= x1; ++x) {
      const uint8_t px[4] = {src[0], src[1], src[2], 255};
      src += 3;
      wr = rg_cmn_drv_disp_pack_pixel(wr, px);
    }
  }
  pan_locked();
  return 0;
}

namespace {

enum class Screencap { kRead, kNotStarted, kTimedOut };

// The buffer must have room for kDispOffscreenBytes, as the stream is copied up to that many bytes
// past its header.
Screencap screencap(uint8_t* buffer) {
  static const char* const kName = "surfaceflinger_screenshot_capture";
  // Read as a stream: the header and whatever lies past the screen are
  // counted and dropped, never kept.
  uint64_t total = 0;
  // Pieces arrive in whatever sizes the tool's output has, so each is cut to its overlap with the
  // picture. Were the header 12 bytes, a first piece of 100 would give first = 12 and last = 100,
  // and 88 bytes would go to the start of the buffer.
  const platform::sys::OutputSink sink = [buffer, &total](const char* data, size_t n) {
    const uint64_t start = total;
    total += n;
    const uint64_t first = std::max<uint64_t>(start, kDispScreencapHeader);
    const uint64_t last = std::min<uint64_t>(total, kDispScreencapHeader + kDispOffscreenBytes);
    if (first < last) {
      std::memcpy(buffer + (first - kDispScreencapHeader), data + (first - start),
                  static_cast<size_t>(last - first));
    }
  };
  // Bounded: the display lock is held all along, and the command's own
  // time-out would leave the module locked behind a tool that never ends.
  if (platform::sys::run_streamed({kDispScreencapProgram}, sink, g_screencap_deadline) == -1) {
    if (errno == ETIMEDOUT) {
      rg_log_error("%s screencap did not end within %d ms, stopped", kName,
                   static_cast<int>(g_screencap_deadline.count()));
      return Screencap::kTimedOut;
    }
    rg_log("%s popen(\"screencap\") failed!", kName);
    return Screencap::kNotStarted;
  }
  rg_log("%s succesfully read all %d bytes from screencap output and written to %08x", kName,
         static_cast<int>(std::min<uint64_t>(total, INT32_MAX)), log_address(buffer));
  rg_log("%s done", kName);
  return Screencap::kRead;
}

}  // namespace

// Meant to be called twice: without a buffer it stores the needed byte count in *size, and with
// one it copies the region as three bytes a pixel, top row first.
int RG_CMN_DRV_DISP_capture_bitmap(uint32_t dump_type, RgCaptureRegion region, uint32_t* size,
                                   uint8_t* buffer, int* status) {
  if (status == nullptr) return 1;
  std::lock_guard lock(g_mu);
  *status = 0;
  if (g_selected < 0 || g_mem == nullptr) {
    rg_log("display not selected");
    *status = kDispCaptureBadRequest;
    return 0;
  }
  if (dump_type != 0) {
    rg_log("dump_type %d not supported", static_cast<int>(dump_type));
    *status = kDispCaptureBadRequest;
    return 1;
  }
  if (region.x0 > region.x1 || region.y0 > region.y1 || region.x1 >= g_var.xres ||
      region.y1 >= g_var.yres) {
    rg_log_error("Invalid coordinates used for bitmap capture");
    *status = kDispCaptureBadRequest;
    return 1;
  }
  if (region.format != 0) {
    *status = kDispCaptureBadFormat;
    return 1;
  }
  // Both corners belong to the region, hence the one added.
  uint32_t w = static_cast<uint32_t>(region.x1 - region.x0) + 1;
  uint32_t h = static_cast<uint32_t>(region.y1 - region.y0) + 1;
  uint32_t need = w * h * 3;  // at most 65536 x 65536 x 3 > u32: bounded by the screen below
  // The product is taken again in 64 bits because the 32-bit one may have wrapped; `need` is used
  // only after this check.
  if (static_cast<uint64_t>(w) * h * 3 > 0xffffffffu || size == nullptr) {
    *status = kDispCaptureBadRequest;
    return 1;
  }
  rg_log("RIGD: display dump buf size = %d", static_cast<int>(need));
  if (buffer == nullptr) {
    *size = need;
    return 0;
  }
  // The size must match exactly; a larger buffer is refused as well.
  if (*size != need) {
    *status = kDispCaptureSizeMismatch;
    return 1;
  }
  // A tool that did not start leaves the copy as it was; one stopped at its
  // deadline has left part of a screen, which is no capture.
  if (!owned() && screencap(g_offscreen) == Screencap::kTimedOut) {
    *status = 1;
    return 1;
  }
  // A selection made while not owned points g_mem at g_offscreen, so the loop below reads the
  // screen just captured.
  size_t bpp = static_cast<size_t>(rg_cmn_drv_disp_bytes_per_pixel(g_var.bits_per_pixel));
  uint8_t* out = buffer;
  for (uint32_t y = region.y0; y <= region.y1; ++y) {
    for (uint32_t x = region.x0; x <= region.x1; ++x) {
      const uint8_t* px = g_mem + bpp * (x + static_cast<size_t>(y) * g_var.xres);
      if (bpp == 2) rg_cmn_drv_disp_unpack_pixel16(out, px);
      else rg_cmn_drv_disp_copy_pixel24(out, px);
      out += 3;
    }
  }
  return 0;
}

// Gives 1 only when the tool ran to its end. After a time-out the result is 0, though part of a
// screen may already be in the buffer.
int surfaceflinger_screenshot_capture(uint8_t* buffer) {
  if (buffer == nullptr) return 0;
  return screencap(buffer) == Screencap::kRead ? 1 : 0;
}

// The order of the answers matters: a missing file is reported first, then a missing selection,
// and only then other failures to open. That is why open_error is kept and looked at twice.
int RG_CMN_DRV_DISP_show_file(const uint16_t* name, int name_units, int* status) {
  (void)name_units;  // the name ends at its terminator
  if (status == nullptr) return 1;
  *status = 0;
  std::optional<std::string> utf8 = rg_ucs2_to_utf8(name);
  if (!utf8) return 2;
  std::lock_guard lock(g_mu);
  rg_log("file to display = %s", utf8->c_str());
  // Walked within the device root; a FIFO or device there is refused at
  // once, never waited on with the display lock held.
  RgUniqueFd fd;
  const int open_error = rg_path_open_file(*utf8, O_RDONLY, 0, kRgPathAnywhere, &fd);
  if (open_error == ENOENT || open_error == ENOTDIR) {
    rg_log("file pathway failed %s", utf8->c_str());
    *status = kDispFileMissing;
    return 0;
  }
  rg_log("TST DISP INPUT FILE = %s,status =%d", utf8->c_str(), *status);
  if (g_selected < 0 || g_mem == nullptr) {
    rg_log("display not selected");
    *status = 1;
    return 0;
  }
  if (open_error != 0) {
    rg_log("file open failed %s", utf8->c_str());
    *status = kDispFileBad;
    return 0;
  }
  std::unique_ptr<uint8_t[]> rgb;
  uint32_t w = 0;
  uint32_t h = 0;
  int st = read_bmp(fd.get(), &rgb, &w, &h);
  fd.reset();
  if (st != 0) {
    *status = st;
    return 0;
  }
  rg_log("TEST INPUT FILE DISP X*Y = %d", static_cast<int>(w * h));
  size_t bpp = static_cast<size_t>(rg_cmn_drv_disp_bytes_per_pixel(g_var.bits_per_pixel));
  for (uint32_t y = 0; y < h; ++y) {
    // The file's bottom row comes first in rgb, so the rows are taken from the end: with h = 3,
    // screen row 0 uses stored row 2.
    const uint8_t* src = rgb.get() + static_cast<size_t>(h - 1 - y) * w * 3;
    // The picture goes to the top left corner; pixels to its right and below keep what they
    // showed.
    uint8_t* wr = g_mem + bpp * static_cast<size_t>(y) * g_var.xres;
    for (uint32_t x = 0; x < w; ++x, src += 3) {
      const uint8_t px[4] = {src[0], src[1], src[2], 255};
      wr = rg_cmn_drv_disp_pack_pixel(wr, px);
    }
  }
  pan_locked();
  return 0;
}

// Works through the LED driver alone, so it needs neither g_mu nor a selected display.
int RG_CMN_DRV_DISP_backlight_off(int* status) {
  if (status == nullptr) return 1;
  // Starts as a failure, so a driver call that returns without writing it is not taken for
  // success.
  uint32_t led = 1;
  int err = RG_CMN_DRV_LEDS_disable_led(kLedLcdBacklight, &led);
  *status = led != 0 ? 1 : 0;
  return err;
}

int RG_CMN_DRV_DISP_backlight_on(int* status) {
  if (status == nullptr) return 1;
  uint32_t led = 1;
  int err = RG_CMN_DRV_LEDS_enable_led(kLedLcdBacklight, kLedEnablePlain, 0, &led);
  *status = led != 0 ? 1 : 0;
  return err;
}

int rg_cmn_drv_disp_set_hdmi_mode(const char* mode) {
  std::lock_guard lock(g_mu);
  return set_hdmi_mode_locked(mode);
}

void rg_cmn_drv_disp_ensure_hdmi_mode() {
  std::lock_guard lock(g_mu);
  ensure_hdmi_mode_locked();
}

void rg_cmn_drv_disp_set_screencap_deadline_for_test(std::chrono::milliseconds deadline) {
  std::lock_guard lock(g_mu);
  g_screencap_deadline = deadline;
}

void rg_cmn_drv_disp_reset_for_test() {
  std::lock_guard lock(g_mu);
  g_screencap_deadline = std::chrono::milliseconds(kDispScreencapDeadlineMs);
  // The unmap needs g_fix as it was when the memory was mapped, so it must come before g_fix is
  // cleared below.
  if (g_mem != nullptr) rg_cmn_drv_disp_release_fb();
  for (RgDisplaySlot& r : g_table) {
    if (r.fd >= 0) ::close(r.fd);
    r.fd = -1;
  }
  g_selected = -1;
  g_sel_fd = -1;
  g_var = fb_var_screeninfo{};
  g_fix = fb_fix_screeninfo{};
  g_hdmi_mode_set = 0;
}

// Changes only the layout, so pixel packing can be tried without a device; g_mem and the selection
// stay as they are.
void rg_cmn_drv_disp_set_var_for_test(const fb_var_screeninfo& var) {
  std::lock_guard lock(g_mu);
  g_var = var;
}
