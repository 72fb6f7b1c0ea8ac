// The entropy readers by entropy_coding_mode_flag.
#include "decoder/decoder.h"

extern "C" const lumo_mb_reader lumo_mb_readers[2] = {
    {nullptr, lumo_read_mb},
    {lumo_cabac_slice_start, lumo_read_mb_cabac},
};
