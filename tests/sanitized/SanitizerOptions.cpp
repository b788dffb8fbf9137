// Built into every sanitized test program (cmake/ZemSanitizers.cmake), and compiled without the
// sanitizers: they ask for these before anything of theirs is ready. The options make any report
// end the program with SIGABRT, however it was started, so that a test script that checks only
// for a clean exit sees it as well; ASAN_OPTIONS and the like from the environment still apply
// on top. A suppression goes here only for a report inside JUCE or a system library, with the
// reason beside it.

#define ZEM_SANITIZER_HOOK extern "C" __attribute__ ((visibility ("default"), used)) const char*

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
    return "";
}
