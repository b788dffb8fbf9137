# zem_dfu_command_lines (target): gives the target DfuCommandLines.h, made from
# dfu-util-command-lines.txt beside this file: dfu-util's command lines, after the tool's path,
# as juce::StringArray (DfuCommandLines::probe (tool), DfuCommandLines::flash (tool, image)).
set (ZEM_DFU_COMMAND_LINES "${CMAKE_CURRENT_LIST_DIR}/dfu-util-command-lines.txt")

function (zem_dfu_command_lines target)
    set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ZEM_DFU_COMMAND_LINES}")
    file (STRINGS "${ZEM_DFU_COMMAND_LINES}" lines REGEX "^[a-z]+ ")
    set (functions "")

    foreach (line IN LISTS lines)
        string (REPLACE " " ";" words "${line}")
        list (POP_FRONT words name)
        set (parameters "const juce::String& tool")
        set (items "tool")

        foreach (word IN LISTS words)
            if (word STREQUAL "IMAGE")
                string (APPEND parameters ", const juce::String& image")
                string (APPEND items ", image")
            else()
                string (APPEND items ", \"${word}\"")
            endif()
        endforeach()

        string (APPEND functions "    inline juce::StringArray ${name} (${parameters}) { return { ${items} }; }\n")
    endforeach()

    set (folder "${CMAKE_CURRENT_BINARY_DIR}/${target}-dfu-command-lines")
    file (CONFIGURE OUTPUT "${folder}/DfuCommandLines.h" CONTENT "#pragma once

// Made by the build from tests/support/dfu-util-command-lines.txt: dfu-util's command lines as
// the program gives them.

#include <juce_core/juce_core.h>

namespace DfuCommandLines
{
${functions}}
" @ONLY)
    target_include_directories (${target} PRIVATE "${folder}")
endfunction()
