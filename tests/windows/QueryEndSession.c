/* Asks the program's window what Windows asks every top-level window before a log-off or a
   shut-down (WM_QUERYENDSESSION), and prints its answer for test_wine.py:

     zem-query-end-session.exe TITLE [logoff]

   "answer 1" (the session may end), "answer 0" (refused), "no answer" (none within 20 s), or
   "no window" (no visible top-level window has that title). The window is found by its title,
   exactly. Exit code 0 once an answer came. */

#include <windows.h>
#include <stdio.h>
#include <string.h>

static WCHAR title[256];
static HWND found;
static int count;

static BOOL CALLBACK look (HWND window, LPARAM unused)
{
    WCHAR text[256];
    (void) unused;

    if (IsWindowVisible (window) && GetWindowTextW (window, text, 256) > 0 && wcscmp (text, title) == 0)
    {
        found = window;
        ++count;
    }

    return TRUE;
}

int main (int argc, char** argv)
{
    DWORD_PTR answer = 0;
    DWORD started;
    LPARAM kind;

    if (argc < 2 || MultiByteToWideChar (CP_UTF8, 0, argv[1], -1, title, 256) == 0)
    {
        printf ("usage: zem-query-end-session TITLE [logoff]\n");
        return 2;
    }

    kind = (argc > 2 && strcmp (argv[2], "logoff") == 0) ? (LPARAM) ENDSESSION_LOGOFF : 0;
    EnumWindows (look, 0);

    if (found == NULL)
    {
        printf ("no window\n");
        return 1;
    }

    started = GetTickCount();

    if (! SendMessageTimeoutW (found, WM_QUERYENDSESSION, 0, kind, SMTO_NORMAL, 20000, &answer))
    {
        printf ("no answer (error %lu after %lu ms)\n", GetLastError(), GetTickCount() - started);
        return 1;
    }

    printf ("answer %d after %lu ms (%d window(s) of that title)\n", answer != 0 ? 1 : 0,
            GetTickCount() - started, count);
    return 0;
}
