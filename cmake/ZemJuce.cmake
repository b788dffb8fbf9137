# zem_juce: the JUCE modules this program uses and the settings it builds them with, in one
# place. Whatever links it compiles the modules' sources: zem_panel does, once, for the program
# and its tests; the benchmark's baseline window does too, so that it is built like the program.

add_library (zem_juce INTERFACE)

target_link_libraries (zem_juce INTERFACE
    juce::juce_core
    juce::juce_events
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_audio_basics
    juce::juce_audio_devices
    juce::juce_recommended_config_flags
    juce::juce_recommended_warning_flags)

target_compile_definitions (zem_juce INTERFACE
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_MODAL_LOOPS_PERMITTED=1)
