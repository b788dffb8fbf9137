# The JUCE modules this program uses, compiled once with the settings below, in two libraries:
# zem_juce_core (juce_core alone: what src/tool and src/update may use) and zem_juce_modules
# (events, graphics, the GUI and MIDI, on zem_juce_core: what src/system, src/panel and the
# program use). juce_core's objects are in zem_juce_core only. The sanitized twins of our
# libraries and the benchmark's baseline window link the same objects.

# What both are compiled with.
function (zem_configure_juce_target target)
    target_link_libraries (${target} PRIVATE juce::juce_recommended_config_flags)
    target_link_libraries (${target} PUBLIC juce::juce_recommended_warning_flags)

    target_compile_definitions (${target} PRIVATE
        JUCE_USE_CURL=0
        JUCE_WEB_BROWSER=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_MODAL_LOOPS_PERMITTED=1)

    # What code that uses the modules needs: their headers and the same definitions.
    target_include_directories (${target} INTERFACE
        $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    target_compile_definitions (${target} INTERFACE
        $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
endfunction()

# Private: JUCE's module targets carry the modules' sources, which are compiled here and nowhere
# else. Their headers and definitions are handed on; the optimisation flags are not, so that a
# sanitized build may choose its own for our code (in a Release build both are -O3 anyway).
add_library (zem_juce_core STATIC)
target_link_libraries (zem_juce_core PRIVATE juce::juce_core)
zem_configure_juce_target (zem_juce_core)

if (NOT WIN32)
    # Debian builds JUCE against the system's image and compression libraries.
    find_package (PkgConfig REQUIRED)
    pkg_check_modules (ZEM_IMAGE_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg zlib)
    target_link_libraries (zem_juce_core PUBLIC PkgConfig::ZEM_IMAGE_LIBS)
endif()

# The modules above juce_core take it from zem_juce_core: their own link to juce_core would
# compile its sources a second time.
foreach (module juce_events juce_audio_basics)
    get_target_property (uses ${module} INTERFACE_LINK_LIBRARIES)
    list (REMOVE_ITEM uses juce_core juce::juce_core)
    set_target_properties (${module} PROPERTIES INTERFACE_LINK_LIBRARIES "${uses}")
endforeach()

add_library (zem_juce_modules STATIC)
target_link_libraries (zem_juce_modules PRIVATE
    juce::juce_events
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_audio_basics
    juce::juce_audio_devices)
target_link_libraries (zem_juce_modules PUBLIC zem_juce_core)
zem_configure_juce_target (zem_juce_modules)
