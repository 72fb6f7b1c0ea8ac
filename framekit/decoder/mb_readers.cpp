// The entropy readers by entropy_coding_mode_flag. The CABAC slot stays
// empty until its reader exists; such slices are then not decoded.
#include "decoder/decoder.h"

extern "C" const lumo_mb_reader lumo_mb_readers[2] = {
    {lumo_cavlc_slice_start, lumo_read_mb},
    {nullptr, nullptr},
};
