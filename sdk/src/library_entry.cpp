// The library's start-up routine on Windows. Registration rows run as static
// initialisers while the library loads, as on every platform; the routine
// itself only keeps the instance handle and accepts every notification.
#if defined(_WIN32)
#include <windows.h>

namespace mp
{
HINSTANCE libraryInstance = nullptr;
} // namespace mp

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        mp::libraryInstance = instance;
    return TRUE;
}
#endif
