/*
 * Supplies the fixed table that turns a request's opcode into a handler, a required engine mode
 * and a time-out. rg_main passes it to rg_engine_run, which installs it before the listener thread
 * starts; rg_dispatch and then the command thread each look the opcode up in it. The search is
 * linear and the first match wins, so a second record for an opcode would never be reached. An
 * opcode with no record falls through to the 0xdead record, whereas one whose weak handler is null
 * is answered as not found and is not passed on. RG_AUX_handler_main is not weak, so the program
 * cannot link without it.
 */
#include "server/rg_command_table.h"

#include <array>

#include "server/rg_handlers.h"

// Handlers of other modules are referred to weakly: one that is not linked
// in stays null and its command answers as an unknown opcode. Handler
// libraries therefore join the program whole (rigd_add_handler_library).
#pragma weak RG_ALS_handler_main
#pragma weak RG_FLASH_handler_main
#pragma weak RG_INVM_handler_main
#pragma weak RG_KEY_CODES_handler_main
#pragma weak RG_POWER_OFF_handler_main
#pragma weak RG_READELEM_handler_main
#pragma weak RG_PWRIC_handler_main
#pragma weak RG_RESTART_handler_main
#pragma weak rg_rtcc_handler_dispatch
#pragma weak RG_STOREELEM_handler_main
#pragma weak RG_SUSPEND_handler_main
#pragma weak RG_DISP_handler_main
#pragma weak RG_VERSION_handler_main
#pragma weak RG_LEDS_handler_main
#pragma weak RG_FAST_KEY_handler_main
#pragma weak RG_BT_handler_main
#pragma weak RG_KEY_PRESS_handler_main
#pragma weak RG_FSAC_handler_main
#pragma weak RG_TST_CAMERA_handler_main
#pragma weak RG_RDWR_I2C_handler_main
#pragma weak RG_PKI_handler_main
#pragma weak RG_PANIC_handler_main
#pragma weak RG_TV_OUT_handler_main
#pragma weak RG_COMPARE_handler_main
#pragma weak RG_AUDIO_handler_main
#pragma weak RG_HDMI_handler_main
#pragma weak RG_MAG_handler_main
#pragma weak RG_BATT_handler_main
#pragma weak RG_VERIFY_handler_main
#pragma weak RG_ELEM_BACKUP_handler_main
#pragma weak RG_CTRL_ADB_handler_main
#pragma weak RG_BARO_handler_main
#pragma weak RG_GYRO_handler_main
#pragma weak RG_PWR_UP_CHK_handler_main
#pragma weak RG_PDB_handler_main
#pragma weak RG_GPS_handler_main
#pragma weak RG_TOUCH_SCREEN_handler_main
#pragma weak RG_TST_MSD_handler_main
#pragma weak RG_WLAN_handler_main
#pragma weak RG_GPIO_handler_main
#pragma weak RG_VERIFY_EFUSE_handler_main
#pragma weak RG_BATCH_handler_main
#pragma weak RG_DOCK_handler_main
#pragma weak RG_ACCEL_handler_main
#pragma weak RG_LINK_TEST_handler_main

namespace {

// Opcode, mode, handler, reserved, time-out in ms. The default record must
// stay last: the search stops at it.
const std::array<RgOpcodeEntry, kRgCommandCount> kTable = {{
    {0x0001, 8, RG_ALS_handler_main, 0, 10000},
    {0x000d, 8, RG_FLASH_handler_main, 0, 10000},
    {0x0012, 8, RG_INVM_handler_main, 0, 10000},
    {0x0013, 8, RG_KEY_CODES_handler_main, 0, 10000},
    {0x001e, 8, RG_POWER_OFF_handler_main, 0, 10000},
    {0x0020, 8, RG_READELEM_handler_main, 0, 10000},
    {0x0021, 8, RG_PWRIC_handler_main, 0, 10000},
    {0x0022, 8, RG_RESTART_handler_main, 0, 25000},
    {0x0029, 8, rg_rtcc_handler_dispatch, 0, 10000},
    {0x002f, 8, RG_STOREELEM_handler_main, 0, 10000},
    {0x0036, 8, RG_SUSPEND_handler_main, 0, 31000},
    {0x0037, 8, RG_DISP_handler_main, 0, 600000},
    {0x0039, 8, RG_VERSION_handler_main, 0, 10000},
    {0x003e, 8, RG_LEDS_handler_main, 0, 10000},
    {0x003f, 2, RG_FAST_KEY_handler_main, 0, 10000},
    {0x0042, 8, RG_BT_handler_main, 0, 60000},
    {0x0045, 8, RG_KEY_PRESS_handler_main, 0, 10000},
    {0x004a, 8, RG_FSAC_handler_main, 0, 100000},
    {0x0061, 2, RG_TST_CAMERA_handler_main, 0, 10000},
    {0x0063, 8, RG_RDWR_I2C_handler_main, 0, 10000},
    {0x006a, 8, RG_PKI_handler_main, 0, 10000},
    {0x006e, 8, RG_PANIC_handler_main, 0, 10000},
    {0x0071, 2, RG_TV_OUT_handler_main, 0, 10000},
    {0x0074, 8, RG_COMPARE_handler_main, 0, 10000},
    {0x0079, 2, RG_AUDIO_handler_main, 0, 10000},
    {0x0081, 2, RG_HDMI_handler_main, 0, 10000},
    {0x0083, 8, RG_MAG_handler_main, 0, 10000},
    {0x0085, 8, RG_BATT_handler_main, 0, 10000},
    {0x008a, 8, RG_VERIFY_handler_main, 0, 10000},
    {0x008c, 8, RG_ELEM_BACKUP_handler_main, 0, 15000},
    {0x0097, 8, RG_CTRL_ADB_handler_main, 0, 10000},
    {0x0098, 8, RG_BARO_handler_main, 0, 10000},
    {0x0099, 8, RG_GYRO_handler_main, 0, 15000},
    {0x009a, 8, RG_PWR_UP_CHK_handler_main, 0, 10000},
    {0x009d, 8, RG_PDB_handler_main, 0, 10000},
    {0x0c17, 8, RG_GPS_handler_main, 0, 10000},
    {0x0c19, 8, RG_TOUCH_SCREEN_handler_main, 0, 15000},
    {0x0c1b, 8, RG_TST_MSD_handler_main, 0, 10000},
    {0x0c1f, 8, RG_WLAN_handler_main, 0, 10000},
    {0x0c25, 8, RG_GPIO_handler_main, 0, 10000},
    {0x0c2e, 8, RG_VERIFY_EFUSE_handler_main, 0, 10000},
    {0x0c2f, 8, RG_BATCH_handler_main, 0, 10000},
    {0x0c38, 8, RG_DOCK_handler_main, 0, 10000},
    {0x0e03, 8, RG_ACCEL_handler_main, 0, 10000},
    {0x0fff, 8, RG_LINK_TEST_handler_main, 0, 10000},
    {0xdead, 8, RG_AUX_handler_main, 0, 60000},
}};

}  // namespace

// The span views static constant storage, so it and the record pointers that lookups return stay
// valid while detached command threads run; rg_set_opcode_table keeps the span without copying the
// records. Mode 8 skips the mode check, while a record with mode 2 runs only when the engine mode
// equals 2 exactly. Time-outs are divided by 1000 as integers: opcode 0x0022 with 25000 waits 25
// seconds, 10500 would wait 10, and anything under 1000 would not wait at all. Opcode 0x1234 has
// no record, so it gets the last one and its 60 seconds. A new record goes before that one, with
// kRgCommandCount raised to match.
std::span<const RgOpcodeEntry> rg_command_table() { return kTable; }
