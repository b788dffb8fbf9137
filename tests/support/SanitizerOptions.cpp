// Built into every sanitized test program (cmake/ZemSanitizers.cmake), and compiled without the
// sanitizers: they ask for these before anything of theirs is ready. The options make any report
// end the program with SIGABRT, however it was started, so that a test script that checks only
// for a clean exit sees it as well; ASAN_OPTIONS and the like from the environment still apply
// on top. A suppression goes here only for a report inside JUCE or a system library, with the
// reason beside it.

#include <dlfcn.h>

#define ZEM_SANITIZER_HOOK extern "C" __attribute__ ((visibility ("default"), used)) const char*

namespace
{
    // JUCE loads libX11 when it opens the display and unloads it when it shuts down. Whatever
    // libX11's own globals still point at then (its caches, the display's buffers) is left
    // pointed at by nothing, and LeakSanitizer reports it at exit as leaked from an unknown
    // module: about 900 allocations in the window tests. With libX11 kept loaded, as here, it
    // stays reachable and not one is reported.
    [[maybe_unused]] void* const keptLoaded = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NODELETE);
}

ZEM_SANITIZER_HOOK __asan_default_options()
{
    return "abort_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1";
}

ZEM_SANITIZER_HOOK __ubsan_default_options()
{
    return "abort_on_error=1:halt_on_error=1:print_stacktrace=1";
}

ZEM_SANITIZER_HOOK __lsan_default_suppressions()
{
    return "";
}

ZEM_SANITIZER_HOOK __tsan_default_options()
{
    return "abort_on_error=1:halt_on_error=1:second_deadlock_stack=1";
}

ZEM_SANITIZER_HOOK __tsan_default_suppressions()
{
    // JUCE's threads are detached, and Thread::stopThread() waits for one to end by polling an
    // atomic flag in JUCE's own code, which is not instrumented here: ThreadSanitizer cannot see
    // that the Timer thread has ended before DeletedAtShutdown deletes it (and the event it
    // waited on) when JUCE shuts down, and says "As if synchronized via sleep".
    return "race:juce::DeletedAtShutdown::deleteAll\n";
}
