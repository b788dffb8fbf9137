// Reads a window's UI Automation tree from outside the program, as a screen reader does, and
// prints it for test_wine_uia.py:
//
//   zem-uia-tree.exe [--seconds N] TITLE
//
// The window is the visible top-level window with exactly that title. One tab-separated line
// per element, depth first, after a line naming the window:
//
//   window    HWND  TITLE  WINDOWS-OF-THAT-TITLE
//   element   DEPTH  CONTROL-TYPE  NAME  VALUE  RANGE-VALUE  PATTERNS  ENABLED  FOCUSED
//   failed    CALL  HRESULT
//   end       ELEMENTS
//   slowest   CALL  MILLISECONDS    (of the calls answered, timed from outside the reading)
//   answered  MILLISECONDS          (the reading to its end, or to the call left unanswered)
//
// The tree is read through UIAutomationCore.dll's node functions (UiaNodeFromHandle,
// UiaGetPropertyValue, UiaNavigate), walking the raw view; whether CUIAutomation, the COM object
// built on them, is there is one "failed" line more or less. A field this reader could not get
// is "?" (its call is on a "failed" line); one the element does not have (a value without the
// Value pattern) is "-". PATTERNS lists those the element has, comma-separated, "?" before one
// whose presence could not be told; Toggle comes with its state ("Toggle=off"). Names and
// values keep their line ends escaped as \n (and \t, \\).
//
// Every failed call is said once, never fatal. A call that ends the reader (Wine's exports without
// code do) is named, and the tree read again without it; a call with no answer within N seconds
// (20 unless given) stops the reading there, named. Exit code 0 once the window was read as far
// as it goes, 1 for no window, 2 for a usage error, 3 when the reader could not start, 5 when a
// call did not return.

#include "UiaClient.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using namespace ZemUia;

struct Variant
{
    VARIANT v;
    Variant() { VariantInit (&v); }
    ~Variant() { VariantClear (&v); }
    Variant (const Variant&) = delete;
    Variant& operator= (const Variant&) = delete;
};

std::string utf8 (const wchar_t* text, int length)
{
    if (text == nullptr || length <= 0)
        return {};

    const auto size = WideCharToMultiByte (CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out ((size_t) size, '\0');
    WideCharToMultiByte (CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

// A field's text with what would break the line escaped.
std::string field (const std::string& text)
{
    std::string out;

    for (auto c : text)
    {
        switch (c)
        {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:   out += c; break;
        }
    }

    return out;
}

std::string hex (HRESULT hr)
{
    char text[16];
    std::snprintf (text, sizeof (text), "0x%08lx", (unsigned long) hr);
    return text;
}

// Said before each call into UI Automation, so that a call that never returns is known by name
// (main() keeps only the last of these lines, and only if the reading had to be stopped).
void asking (const std::string& call)
{
    std::printf ("asking\t%s\n", call.c_str());
    std::fflush (stdout);
}

const char* controlTypeName (int id)
{
    static const char* const names[] = {
        "Button", "Calendar", "CheckBox", "ComboBox", "Edit", "Hyperlink", "Image", "ListItem", "List",
        "Menu", "MenuBar", "MenuItem", "ProgressBar", "RadioButton", "ScrollBar", "Slider", "Spinner",
        "StatusBar", "Tab", "TabItem", "Text", "ToolBar", "ToolTip", "Tree", "TreeItem", "Custom", "Group",
        "Thumb", "DataGrid", "DataItem", "Document", "SplitButton", "Window", "Pane", "Header",
        "HeaderItem", "Table", "TitleBar", "Separator", "SemanticZoom", "AppBar"
    };
    const auto index = id - 50000;
    return index >= 0 && index < (int) (sizeof (names) / sizeof (names[0])) ? names[index] : nullptr;
}

// Each failed call, said once (by its name and result) when it first fails, so that a reading
// stopped later keeps it.
class Failures
{
public:
    // True when hr is a success.
    bool check (HRESULT hr, const std::string& call)
    {
        if (SUCCEEDED (hr))
            return true;

        for (auto& f : seen)
            if (f.first == call && f.second == hr)
                return false;

        seen.emplace_back (call, hr);
        std::printf ("failed\t%s\t%s\n", call.c_str(), hex (hr).c_str());
        std::fflush (stdout);
        return false;
    }

private:
    std::vector<std::pair<std::string, HRESULT>> seen;
};

struct PatternInfo
{
    PatternId pattern;
    PropertyId available;
    const char* name;
};

const PatternInfo patterns[] = {
    { Pattern::invoke, 30031, "Invoke" },
    { Pattern::toggle, 30041, "Toggle" },
    { Pattern::value, 30043, "Value" },
    { Pattern::rangeValue, 30033, "RangeValue" },
    { Pattern::expandCollapse, 30028, "ExpandCollapse" },
    { Pattern::selection, 30037, "Selection" },
    { Pattern::selectionItem, 30036, "SelectionItem" },
    { Pattern::text, 30040, "Text" },
    { Pattern::window, 30044, "Window" },
    { Pattern::legacyIAccessible, 30090, "LegacyIAccessible" },
};

enum class Has { yes, no, unknown };

// UIAutomationCore.dll's functions, each looked up by name; a missing one is counted as such.
struct Api
{
    UiaNodeFromHandleFn nodeFromHandle = nullptr;
    UiaNodeReleaseFn nodeRelease = nullptr;
    UiaGetPropertyValueFn getPropertyValue = nullptr;
    UiaNavigateFn navigate = nullptr;
    UiaHUiaNodeFromVariantFn nodeFromVariant = nullptr;
    UiaGetPatternProviderFn getPatternProvider = nullptr;
    UiaPatternReleaseFn patternRelease = nullptr;
    IUnknown* notSupported = nullptr;

    bool load (Failures& failed, const std::vector<std::string>& without)
    {
        auto* dll = LoadLibraryExW (L"UIAutomationCore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);

        if (! failed.check (dll != nullptr ? S_OK : HRESULT_FROM_WIN32 (GetLastError()), "LoadLibrary(UIAutomationCore.dll)"))
            return false;

        find (dll, "UiaNodeFromHandle", nodeFromHandle, failed, without);
        find (dll, "UiaNodeRelease", nodeRelease, failed, without);
        find (dll, "UiaGetPropertyValue", getPropertyValue, failed, without);
        find (dll, "UiaNavigate", navigate, failed, without);
        find (dll, "UiaHUiaNodeFromVariant", nodeFromVariant, failed, without);
        find (dll, "UiaGetPatternProvider", getPatternProvider, failed, without);
        find (dll, "UiaPatternRelease", patternRelease, failed, without);

        UiaGetReservedNotSupportedValueFn getNotSupported = nullptr;

        if (find (dll, "UiaGetReservedNotSupportedValue", getNotSupported, failed, without))
            failed.check (getNotSupported (&notSupported), "UiaGetReservedNotSupportedValue");

        return nodeFromHandle != nullptr && nodeRelease != nullptr && getPropertyValue != nullptr;
    }

    // A function an earlier reading ended in is left out, named as not implemented.
    template <typename Function>
    static bool find (HMODULE dll, const char* name, Function& function, Failures& failed,
                      const std::vector<std::string>& without)
    {
        if (std::find (without.begin(), without.end(), name) != without.end())
        {
            function = nullptr;
            return failed.check (E_NOTIMPL, std::string (name) + " (ends the program: not implemented)");
        }

        function = reinterpret_cast<Function> (reinterpret_cast<void*> (GetProcAddress (dll, name)));
        return failed.check (function != nullptr ? S_OK : HRESULT_FROM_WIN32 (GetLastError()),
                             std::string ("GetProcAddress(") + name + ")");
    }
};

// A node released at the end of its scope.
struct Node
{
    const Api& api;
    HUIANODE handle = nullptr;

    explicit Node (const Api& a) : api (a) {}
    Node (const Node&) = delete;
    Node& operator= (const Node&) = delete;
    ~Node() { if (handle != nullptr) api.nodeRelease (handle); }
};

class TreeReader
{
public:
    TreeReader (const Api& functions, Failures& failures) : api (functions), failed (failures) {}

    // Prints the node and everything under it; returns the number of elements printed.
    int walk (HUIANODE root)
    {
        walk (root, 0);
        return printed;
    }

private:
    static constexpr int maxDepth = 32, maxElements = 2000;

    const Api& api;
    Failures& failed;
    int printed = 0;

    void walk (HUIANODE node, int depth)
    {
        if (! print (node, depth) || depth >= maxDepth || api.navigate == nullptr || api.nodeFromVariant == nullptr)
            return;

        Node child (api);

        if (! neighbour (node, NavigateDirection_FirstChild, child))
            return;

        while (child.handle != nullptr && printed < maxElements)
        {
            walk (child.handle, depth + 1);
            Node next (api);

            if (! neighbour (child.handle, NavigateDirection_NextSibling, next))
                return;

            std::swap (child.handle, next.handle);
        }
    }

    // The node's neighbour in the raw view (every element), or none; false when it could not be
    // asked.
    bool neighbour (HUIANODE node, NavigateDirection direction, Node& found)
    {
        UiaCondition everything { ConditionType_True };
        UiaCacheRequest request { &everything, TreeScope_Element, nullptr, 0, nullptr, 0, AutomationElementMode_Full };
        SAFEARRAY* data = nullptr;
        BSTR structure = nullptr;
        const auto call = direction == NavigateDirection_FirstChild ? "UiaNavigate(FirstChild)" : "UiaNavigate(NextSibling)";

        asking (call);

        if (! failed.check (api.navigate (node, direction, &everything, &request, &data, &structure), call))
            return false;

        bool ok = true;

        if (data != nullptr)
        {
            // One row per element found, its node first.
            LONG indices[2] = { 0, 0 };
            Variant element;
            ok = failed.check (SafeArrayGetElement (data, indices, &element.v), std::string (call) + " data");
            asking ("UiaHUiaNodeFromVariant");
            ok = ok && failed.check (api.nodeFromVariant (&element.v, &found.handle), "UiaHUiaNodeFromVariant");
            SafeArrayDestroy (data);
        }

        SysFreeString (structure);
        return ok;
    }

    // The property's value, or false with the failure counted.
    bool property (HUIANODE node, PropertyId id, const std::string& name, Variant& value)
    {
        const auto call = "UiaGetPropertyValue(" + name + ")";
        asking (call);
        return failed.check (api.getPropertyValue (node, id, &value.v), call);
    }

    // A property the element does not have comes back as UI Automation's "not supported" object.
    bool notSupported (const Variant& value) const
    {
        return value.v.vt == VT_EMPTY || (value.v.vt == VT_UNKNOWN && value.v.punkVal == api.notSupported);
    }

    std::string other (const Variant& value) const
    {
        return notSupported (value) ? "-" : "?vt" + std::to_string (value.v.vt);
    }

    std::string text (HUIANODE node, PropertyId id, const char* name)
    {
        Variant value;

        if (! property (node, id, name, value))
            return "?";

        if (value.v.vt == VT_BSTR)
            return field (utf8 (value.v.bstrVal, (int) SysStringLen (value.v.bstrVal)));

        return other (value);
    }

    std::string flag (HUIANODE node, PropertyId id, const char* name)
    {
        Variant value;

        if (! property (node, id, name, value))
            return "?";

        if (value.v.vt == VT_BOOL)
            return value.v.boolVal != VARIANT_FALSE ? "yes" : "no";

        return other (value);
    }

    std::string controlType (HUIANODE node)
    {
        Variant value;

        if (! property (node, Property::controlType, "ControlType", value))
            return "?";

        if (value.v.vt != VT_I4)
            return other (value);

        if (auto* name = controlTypeName (value.v.lVal))
            return name;

        return std::to_string (value.v.lVal);
    }

    std::string rangeValue (HUIANODE node)
    {
        Variant value;

        if (! property (node, Property::rangeValueValue, "RangeValueValue", value))
            return "?";

        if (value.v.vt != VT_R8)
            return other (value);

        char number[32];
        std::snprintf (number, sizeof (number), "%g", value.v.dblVal);
        return number;
    }

    std::string toggleState (HUIANODE node)
    {
        Variant value;

        if (! property (node, Property::toggleState, "ToggleToggleState", value))
            return "?";

        if (value.v.vt != VT_I4)
            return other (value);

        static const char* const states[] = { "off", "on", "indeterminate" };
        return value.v.lVal >= 0 && value.v.lVal <= 2 ? states[value.v.lVal] : std::to_string (value.v.lVal);
    }

    // Whether the element has the pattern: the property that says so, else the pattern itself.
    Has has (HUIANODE node, const PatternInfo& info)
    {
        Variant available;

        if (property (node, info.available, std::string ("Is") + info.name + "PatternAvailable", available)
            && available.v.vt == VT_BOOL)
            return available.v.boolVal != VARIANT_FALSE ? Has::yes : Has::no;

        if (api.getPatternProvider == nullptr)
            return Has::unknown;

        HUIAPATTERNOBJECT pattern = nullptr;
        const auto call = std::string ("UiaGetPatternProvider(") + info.name + ")";
        asking (call);

        if (! failed.check (api.getPatternProvider (node, info.pattern, &pattern), call))
            return Has::unknown;

        if (pattern == nullptr)
            return Has::no;

        if (api.patternRelease != nullptr)
            api.patternRelease (pattern);

        return Has::yes;
    }

    bool print (HUIANODE node, int depth)
    {
        if (printed >= maxElements)
            return false;

        ++printed;
        std::string list;
        Has value = Has::no, range = Has::no;

        for (auto& info : patterns)
        {
            const auto answer = has (node, info);

            if (answer == Has::no)
                continue;

            if (info.pattern == Pattern::value)
                value = answer;
            else if (info.pattern == Pattern::rangeValue)
                range = answer;

            if (! list.empty())
                list += ",";

            list += (answer == Has::unknown ? "?" : "") + std::string (info.name);

            if (info.pattern == Pattern::toggle && answer == Has::yes)
                list += "=" + toggleState (node);
        }

        // A value only where the element has its pattern; where that could not be told, whatever
        // the property gives.
        const auto valueText = value == Has::no ? std::string ("-") : text (node, Property::valueValue, "ValueValue");
        const auto rangeText = range == Has::no ? std::string ("-") : rangeValue (node);
        const auto type = controlType (node);
        const auto name = text (node, Property::name, "Name");
        const auto enabled = flag (node, Property::isEnabled, "IsEnabled");
        const auto focused = flag (node, Property::hasKeyboardFocus, "HasKeyboardFocus");

        std::printf ("element\t%d\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", depth, type.c_str(), name.c_str(), valueText.c_str(),
                     rangeText.c_str(), list.empty() ? "-" : list.c_str(), enabled.c_str(), focused.c_str());
        std::fflush (stdout);
        return true;
    }
};

struct Search
{
    std::wstring title;
    HWND found = nullptr;
    int count = 0;
};

BOOL CALLBACK look (HWND window, LPARAM context)
{
    auto& search = *reinterpret_cast<Search*> (context);
    wchar_t text[512];

    if (IsWindowVisible (window) && GetWindowTextW (window, text, 512) > 0 && search.title == text)
    {
        if (search.found == nullptr)
            search.found = window;

        ++search.count;
    }

    return TRUE;
}

// A crash inside a UI Automation call is reported as such, with what was printed before it; Wine
// names the function it has no code for (its exception 0x80000100 carries the DLL's and the
// function's names).
LONG WINAPI reportCrash (EXCEPTION_POINTERS* info)
{
    const auto& record = *info->ExceptionRecord;
    const auto code = (unsigned long) record.ExceptionCode;

    if (code == 0x80000100 && record.NumberParameters >= 2 && record.ExceptionInformation[1] > 0xffff)
        std::printf ("failed\tcrash in %s.%s (not implemented)\t0x%08lx\n",
                     reinterpret_cast<const char*> (record.ExceptionInformation[0]),
                     reinterpret_cast<const char*> (record.ExceptionInformation[1]), code);
    else
        std::printf ("failed\tcrash\t0x%08lx\n", code);

    std::fflush (stdout);
    ExitProcess (4);
}

// One reading of the tree, in this process: the reader's own run, started by main() below.
int readTree (const std::wstring& title, const std::vector<std::string>& without)
{
    SetUnhandledExceptionFilter (reportCrash);

    Search search;
    search.title = title;
    EnumWindows (look, reinterpret_cast<LPARAM> (&search));
    const auto titleText = field (utf8 (title.c_str(), (int) title.size()));

    if (search.found == nullptr)
    {
        std::printf ("no window\t%s\n", titleText.c_str());
        return 1;
    }

    std::printf ("window\t0x%llx\t%s\t%d\n", (unsigned long long) (UINT_PTR) search.found, titleText.c_str(), search.count);
    std::fflush (stdout);

    Failures failed;

    // A client in a multi-threaded apartment, as Microsoft advises for UI Automation clients: no
    // message loop of its own to keep running.
    failed.check (CoInitializeEx (nullptr, COINIT_MULTITHREADED), "CoInitializeEx");

    // The COM object a screen reader starts with, only asked for; the tree is read through the
    // functions it is built on, which answer the same on Windows.
    IUnknown* automation = nullptr;

    if (failed.check (CoCreateInstance (clsidCUIAutomation, nullptr, CLSCTX_INPROC_SERVER, iidIUIAutomation,
                                        reinterpret_cast<void**> (&automation)), "CoCreateInstance(CUIAutomation)"))
        automation->Release();

    Api api;
    int elements = 0;

    if (api.load (failed, without))
    {
        Node root (api);

        asking ("UiaNodeFromHandle");

        if (failed.check (api.nodeFromHandle (search.found, &root.handle), "UiaNodeFromHandle") && root.handle != nullptr)
            elements = TreeReader (api, failed).walk (root.handle);
    }

    std::printf ("end\t%d\n", elements);
    std::fflush (stdout);
    return 0;
}

// An argument as the C runtime of the child reads it back.
std::wstring quoted (const std::wstring& argument)
{
    std::wstring out = L"\"";
    size_t backslashes = 0;

    for (auto c : argument)
    {
        if (c == L'\\')
        {
            ++backslashes;
            continue;
        }

        out.append (c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }

    out.append (backslashes * 2, L'\\');
    return out + L"\"";
}

struct Reading
{
    std::string output;
    DWORD exitCode = 1;
    bool stopped = false;
    std::string slowestCall;    // the answered call that took longest, as seen from here
    ULONGLONG slowestMs = 0;
    ULONGLONG started = GetTickCount64();
    ULONGLONG answeredMs = 0;   // from the start to the last call asked: the reading but a call left
    std::atomic<ULONGLONG> lastAsked { GetTickCount64() };  // when the call under way was asked
};

// Each "asking" line's arrival: the time since the one before is the earlier call's.
class CallTimes
{
public:
    void seen (const std::string& output, size_t from, Reading& reading)
    {
        for (auto at = output.find ("asking\t", from); at != std::string::npos; at = output.find ("asking\t", at + 1))
        {
            if (at != 0 && output[at - 1] != '\n')
                continue;

            const auto end = output.find ('\n', at);

            if (end == std::string::npos)
                break;

            const auto now = GetTickCount64();

            if (! call.empty() && now - since >= reading.slowestMs)
            {
                reading.slowestMs = now - since;
                reading.slowestCall = call;
            }

            call = output.substr (at + 7, end - at - 7);
            since = now;
            reading.answeredMs = now - reading.started;
            reading.lastAsked = now;
        }
    }

private:
    std::string call;
    ULONGLONG since = 0;
};

// A reading of the tree in a copy of this program, its output collected; false if it could not
// be started.
bool readInChild (const std::wstring& title, const std::string& without, DWORD bound, Reading& reading)
{
    wchar_t self[MAX_PATH];

    if (GetModuleFileNameW (nullptr, self, MAX_PATH) == 0)
        return false;

    SECURITY_ATTRIBUTES inherit { sizeof (inherit), nullptr, TRUE };
    HANDLE readEnd = nullptr, writeEnd = nullptr;

    if (! CreatePipe (&readEnd, &writeEnd, &inherit, 0))
        return false;

    SetHandleInformation (readEnd, HANDLE_FLAG_INHERIT, 0);
    auto commandLine = quoted (self) + L" --read " + quoted (std::wstring (without.begin(), without.end())) + L" "
                     + quoted (title);
    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle (STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle (STD_ERROR_HANDLE);
    PROCESS_INFORMATION process {};
    const auto started = CreateProcessW (self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                         &startup, &process);
    CloseHandle (writeEnd);

    if (! started)
    {
        CloseHandle (readEnd);
        return false;
    }

    // Read on a thread of its own, so that a reading that hangs can be stopped at its bound.
    std::thread collect ([readEnd, &reading]
    {
        char buffer[4096];
        DWORD got = 0;
        CallTimes times;

        while (ReadFile (readEnd, buffer, sizeof (buffer), &got, nullptr) && got > 0)
        {
            // From the start of the last line, which may have been cut in two.
            const auto lineStart = reading.output.rfind ('\n');
            reading.output.append (buffer, got);
            times.seen (reading.output, lineStart == std::string::npos ? 0 : lineStart + 1, reading);
        }
    });

    // Stopped once one call has gone unanswered for the bound.
    while (WaitForSingleObject (process.hProcess, 100) == WAIT_TIMEOUT)
    {
        if (GetTickCount64() - reading.lastAsked > bound)
        {
            reading.stopped = true;
            TerminateProcess (process.hProcess, 5);
            WaitForSingleObject (process.hProcess, INFINITE);
            break;
        }
    }

    collect.join();
    GetExitCodeProcess (process.hProcess, &reading.exitCode);
    CloseHandle (process.hProcess);
    CloseHandle (process.hThread);
    CloseHandle (readEnd);
    return true;
}

// The output without its "asking" lines; the last of them is the call that was under way.
std::string withoutAsking (const std::string& output, std::string& lastCall)
{
    std::string kept;

    for (size_t from = 0; from < output.size();)
    {
        auto to = output.find ('\n', from);
        to = to == std::string::npos ? output.size() : to + 1;
        const auto line = output.substr (from, to - from);

        if (line.rfind ("asking\t", 0) == 0)
            lastCall = line.substr (7, line.find_last_not_of ("\r\n") - 6);
        else
            kept += line;

        from = to;
    }

    return kept;
}

int countElements (const std::string& output)
{
    int count = 0;

    for (size_t at = output.find ("element\t"); at != std::string::npos; at = output.find ("\nelement\t", at + 1))
        ++count;

    return count;
}

// The function a reading ended in, when Wine has no code for it, from its "crash in" line.
std::string functionWithoutCode (const std::string& output)
{
    const std::string mark = "\tcrash in uiautomationcore.dll.";
    const auto at = output.find (mark);

    if (at == std::string::npos)
        return {};

    const auto from = at + mark.size();
    const auto to = output.find (' ', from);
    return to == std::string::npos ? std::string() : output.substr (from, to - from);
}
}

// The tree is read in a copy of this program. Wine exports functions it has no code for, which
// end the program that calls one; then the tree is read again without it, and that function is
// named as not implemented.
int main()
{
    _setmode (_fileno (stdout), _O_BINARY);

    int argc = 0;
    auto** argv = CommandLineToArgvW (GetCommandLineW(), &argc);

    if (argv != nullptr && argc == 4 && std::wstring (argv[1]) == L"--read")
    {
        std::vector<std::string> without;
        const auto list = utf8 (argv[2], (int) std::wcslen (argv[2]));

        for (size_t from = 0; from < list.size();)
        {
            const auto to = std::min (list.find (',', from), list.size());

            if (to > from)
                without.push_back (list.substr (from, to - from));

            from = to + 1;
        }

        return readTree (argv[3], without);
    }

    if (argv == nullptr || (argc != 2 && argc != 4) || (argc == 4 && std::wstring (argv[1]) != L"--seconds"))
    {
        std::printf ("usage: zem-uia-tree [--seconds N] TITLE\n");
        return 2;
    }

    const auto seconds = argc == 4 ? std::max (1, _wtoi (argv[2])) : 20;
    const auto* title = argv[argc - 1];

    std::string without;
    std::vector<std::string> lacking;

    for (int attempt = 0; attempt < 16; ++attempt)
    {
        Reading reading;

        if (! readInChild (title, without, (DWORD) seconds * 1000, reading))
        {
            std::printf ("failed\tCreateProcess(reader)\t0x%08lx\nend\t0\n", (unsigned long) HRESULT_FROM_WIN32 (GetLastError()));
            return 3;
        }

        const auto function = functionWithoutCode (reading.output);

        if (reading.exitCode == 4 && ! function.empty()
            && std::find (lacking.begin(), lacking.end(), function) == lacking.end())
        {
            lacking.push_back (function);
            without += (without.empty() ? "" : ",") + function;
            continue;
        }

        std::string lastCall;
        const auto output = withoutAsking (reading.output, lastCall);
        std::fwrite (output.data(), 1, output.size(), stdout);

        if (! reading.slowestCall.empty())
            std::printf ("slowest\t%s\t%llu ms\n", reading.slowestCall.c_str(), (unsigned long long) reading.slowestMs);

        std::printf ("answered\t%llu ms\n", (unsigned long long) (reading.stopped ? reading.answeredMs
                                                                                     : GetTickCount64() - reading.started));

        if (reading.stopped)
        {
            std::printf ("failed\t%s (no answer within %d s)\t0x%08lx\nend\t%d\n", lastCall.c_str(), seconds,
                         (unsigned long) HRESULT_FROM_WIN32 (ERROR_TIMEOUT), countElements (output));
            std::fflush (stdout);
            return 5;
        }

        std::fflush (stdout);
        return (int) reading.exitCode;
    }

    std::printf ("failed\ttoo many functions without code\t0x80004001\nend\t0\n");
    return 3;
}
