// Windows looks for a DLL in the program's folder before System32 (all but its KnownDLLs).
// The program ships no DLL of its own, so from its first moment it takes DLLs from System32
// only: a DLL planted beside the .exe is never loaded. This constructor runs before all
// others, and the imports that are not KnownDLLs are delay-loaded (ZemWindows.cmake), so no
// DLL of the program's folder is looked at before this call.
#include <windows.h>

__attribute__ ((constructor (101))) static void zemLoadDllsFromSystem32 (void)
{
    SetDefaultDllDirectories (LOAD_LIBRARY_SEARCH_SYSTEM32);
}
