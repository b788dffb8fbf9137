/* A DLL that leaves a mark when it is loaded. The Wine tests plant copies of it beside the
   programs under the names of the DLLs they use: a program that takes its DLLs from System32
   only never loads one. The mark is a file beside the DLL: its name with ".loaded" added. */
#include <windows.h>

BOOL WINAPI DllMain (HINSTANCE self, DWORD reason, LPVOID reserved)
{
    (void) reserved;

    if (reason == DLL_PROCESS_ATTACH)
    {
        WCHAR path[MAX_PATH + 8];
        DWORD length = GetModuleFileNameW (self, path, MAX_PATH);

        if (length > 0 && length < MAX_PATH)
        {
            HANDLE mark;
            lstrcatW (path, L".loaded");
            mark = CreateFileW (path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);

            if (mark != INVALID_HANDLE_VALUE)
                CloseHandle (mark);
        }
    }

    return TRUE;
}
