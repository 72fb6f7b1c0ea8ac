// The command handlers the table names. A handler module defines its
// function with this exact signature (including this header, so a wrong
// one fails to compile) and joins the program through
// rigd_add_handler_library() in CMake. Until a module defines it, a
// handler is missing and its command answers as an unknown opcode. The
// usual body is rg_rsp_run(req, command) (server/rg_response.h).
#pragma once

struct RgRequest;

extern "C" {
void RG_ALS_handler_main(RgRequest* req);
void RG_FLASH_handler_main(RgRequest* req);
void RG_INVM_handler_main(RgRequest* req);
void RG_KEY_CODES_handler_main(RgRequest* req);
void RG_POWER_OFF_handler_main(RgRequest* req);
void RG_READELEM_handler_main(RgRequest* req);
void RG_PWRIC_handler_main(RgRequest* req);
void RG_RESTART_handler_main(RgRequest* req);
void rg_rtcc_handler_dispatch(RgRequest* req);
void RG_STOREELEM_handler_main(RgRequest* req);
void RG_SUSPEND_handler_main(RgRequest* req);
void RG_DISP_handler_main(RgRequest* req);
void RG_VERSION_handler_main(RgRequest* req);
void RG_LEDS_handler_main(RgRequest* req);
void RG_FAST_KEY_handler_main(RgRequest* req);
void RG_BT_handler_main(RgRequest* req);
void RG_KEY_PRESS_handler_main(RgRequest* req);
void RG_FSAC_handler_main(RgRequest* req);
void RG_TST_CAMERA_handler_main(RgRequest* req);
void RG_RDWR_I2C_handler_main(RgRequest* req);
void RG_PKI_handler_main(RgRequest* req);
void RG_PANIC_handler_main(RgRequest* req);
void RG_TV_OUT_handler_main(RgRequest* req);
void RG_COMPARE_handler_main(RgRequest* req);
void RG_AUDIO_handler_main(RgRequest* req);
void RG_HDMI_handler_main(RgRequest* req);
void RG_MAG_handler_main(RgRequest* req);
void RG_BATT_handler_main(RgRequest* req);
void RG_VERIFY_handler_main(RgRequest* req);
void RG_ELEM_BACKUP_handler_main(RgRequest* req);
void RG_CTRL_ADB_handler_main(RgRequest* req);
void RG_BARO_handler_main(RgRequest* req);
void RG_GYRO_handler_main(RgRequest* req);
void RG_PWR_UP_CHK_handler_main(RgRequest* req);
void RG_PDB_handler_main(RgRequest* req);
void RG_GPS_handler_main(RgRequest* req);
void RG_TOUCH_SCREEN_handler_main(RgRequest* req);
void RG_TST_MSD_handler_main(RgRequest* req);
void RG_WLAN_handler_main(RgRequest* req);
void RG_GPIO_handler_main(RgRequest* req);
void RG_VERIFY_EFUSE_handler_main(RgRequest* req);
void RG_BATCH_handler_main(RgRequest* req);
void RG_DOCK_handler_main(RgRequest* req);
void RG_ACCEL_handler_main(RgRequest* req);
void RG_LINK_TEST_handler_main(RgRequest* req);
// Built here: the relay of every opcode outside the table.
void RG_AUX_handler_main(RgRequest* req);
}
