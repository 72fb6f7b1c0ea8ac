// Transfers to devices on the board's I2C buses through the i2c-dev nodes
// (/dev/i2c-N). Each call opens the bus, binds the address, does one
// transfer and closes the bus again.
//
// Callers name a bus by its index (0, 2, 3, 4; 1 and anything above 4 are
// rejected), which a fixed table turns into the adapter number. Operations
// return err 0 and write a status: 0 ok, 1 the transfer failed, 2 invalid
// bus index. The module keeps no pending text; it only logs.
#pragma once

#include <cstdint>

inline constexpr unsigned long kI2cSlaveForce = 0x0706;
inline constexpr unsigned long kI2cRdwr = 0x0707;
inline constexpr uint16_t kI2cMsgRead = 0x0001;

inline constexpr uint32_t kI2cTransferFailed = 1;
inline constexpr uint32_t kI2cInvalidBus = 2;

// The adapter number of a bus index, or -1 when the index is rejected.
int rg_cmn_drv_i2c_adapter(int bus);
// Descriptor of the bus node bound to the address, or -1. A rejected bus
// index sets status 2; otherwise the status is left alone.
int rg_cmn_drv_i2c_open(int bus, int address, uint32_t* status);

int RG_CMN_DRV_I2C_write(int bus, int address, int length, const uint8_t* data, uint32_t* status);
int RG_CMN_DRV_I2C_read(int bus, int address, int length, uint8_t* buffer, uint32_t* status);
// One combined transaction: the write part, then the read part.
int RG_CMN_DRV_I2C_write_read(int bus, int address, uint16_t write_length, const uint8_t* write_data,
                              uint16_t read_length, uint8_t* read_buffer, uint32_t* status);
