#include "sim_phone.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "batch_engine_sim.h"
#include "bt_standin.h"
#include "device/device_io.h"
#include "drivers/batt/batt.h"
#include "drivers/display/display.h"
#include "drivers/i2c/i2c.h"
#include "drivers/leds/leds.h"
#include "drivers/msd/msd.h"
#include "drivers/sensors/sensors.h"
#include "drivers/system/pwric_node.h"
#include "drivers/system/rtcc.h"
#include "drivers/touch/touch.h"
#include "gps_service_sim.h"
#include "hardware/sensors_hal.h"
#include "properties/properties.h"
#include "sim_alarm.h"
#include "sim_audio.h"
#include "sim_chip.h"
#include "sim_edid.h"
#include "sim_framebuffer.h"
#include "sim_fuse.h"
#include "sim_i2c.h"
#include "sim_node.h"
#include "sim_pwric.h"
#include "sim_touch.h"
#include "wlan_sim_chip.h"

namespace rigd_test {

namespace {

namespace fs = std::filesystem;

// Phone path -> contents of the files the drivers read, written where
// none exists yet.
// The light sensor chip's registers the simulation acts on.
constexpr uint8_t kAlsInterruptRegister = 0x01;
constexpr uint8_t kAlsLuxHighRegister = 0x03;
constexpr uint8_t kAlsLuxLowRegister = 0x04;

struct File {
  const char* path;
  const char* text;
};

const File kFiles[] = {
    // Properties the version and power-up commands read.
    {platform::kPropertiesFile,
     "ro.build.id=sim-phone-1\nro.build.config.version=sim-1\nro.bootloader=sim-boot-1\n"
     "sys.boot_completed=1\n"},
    // Battery, charger and dock.
    {"/sys/class/power_supply/battery/capacity", "85\n"},
    {"/sys/class/power_supply/battery/current_avg", "-250000\n"},
    {"/sys/class/power_supply/battery/current_now", "-230000\n"},
    {"/sys/class/power_supply/battery/cycle_count", "12\n"},
    {"/sys/class/power_supply/battery/temp", "27\n"},
    {"/sys/class/power_supply/battery/voltage_now", "3900000\n"},
    {kChargerOnlineFile, "1\n"},
    {kDockStateFile, "0\n"},
    // Lights, and the LED map: 0x27 the tri-colour notification LED,
    // 0x20-0x24 single colours, 0x0a-0x0c the button, keyboard and charger
    // lights.
    {kLedsKeyboardBacklight, "0\n"},
    {kLedsLcdBacklight, "255\n"},
    {kLedsTorch, "0\n"},
    {kLedsFlash, "0\n"},
    {kLedsFlashGpio, "0\n"},
    {kLedsChargerGpio, "0\n"},
    {"/sys/class/leds/red/brightness", "0\n"},
    {"/sys/class/leds/green/brightness", "0\n"},
    {"/sys/class/leds/blue/brightness", "0\n"},
    {"/sys/class/leds/button-backlight/brightness", "0\n"},
    {"/sys/class/leds/keyboard1-backlight/brightness", "0\n"},
    {"/sys/class/leds/keyboard2-backlight/brightness", "0\n"},
    {kLedsMapFileSystem,
     "# LED id, then one or three control methods (hexadecimal)\n"
     "27 2 3 4\n20 2\n21 3\n22 4\n23 1\n24 a\n0a 5\n0b 6\n0c 9\n"},
    // GPIO lines of the GPIO command and of the sensors' interrupts.
    {"/sys/class/gpio/gpio172/value", "0\n"},
    {"/sys/class/gpio/gpio78/value", "0\n"},
    {"/sys/class/gpio/gpio28/value", "0\n"},
    {"/sys/class/gpio/gpio154/value", "0\n"},
    {"/sys/class/gpio/gpio179/value", "0\n"},
    {"/sys/class/gpio/gpio157/value", "0\n"},
    {"/sys/class/gpio/gpio48/value", "0\n"},
    {"/sys/class/gpio/gpio70/value", "0\n"},
    {"/sys/class/gpio/gpio177/value", "0\n"},
    {"/sys/class/gpio/gpio151/value", "0\n"},
    {"/sys/class/gpio/gpio77/value", "1\n"},
    {"/sys/class/gpio/gpio0/value", "0\n"},
    {"/sys/class/gpio/gpio173/value", "0\n"},
    {"/sys/class/gpio/gpio25/value", "0\n"},
    {"/sys/class/gpio/gpio203/value", "0\n"},
    {"/sys/class/gpio/gpio135/value", "0\n"},
    {kAccelIrqGpio, "1\n"},
    {kAlsIrqGpio, "1\n"},
    // The sensors module: accelerometer, magnetometer, light and pressure,
    // each with a steady reading.
    {platform::sensors::kSensorsSimConfig,
     "sensor 1 1 10000\nsensor 2 2 20000\nsensor 5 5 0\nsensor 6 6 20000\n"
     "steady 1 0.12 -0.05 9.81 3\nsteady 2 21.5 -4.25 -38.0 3\nsteady 5 320\nsteady 6 1013.25\n"},
    // HDMI modes and the display's interface to the CPU's idle states.
    {kDispHdmiModes, "S:1280x720p-60\nD:1920x1080p-60\nD:720x480p-60\n"},
    {kDispHdmiMode, "S:1280x720p-60\n"},
    {"/sys/module/cpuidle/parameters/lp2_in_idle", "Y\n"},
    // Touch controller's kernel driver switches.
    {kRgTouchIrqEnable, "1\n"},
    {kRgTouchUpdateStatus, "0\n"},
    // Bluetooth power and wake lines.
    {"/proc/bt_power", "1\n"},
    {"/proc/bt_status", "1 = BT_HOST_WAKE\n"},
    // Removable card (2 MiB) and the built-in eMMC.
    {"/sys/block/mmcblk1/device/serial", "0x3d2f1a09\n"},
    {"/sys/block/mmcblk1/size", "4096\n"},
    {"/sys/block/mmcblk1/device/type", "SD\n"},
    {"/sys/class/block/mmcblk0/device/serial", "0x1b0c2d4e\n"},
    {"/sys/class/block/mmcblk0/size", "15269888\n"},
    {"/sys/class/block/mmcblk0/device/type", "MMC\n"},
    // The cameras: back (0) and front (1).
    {"/system/etc/camera/sim_camera0.cfg",
     "param.picture-size-values=640x480,1280x960,2592x1944\n"
     "param.picture-size=2592x1944\nparam.preview-size=320x240\n"
     "module=sim back camera rev 2\nsensor_id=5650\npreview_yuv=128,90,200\njpeg=JPEG back picture\n"},
    {"/system/etc/camera/sim_camera1.cfg",
     "param.picture-size-values=640x480\nparam.picture-size=640x480\nparam.preview-size=176x144\n"
     "module=sim front camera rev 1\nsensor_id=7690\npreview_yuv=180,128,128\njpeg=JPEG front picture\n"},
    // Something to read with the file access command.
    {"/system/etc/sim_phone.txt", "This is the simulated phone.\n"},
};

// Folders the daemon and its peers expect.
const char* const kFolders[] = {
    "/data/local/tmp", "/data/local/k9t", "/data/property", "/dev/socket", "/dev/input", "/pds/misc",
    "/pds/wifi", "/pds/bt", "/pds/gps", "/pds/camera", "/system/bin", "/cache/recovery", "/sdcard", "/host"};

void write_if_missing(const std::string& host, const std::string& text) {
  std::error_code ec;
  if (fs::exists(host, ec)) return;
  fs::create_directories(fs::path(host).parent_path(), ec);
  std::ofstream(host, std::ios::binary) << text;
}

// The card image, written once: a blank 2 MiB card.
void make_card(const std::string& root) {
  std::string host = root + kMsdCardPartition;
  std::error_code ec;
  if (fs::exists(host, ec)) return;
  fs::create_directories(fs::path(host).parent_path(), ec);
  std::ofstream f(host, std::ios::binary);
  f.seekp(2 * 1024 * 1024 - 1);
  f.put('\0');
}

// Canned answers of the Bluetooth tools, by the command's beginning.
std::vector<BtShellAnswer> bt_answers() {
  return {
      {"bttest enable", "enabling\n= 0\n", 0, false},
      {"bttest disable", "disabling\n= 0\n", 0, false},
      {"/system/xbin/hcitool cmd 0x03 0x0003 ", "> HCI Event: 0x0e plen 4\n  01 03 0C 00\n", 0, false},
      {"/system/xbin/hcitool cmd", "> HCI Event: 0x0e plen 4\n  01 00 00 00\n", 0, false},
      {"/system/xbin/l2ping", "Ping: 00:1A:2B:3C:4D:5E from 00:11:22:33:44:55 (data size 44) ...\n"
                              "1 sent, 1 received, 0% loss\n", 0, false},
      {"/system/xbin/hcitool cc", "", 0, false},
      {"/system/xbin/hcitool con", "Connections:\n\t< ACL 00:1A:2B:3C:4D:5E handle 1 state 1 lm MASTER\n", 0,
       false},
  };
}

}  // namespace

SimPhone::SimPhone(const std::string& root) : root_(root) {
  lay_out_files();
  attach_devices();
  start_peers();
}

SimPhone::~SimPhone() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (als_watch_.joinable()) als_watch_.join();
  touch_bus_.reset();
  platform::sim_device_io().detach_all();
}

void SimPhone::lay_out_files() {
  std::error_code ec;
  for (const char* d : kFolders) fs::create_directories(root_ + d, ec);
  // The element store's folder, as the partition's folder check makes it.
  ::chmod((root_ + "/pds/misc").c_str(), 0771);
  for (const File& f : kFiles) write_if_missing(root_ + f.path, f.text);
  make_card(root_);
  if (!install_bt_shell(root_, bt_answers())) problem_ += "no Bluetooth tools stand-in; ";
}

void SimPhone::attach_devices() {
  SimFramebuffer::install(root_, kSimScreenNode, fb_rgba8888(kSimScreenWidth, kSimScreenHeight));
  SimFramebuffer::install(root_, kSimHdmiNode, fb_rgba8888(kSimHdmiWidth, kSimHdmiHeight));
  // HDMI display data channel (bus index 2): the sink's EDID.
  SimI2c::install(root_, 1, make_edid());
  // Chips on the sensor buses: light sensor (bus index 0), gyroscope (3)
  // and accelerometer (4), each a register file.
  als_ = SimChip::install(root_, rg_cmn_drv_i2c_adapter(kAlsBus));
  watch_light_sensor();
  SimChip::install(root_, rg_cmn_drv_i2c_adapter(kGyroBus));
  SimChip::install(root_, rg_cmn_drv_i2c_adapter(kAccelBus));
  attach_node<SimNode>(root_, kAlsNode);
  attach_node<SimNode>(root_, kBaroNode);
  attach_node<SimNode>(root_, kGyroNode);
  // The power IC: the clock's day counter holds a date (days since 1970).
  auto pwric = SimPwric::install(root_);
  pwric->set(kRgPwricRegDay, 20813);  // 2026-12-26, midnight
  attach_node<SimAlarm>(root_, kRgAlarmDevice);
  install_audio_nodes(root_);
  SimFuse::install(root_);
  // The touch controller answers on the touch module's bus.
  touch_ = std::make_unique<SimTouch>();
  touch_bus_ = std::make_unique<TouchBus>(touch_.get());
}

void SimPhone::watch_light_sensor() {
  // About 320 lux in the lux registers.
  als_->set_reg(kAlsLuxHighRegister, 0x2A);
  als_->set_reg(kAlsLuxLowRegister, 0x00);
  const std::string node = root_ + "/dev/i2c-" + std::to_string(rg_cmn_drv_i2c_adapter(kAlsBus));
  const std::string line = root_ + kAlsIrqGpio;
  std::ofstream(line, std::ios::trunc) << "1\n";
  // The node's file holds the last plain write until the chip's next
  // transfer; the interrupt enable (register 1, bit 0) drives the line,
  // active low. Only looked at, so no write is taken from the chip.
  als_watch_ = std::thread([this, node, line] {
    char level = '1';
    std::unique_lock lock(mu_);
    while (!cv_.wait_for(lock, std::chrono::milliseconds(5), [this] { return stop_; })) {
      std::ifstream f(node, std::ios::binary);
      char w[3] = {};
      f.read(w, sizeof w);
      if (f.gcount() != 2 || w[0] != static_cast<char>(kAlsInterruptRegister)) continue;
      char want = (w[1] & 1) != 0 ? '0' : '1';
      if (want == level) continue;
      level = want;
      std::ofstream(line, std::ios::trunc) << level << '\n';
    }
  });
}

void SimPhone::start_peers() {
  wlan_ = std::make_unique<WlanSimChip>(root_);
  if (!wlan_->listening()) problem_ += "WLAN chip not listening; ";
  const uint8_t mac[6] = {0x00, 0x90, 0x4c, 0x5a, 0x17, 0x01};
  wlan_->set_mac(mac);
  wlan_->set_rssi(-52);
  std::vector<WlanSimAp> aps = {
      {{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x01}, 0x0411, "sim-office", 6, -48, 6},
      {{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x02}, 0x0401, "sim-guest", 11, -67, 11},
  };
  wlan_->set_scan(aps, static_cast<uint32_t>(aps.size()));

  gps_ = std::make_unique<GpsServiceSim>(root_ + "/dev/socket/gps_rigd");
  if (!gps_->listening()) problem_ += "GPS service not listening; ";
  gps_->set_reply_data(23, {0, 0x2c, 0x01});  // TCXO offset 300

  batch_ = std::make_unique<BatchEngineSim>(root_);
  if (!batch_->listening()) problem_ += "batch engine not listening; ";
  batch_->write_state(0);
}

}  // namespace rigd_test
