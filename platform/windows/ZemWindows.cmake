# Windows-only pieces of the build, called only when building for Windows:
#
#   include (platform/windows/ZemWindows.cmake)
#   juce_add_gui_app (App ...)
#   if (WIN32)
#       zem_add_windows_resources (App VERSION "${PROJECT_VERSION}")
#       zem_link_windows_image_libraries (zem_juce_core)        # the target that compiles juce_core
#       zem_load_dlls_from_system32 (App)
#   endif()

set (ZEM_WINDOWS_DIR "${CMAKE_CURRENT_LIST_DIR}")

# Adds resources.rc (VERSIONINFO, icons, manifest) to target, configured with
# VERSION (x.y.z; defaults to PROJECT_VERSION). ICON overrides icon.ico.
#
# juce_add_gui_app always adds a resources.rc of its own on Windows, with a
# second VERSIONINFO and, given ICON_BIG/ICON_SMALL, icons; that one is taken
# out of the target so the .exe carries exactly one set.
function (zem_add_windows_resources target)
    cmake_parse_arguments (ARG "" "VERSION;ICON" "" ${ARGN})

    if (NOT ARG_VERSION)
        set (ARG_VERSION "${PROJECT_VERSION}")
    endif()

    if (NOT ARG_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
        message (FATAL_ERROR "zem_add_windows_resources: version '${ARG_VERSION}' is not x.y.z")
    endif()

    set (ZEM_RC_VERSION "${ARG_VERSION}")
    set (ZEM_RC_VERSION_MAJOR "${CMAKE_MATCH_1}")
    set (ZEM_RC_VERSION_MINOR "${CMAKE_MATCH_2}")
    set (ZEM_RC_VERSION_PATCH "${CMAKE_MATCH_3}")

    if (ARG_ICON)
        get_filename_component (ZEM_RC_ICON "${ARG_ICON}" ABSOLUTE)
    else()
        set (ZEM_RC_ICON "${ZEM_WINDOWS_DIR}/icon.ico")
    endif()

    set (ZEM_RC_MANIFEST "${ZEM_WINDOWS_DIR}/app.manifest")

    foreach (file IN ITEMS "${ZEM_RC_ICON}" "${ZEM_RC_MANIFEST}")
        if (NOT EXISTS "${file}")
            message (FATAL_ERROR "zem_add_windows_resources: ${file} not found")
        endif()
    endforeach()

    get_target_property (juce_icon_big ${target} JUCE_ICON_BIG)
    get_target_property (juce_icon_small ${target} JUCE_ICON_SMALL)

    if (juce_icon_big OR juce_icon_small)
        message (WARNING "zem_add_windows_resources: ICON_BIG/ICON_SMALL on ${target} are not used on Windows")
    endif()

    get_target_property (juce_generated_dir ${target} JUCE_GENERATED_SOURCES_DIRECTORY)
    get_target_property (sources ${target} SOURCES)
    list (REMOVE_ITEM sources "${juce_generated_dir}/resources.rc")
    set_property (TARGET ${target} PROPERTY SOURCES "${sources}")

    set (rc_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources/resources.rc")
    configure_file ("${ZEM_WINDOWS_DIR}/resources.rc.in" "${rc_file}" @ONLY)

    # windres hands its input to the preprocessor through a shell command line, which a quote in
    # the path breaks: it runs in the file's folder on its bare name. The icon and manifest it
    # reads itself.
    get_filename_component (rc_dir "${rc_file}" DIRECTORY)
    set (res_file "${rc_dir}/resources.res.obj")
    add_custom_command (OUTPUT "${res_file}"
        COMMAND "${CMAKE_COMMAND}" -E chdir "${rc_dir}"
                "${CMAKE_RC_COMPILER}" --input=resources.rc --output=resources.res.obj --output-format=coff
        DEPENDS "${rc_file}" "${ZEM_RC_ICON}" "${ZEM_RC_MANIFEST}"
        COMMENT "Compiling the Windows resources of ${target}"
        VERBATIM)
    set_source_files_properties ("${res_file}" PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
    target_sources (${target} PRIVATE "${res_file}")

    # The linker's map beside the .exe, with its cross references (not shipped; the release
    # reads from it what was linked and what refers to which symbol). It leaves the .exe's
    # bytes as they are. LINKER: and -Wl, would split the path at its commas, so it goes
    # through -Xlinker whole, its blanks and quotes escaped for SHELL:.
    get_target_property (output_dir ${target} RUNTIME_OUTPUT_DIRECTORY)
    if (NOT output_dir)
        set (output_dir "${CMAKE_CURRENT_BINARY_DIR}")
    endif()
    string (REGEX REPLACE "([ \t'\"\\\\])" "\\\\\\1" map_file "${output_dir}/$<TARGET_FILE_NAME:${target}>.map")
    target_link_options (${target} PRIVATE "SHELL:-Xlinker -Map=${map_file} -Xlinker --cref")

    # ld writes SOURCE_DATE_EPOCH into the PE header: link again when it changes.
    if (DEFINED ENV{SOURCE_DATE_EPOCH})
        set (epoch_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources/source-date-epoch.txt")
        file (CONFIGURE OUTPUT "${epoch_file}" CONTENT "$ENV{SOURCE_DATE_EPOCH}\n")
        set_property (TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${epoch_file}")
    endif()
endfunction()

# Makes target take every DLL from System32 only (SetDefaultDllDirectories, first thing at
# start: DllSearchSystem32.c), so that no DLL planted in the program's folder is loaded. The
# loader resolves a program's imports before any of its code runs, searching the program's
# folder first for all but Windows' KnownDLLs: the imports of that kind (DELAY, default: those
# of JUCE) are delay-loaded, each through an import library of the same name made here with
# dlltool from mingw-w64's, found before mingw-w64's own.
function (zem_load_dlls_from_system32 target)
    cmake_parse_arguments (ARG "" "" "DELAY" ${ARGN})

    if (NOT ARG_DELAY)
        set (ARG_DELAY dxgi version wininet winmm wsock32)
    endif()

    find_program (ZEM_DLLTOOL x86_64-w64-mingw32-dlltool REQUIRED)
    find_program (ZEM_NM x86_64-w64-mingw32-nm REQUIRED)
    set (dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_delayload")
    file (MAKE_DIRECTORY "${dir}")

    foreach (lib IN LISTS ARG_DELAY)
        find_library (import_lib_${lib} NAMES lib${lib}.a PATHS "${ZEM_MINGW_SYSROOT}/lib" NO_DEFAULT_PATH REQUIRED)
        execute_process (COMMAND "${ZEM_NM}" "${import_lib_${lib}}" OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
        string (REGEX MATCHALL "I __imp_[A-Za-z0-9_@?$]+" imports "${symbols}")
        list (TRANSFORM imports REPLACE "^I __imp_" "    ")
        list (REMOVE_DUPLICATES imports)
        list (SORT imports)

        if (failed OR NOT imports)
            message (FATAL_ERROR "zem_load_dlls_from_system32: no imports read from ${import_lib_${lib}}")
        endif()

        list (JOIN imports "\n" exports)
        file (WRITE "${dir}/${lib}.def" "LIBRARY ${lib}.dll\nEXPORTS\n${exports}\n")
        execute_process (COMMAND "${ZEM_DLLTOOL}" --input-def "${lib}.def" --output-delaylib "lib${lib}.a"
                                 --dllname "${lib}.dll" --temp-prefix "${lib}-delay" --deterministic-libraries
                         WORKING_DIRECTORY "${dir}" RESULT_VARIABLE failed ERROR_VARIABLE errors)

        if (failed)
            message (FATAL_ERROR "zem_load_dlls_from_system32: dlltool failed for ${lib}: ${errors}")
        endif()
    endforeach()

    target_sources (${target} PRIVATE "${ZEM_WINDOWS_DIR}/DllSearchSystem32.c")
    target_link_directories (${target} BEFORE PRIVATE "${dir}")
endfunction()

# The zlib built from Debian's source into MINGW_DEPS_PREFIX (the one whose source ships), not
# the mingw package's: set before anything looks for zlib.
if (CMAKE_CROSSCOMPILING AND MINGW_DEPS_PREFIX AND EXISTS "${MINGW_DEPS_PREFIX}/lib/libz.a")
    set (ZLIB_LIBRARY "${MINGW_DEPS_PREFIX}/lib/libz.a" CACHE FILEPATH "zlib (static, from Debian's source)" FORCE)
    set (ZLIB_INCLUDE_DIR "${MINGW_DEPS_PREFIX}/include" CACHE PATH "zlib's headers" FORCE)
    set (ZLIB_LIBRARY_RELEASE "${MINGW_DEPS_PREFIX}/lib/libz.a" CACHE FILEPATH "zlib (static, from Debian's source)" FORCE)
endif()

# Links the static libpng, libjpeg and zlib that JUCE's image loaders need.
# Debian's JUCE has no bundled copies, and juce_add_gui_app links them itself
# only on Linux. Needs the toolchain's find roots (MINGW_DEPS_PREFIX).
function (zem_link_windows_image_libraries target)
    if (CMAKE_CROSSCOMPILING AND NOT MINGW_DEPS_PREFIX)
        message (FATAL_ERROR "zem_link_windows_image_libraries: set MINGW_DEPS_PREFIX to the prefix "
                             "that tools/windows/build-mingw-deps.sh filled")
    endif()

    # ZLIB_USE_STATIC_LIBS comes from the toolchain file (cmake/mingw-w64-posix.cmake).
    find_package (ZLIB REQUIRED)
    find_package (PNG REQUIRED)
    find_package (JPEG REQUIRED)

    foreach (lib IN ITEMS ${ZLIB_LIBRARIES} ${PNG_LIBRARIES} ${JPEG_LIBRARIES})
        if (lib MATCHES "\\.dll\\.a$")
            message (FATAL_ERROR "zem_link_windows_image_libraries: ${lib} is an import library; "
                                 "the .exe would need its DLL")
        endif()
    endforeach()

    target_link_libraries (${target} PRIVATE PNG::PNG JPEG::JPEG ZLIB::ZLIB)
    # Debian's JUCE links juce_core with a bare "z" (-lz): found in the prefix first, it is the
    # same zlib.
    target_link_directories (${target} INTERFACE "${MINGW_DEPS_PREFIX}/lib")
endfunction()
