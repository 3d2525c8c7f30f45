// The library's start-up routine on Windows: it accepts every notification.
// The library has no other start-up work.
#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
#endif
