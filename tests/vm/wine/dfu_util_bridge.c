/*
    dfu-util.exe for the Windows program under Wine in the VM tests: runs the guest's real
    /usr/bin/dfu-util with the same arguments and passes its output on as it comes.

    Wine starts a Linux program from a Windows one, but hands back no process handle, no exit
    code and no pipes. So the tool runs under bash with its output in files, which are copied
    to this program's stdout and stderr as they grow, and bash writes the exit code to a file
    at the end. Windows paths among the arguments and the working folder become Linux paths.
    The tool must not outlive this program (the updater ends a probe once it has seen the ID
    line): bash holds a loopback TCP connection to it and ends the tool when that closes,
    which it does however this program ends. With ZEM_BRIDGE_CPU set, the tool runs on that
    CPU only (taskset).
*/
#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* const tool = "/usr/bin/dfu-util";

typedef char* (CDECL* UnixNameFunction) (const WCHAR*);

static char* unixPath (const char* windowsPath)
{
    static UnixNameFunction toUnix;
    WCHAR wide[MAX_PATH];

    if (toUnix == NULL)
        toUnix = (UnixNameFunction) (void*) GetProcAddress (GetModuleHandleA ("kernel32.dll"), "wine_get_unix_file_name");

    if (toUnix == NULL || MultiByteToWideChar (CP_UTF8, 0, windowsPath, -1, wide, MAX_PATH) == 0)
        return NULL;

    return toUnix (wide);
}

static int isWindowsPath (const char* text)
{
    return ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))
           && text[1] == ':' && (text[2] == '\\' || text[2] == '/');
}

/* Appends text in single quotes for bash. */
static void appendQuoted (char* script, size_t size, const char* text)
{
    size_t n = strlen (script);

    if (n + 1 < size)
        script[n++] = '\'';

    for (; *text != '\0' && n + 5 < size; ++text)
    {
        if (*text == '\'')
        {
            memcpy (script + n, "'\\''", 4);
            n += 4;
        }
        else
        {
            script[n++] = *text;
        }
    }

    if (n + 1 < size)
        script[n++] = '\'';

    script[n] = '\0';
}

/* Copies what FILE has gained since OFFSET to OUT. */
static void pass (const char* file, long* offset, HANDLE out)
{
    char buffer[65536];
    FILE* f = fopen (file, "rb");
    size_t n;
    DWORD written;

    if (f == NULL)
        return;

    fseek (f, *offset, SEEK_SET);

    while ((n = fread (buffer, 1, sizeof (buffer), f)) > 0)
    {
        WriteFile (out, buffer, (DWORD) n, &written, NULL);
        *offset += (long) n;
    }

    fclose (f);
}

int main (int argc, char** argv)
{
    char folder[MAX_PATH], outFile[MAX_PATH + 16], errFile[MAX_PATH + 16], codeFile[MAX_PATH + 16];
    char scriptFile[MAX_PATH + 16], cwd[MAX_PATH], command[2 * MAX_PATH];
    static char script[65536];
    char* unixFolder;
    char* unixCwd;
    long outOffset = 0, errOffset = 0;
    struct sockaddr_in address;
    int addressSize = sizeof (address), i, code = 74;
    SOCKET listener, connection = INVALID_SOCKET;
    WSADATA wsa;
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    FILE* f;

    /* A folder of our own for the files that carry the output across. */
    GetTempPathA (sizeof (folder), folder);
    snprintf (folder + strlen (folder), sizeof (folder) - strlen (folder), "zem-bridge-%lu-%lu",
              GetCurrentProcessId(), GetTickCount());
    CreateDirectoryA (folder, NULL);
    snprintf (outFile, sizeof (outFile), "%s\\out", folder);
    snprintf (errFile, sizeof (errFile), "%s\\err", folder);
    snprintf (codeFile, sizeof (codeFile), "%s\\code", folder);
    snprintf (scriptFile, sizeof (scriptFile), "%s\\run.sh", folder);
    GetCurrentDirectoryA (sizeof (cwd), cwd);

    if ((unixFolder = unixPath (folder)) == NULL || (unixCwd = unixPath (cwd)) == NULL)
    {
        fprintf (stderr, "dfu-util bridge: not under Wine\n");
        return 74;
    }

    /* The connection whose end ends the tool. */
    WSAStartup (MAKEWORD (2, 2), &wsa);
    listener = socket (AF_INET, SOCK_STREAM, IPPROTO_TCP);
    memset (&address, 0, sizeof (address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    if (listener == INVALID_SOCKET || bind (listener, (struct sockaddr*) &address, sizeof (address)) != 0
        || listen (listener, 1) != 0 || getsockname (listener, (struct sockaddr*) &address, &addressSize) != 0)
    {
        fprintf (stderr, "dfu-util bridge: no loopback socket (%d)\n", WSAGetLastError());
        return 74;
    }

    snprintf (script, sizeof (script),
              "fail() { echo 74 > '%s/code.part' && mv '%s/code.part' '%s/code'; exit 1; }\n"
              "exec 3<>/dev/tcp/127.0.0.1/%u || fail\ncd ",
              unixFolder, unixFolder, unixFolder, ntohs (address.sin_port));
    appendQuoted (script, sizeof (script), unixCwd);
    strcat (script, " || fail\n");

    if (getenv ("ZEM_BRIDGE_CPU") != NULL)
    {
        strcat (script, "taskset -c ");
        appendQuoted (script, sizeof (script), getenv ("ZEM_BRIDGE_CPU"));
        strcat (script, " ");
    }

    appendQuoted (script, sizeof (script), tool);

    for (i = 1; i < argc; ++i)
    {
        char* converted = isWindowsPath (argv[i]) ? unixPath (argv[i]) : NULL;
        strcat (script, " ");
        appendQuoted (script, sizeof (script), converted != NULL ? converted : argv[i]);
    }

    snprintf (script + strlen (script), sizeof (script) - strlen (script),
              " > '%s/out' 2> '%s/err' 3>&- &\n"
              "tool=$!\n"
              "( cat <&3 > /dev/null; kill $tool 2> /dev/null ) &\n"
              "wait $tool\n"
              "echo $? > '%s/code.part' && mv '%s/code.part' '%s/code'\n",
              unixFolder, unixFolder, unixFolder, unixFolder, unixFolder);

    if ((f = fopen (scriptFile, "wb")) == NULL)
        return 74;

    fputs (script, f);
    fclose (f);

    snprintf (command, sizeof (command), "/bin/bash \"%s/run.sh\"", unixFolder);
    memset (&startup, 0, sizeof (startup));
    startup.cb = sizeof (startup);

    if (! CreateProcessA (NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
    {
        fprintf (stderr, "dfu-util bridge: cannot start bash (%lu)\n", GetLastError());
        return 74;
    }

    for (;;)
    {
        const int ended = GetFileAttributesA (codeFile) != INVALID_FILE_ATTRIBUTES;

        if (connection == INVALID_SOCKET)
        {
            fd_set ready;
            struct timeval now = { 0, 0 };
            FD_ZERO (&ready);
            FD_SET (listener, &ready);

            if (select (0, &ready, NULL, NULL, &now) == 1)
                connection = accept (listener, NULL, NULL);
        }

        pass (outFile, &outOffset, GetStdHandle (STD_OUTPUT_HANDLE));
        pass (errFile, &errOffset, GetStdHandle (STD_ERROR_HANDLE));

        if (ended)
            break;

        Sleep (20);
    }

    if ((f = fopen (codeFile, "rb")) != NULL)
    {
        if (fscanf (f, "%d", &code) != 1)
            code = 74;

        fclose (f);
    }

    closesocket (connection);
    closesocket (listener);
    DeleteFileA (outFile);
    DeleteFileA (errFile);
    DeleteFileA (codeFile);
    DeleteFileA (scriptFile);
    RemoveDirectoryA (folder);
    return code;
}
