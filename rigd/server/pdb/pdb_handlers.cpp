/*
 * Runs one of six driver operations on the partition, chosen by the first byte of the request. The
 * byte indexes kActions, so the order of the table is the wire protocol and a new action goes at
 * the end. The handler answers only a code and, on failure, a text.
 */
#include "server/pdb/pdb_handlers.h"

#include <cstdint>

#include "common/rg_log.h"
#include "drivers/common/error_text.h"
#include "drivers/pds/pds.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

struct PdbAction {
  int (*operation)(uint32_t* status);
  const char* failure;  // followed by the driver's error and status
};

// Indexed by the request's action byte.
constexpr PdbAction kActions[] = {
    {RG_CMN_DRV_PDB_mount, "Failed to mount"},
    {RG_CMN_DRV_PDB_unmount, "Failed to unmount"},
    {RG_CMN_DRV_PDB_mount_ro, "Failed to mount"},
    {RG_CMN_DRV_PDB_force_save, "Failed to force PDB save to PDS"},
    {RG_CMN_DRV_PDB_force_restore, "Failed to force PDB restore"},
    {RG_CMN_DRV_PDB_clean, "Failed to e2fsck pdb"},
};
constexpr uint8_t kActionCount = sizeof kActions / sizeof kActions[0];

}  // namespace

void rg_pdb_command(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 1, b)) return;
  uint8_t action = rg_req_get_u8(req);
  rg_log_debug("PDB action param = %d", action);
  // The action is unsigned, so this one test keeps the index inside the table.
  if (action >= kActionCount) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid parameter in RIGD req : %d ", action);
    return;
  }
  const PdbAction& a = kActions[action];
  uint32_t status = 0;
  int err = a.operation(&status);
  // An operation can return 0 and still fail through its status, as mounting with no partition
  // does with status 1.
  if (err != 0 || status != 0) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_PDB_get_error_string, "%s; driver err = %d, status = %d",
                         a.failure, err, static_cast<int>(status));
    return;
  }
  rg_rsp_set_code(b, kRgCodeSuccess);
}

extern "C" void RG_PDB_handler_main(RgRequest* req) { rg_rsp_run(req, rg_pdb_command); }
