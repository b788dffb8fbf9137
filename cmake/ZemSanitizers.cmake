# Sanitized twins of our own code, for the tests: the same sources built with
# -fsanitize=address,undefined ("asan") or -fsanitize=thread ("tsan"), at -O1 without debug
# information, and linked with the same JUCE module objects as the program (zem_juce_modules,
# not instrumented). The libraries' twins are defined beside their originals (src/CMakeLists.txt),
# the sanitized programs beside the tests that run them; all under if (ZEM_SANITIZED_TESTS).
# tools/run-tests.sh turns them on and runs them: ctest -L asan, ctest -L tsan.

option (ZEM_SANITIZED_TESTS "Also build and run the tests on sanitized builds of our code" OFF)

if (ZEM_SANITIZED_TESTS AND (WIN32 OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang"))
    message (FATAL_ERROR "ZEM_SANITIZED_TESTS needs a Linux build with GCC or Clang")
endif()

# zem_sanitize (target asan|tsan): compiles the target's own sources with the sanitizers, with no
# recovery (the first report ends the process); whatever links the target gets their run-time.
# A program also gets the sanitizers' options and suppressions built in (SanitizerOptions.cpp),
# so that it behaves the same however it is started: by ctest, by a test script, by hand.
function (zem_sanitize target kind)
    if (kind STREQUAL "asan")
        set (sanitizers address,undefined)
    elseif (kind STREQUAL "tsan")
        set (sanitizers thread)
    else()
        message (FATAL_ERROR "zem_sanitize: unknown kind ${kind}")
    endif()

    target_compile_options (${target} PRIVATE
        -fsanitize=${sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer -O1)
    target_link_options (${target} PUBLIC -fsanitize=${sanitizers})

    get_target_property (type ${target} TYPE)

    if (type STREQUAL "EXECUTABLE")
        set (options "${PROJECT_SOURCE_DIR}/tests/support/SanitizerOptions.cpp")
        target_sources (${target} PRIVATE "${options}")
        set_source_files_properties ("${options}" TARGET_DIRECTORY ${target}
                                     PROPERTIES COMPILE_OPTIONS -fno-sanitize=all)
    endif()
endfunction()
