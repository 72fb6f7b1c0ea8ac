// The persistent-data partition (PDS): the ext2 partition holding each
// unit's calibration and identity files, mounted at /pds.
//
// Mounting read-write checks the partition's folders; unmounting after a
// read-write mount first gives its files the owners and modes below. The
// update marker asks the platform, outside the daemon, to save the
// partition; every writer of a PDS file sets it after the change.
//
// Operations follow the driver convention: they return an error and write
// status 0 (success) or 1 (failure). None of them leaves a pending text;
// their failures go to the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Phone paths.
inline constexpr const char* kPdsDevice = "/dev/block/platform/sdhci-tegra.3/by-name/pdsb";
inline constexpr const char* kPdsMountPoint = "/pds";
inline constexpr const char* kPdsUpdateMarker = "/pds/misc/update";
inline constexpr const char* kPdsE2fsck = "/system/bin/e2fsck";

// The marker's whole content.
inline constexpr char kPdsUpdateMarkerText[] = "update required\n";
inline constexpr size_t kPdsUpdateMarkerSize = sizeof kPdsUpdateMarkerText - 1;

// MS_NOSUID | MS_NODEV | MS_SYNCHRONOUS | MS_NOATIME.
inline constexpr unsigned long kPdsRwMountFlags = 0x416;

inline constexpr uint32_t kPdsDirMode = 0771;
inline constexpr uint32_t kPdsFileMode = 0440;

// One row of the ownership tables: the same id for user and group.
struct RgPdsOwnership {
  const char* path;
  uint32_t owner;
};

// Folders, in the order they are checked after a read-write mount.
inline constexpr RgPdsOwnership kPdsDirectories[] = {
    {"/pds/bt", 1002},       {"/pds/wifi", 1010}, {"/pds/security", 1000},
    {"/pds/misc", 1000},     {"/pds/gps", 1001},  {"/pds/camera", 1006},
};

// Files, in the order they are fixed before unmounting a read-write mount.
inline constexpr RgPdsOwnership kPdsFiles[] = {
    {"/pds/bt/bt_bdaddr", 1002},      {"/pds/wifi/wlan_mac.bin", 1010},
    {"/pds/camera/ov5650.isp", 1006}, {"/pds/gps/tcxo.bin", 1001},
    {"/pds/misc/update", 1000},       {"/pds/misc/elem_file", 1000},
};

int RG_CMN_DRV_PDB_mount(uint32_t* status);
int RG_CMN_DRV_PDB_unmount(uint32_t* status);
int RG_CMN_DRV_PDB_mount_ro(uint32_t* status);
// Writes the update marker.
int RG_CMN_DRV_PDB_force_save(uint32_t* status);
// Removes it, which forces a restore from the saved copy.
int RG_CMN_DRV_PDB_force_restore(uint32_t* status);
// Unmount, file-system check, read-write mount, marker, unmount.
int RG_CMN_DRV_PDB_clean(uint32_t* status);
// The module's getter is RG_CMN_DRV_PDB_get_error_string (error_text.h).

// The steps, each 0 or negative.
int rg_cmn_drv_pdb_do_mount_rw();
int rg_cmn_drv_pdb_do_mount_ro();
int rg_cmn_drv_pdb_do_unmount();
int rg_cmn_drv_pdb_check_directories();
int rg_cmn_drv_pdb_set_file_permissions();

// The marker procedure every PDS writer follows; `op` names the writer in
// its log lines and `file_word` the marker in the creation failure line
// (the key-pair check writes "Pds Update File"). 0 when the marker is on
// disk, else -1, and `failure` (when given) receives the logged text
// without its "RIGD ERROR:" prefix.
int rg_cmn_drv_pdb_set_update_marker(const char* op, std::string* failure = nullptr,
                                     const char* file_word = "PdsUpdateFile");
