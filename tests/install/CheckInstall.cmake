# Installs the build into a scratch prefix and checks that desktops would find the program:
# the executable, its desktop entry (pointing at both) and the icons; and that shells find the
# companion tool: zeltorctl, its man page and its completion.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P CheckInstall.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

foreach(path bin/zeltor_CTRL share/applications/zeltor_CTRL.desktop
             share/icons/hicolor/32x32/apps/zeltor_CTRL.png
             share/icons/hicolor/scalable/apps/zeltor_CTRL.svg
             bin/zeltorctl share/man/man1/zeltorctl.1
             share/bash-completion/completions/zeltorctl)
    if(NOT EXISTS "${PREFIX}/${path}")
        message(FATAL_ERROR "not installed: ${path}")
    endif()
endforeach()

file(STRINGS "${PREFIX}/share/applications/zeltor_CTRL.desktop" entry)
foreach(line "[Desktop Entry]" "Type=Application" "Name=ZELTOR TAV Controller" "Exec=zeltor_CTRL"
             "Icon=zeltor_CTRL" "Terminal=false")
    list(FIND entry "${line}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "desktop entry lacks: ${line}")
    endif()
endforeach()

find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
    execute_process(COMMAND "${VALIDATE}" "${PREFIX}/share/applications/zeltor_CTRL.desktop"
                    RESULT_VARIABLE valid)
    if(NOT valid EQUAL 0)
        message(FATAL_ERROR "desktop-file-validate rejects the entry")
    endif()
endif()
# The installed tool runs without a window or a display.
execute_process(COMMAND "${PREFIX}/bin/zeltorctl" --help RESULT_VARIABLE helped
                OUTPUT_VARIABLE help ERROR_QUIET)
if(NOT helped EQUAL 0 OR NOT help MATCHES "^Usage: zeltorctl")
    message(FATAL_ERROR "installed zeltorctl --help fails: ${helped}")
endif()
message(STATUS "install layout: 7 files in place, desktop entry well formed, zeltorctl runs")
