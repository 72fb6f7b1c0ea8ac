// The phone's network utility calls the WLAN driver makes to bring the
// chip's interface up.
#pragma once

extern "C" {
// Opens the library's control socket; 0 on success.
int ifc_init();
// Sets IFF_UP on the named interface; 0 on success.
int ifc_up(const char* name);
void ifc_close();
}
