#include "Connectivity.h"

#include <windows.h>
#include <wininet.h>

// Windows: what the system's Internet settings report; any kind of connection (LAN, modem, proxy) counts.
namespace retrieval {

bool ConexaoInternet() {
    DWORD flags = 0;
    return InternetGetConnectedState(&flags, 0) != FALSE;
}

} // namespace retrieval
