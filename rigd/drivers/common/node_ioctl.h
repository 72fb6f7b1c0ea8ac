// One ioctl on a phone device node that is opened for just that call.
#pragma once

// Opens `node` (a phone path, mapped to the device root) read-write, issues
// `command` with `arg` through the platform's DeviceIo and closes it again.
// Returns the ioctl's result. When the node does not open, returns -1 and
// sets *open_errno (if given) to the open's errno; otherwise *open_errno is 0.
int rg_cmn_drv_node_ioctl(const char* node, unsigned long command, void* arg, int* open_errno = nullptr);
