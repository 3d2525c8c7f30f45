// The library's start-up routine on Windows: it keeps the instance handle and
// accepts every notification. The library has no other start-up work.
#if defined(_WIN32)
#include <windows.h>

namespace se
{
HINSTANCE libraryInstance = nullptr;
} // namespace se

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        se::libraryInstance = instance;
    return TRUE;
}
#endif
