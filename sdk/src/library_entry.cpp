// The library's start-up routine on Windows. Registration rows run as static
// initialisers while the library loads, as on every platform; the routine
// itself only accepts every notification.
#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
#endif
