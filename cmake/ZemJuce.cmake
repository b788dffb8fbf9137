# zem_juce_modules: the JUCE modules this program uses, compiled once with the settings below.
# zem_tool and zem_panel link it (src/CMakeLists.txt), and so do their sanitized twins beside
# them and the benchmark's baseline window: all of them use these same object files.

add_library (zem_juce_modules STATIC)

# Private: JUCE's module targets carry the modules' sources, which are compiled here and nowhere
# else. Their headers and definitions are handed on below; the optimisation flags are not, so that
# a sanitized build may choose its own for our code (in a Release build both are -O3 anyway).
target_link_libraries (zem_juce_modules PRIVATE
    juce::juce_core
    juce::juce_events
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_audio_basics
    juce::juce_audio_devices
    juce::juce_recommended_config_flags)

target_link_libraries (zem_juce_modules PUBLIC juce::juce_recommended_warning_flags)

target_compile_definitions (zem_juce_modules PRIVATE
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_MODAL_LOOPS_PERMITTED=1)

# What code that uses the modules needs: their headers and the same definitions.
target_include_directories (zem_juce_modules INTERFACE
    $<TARGET_PROPERTY:zem_juce_modules,INCLUDE_DIRECTORIES>)
target_compile_definitions (zem_juce_modules INTERFACE
    $<TARGET_PROPERTY:zem_juce_modules,COMPILE_DEFINITIONS>)

if (NOT WIN32)
    # Debian builds JUCE against the system's image and compression libraries.
    find_package (PkgConfig REQUIRED)
    pkg_check_modules (ZEM_IMAGE_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg zlib)
    target_link_libraries (zem_juce_modules PUBLIC PkgConfig::ZEM_IMAGE_LIBS)
endif()
