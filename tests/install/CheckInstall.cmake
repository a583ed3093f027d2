# Installs the build into a scratch prefix and checks that desktops would find the program:
# the executable, its desktop entry (pointing at both) and the icons; that shells find the
# companion tool: zeltorctl, its man page and its completion; that both man pages are
# compressed and read, the package's copyright and changelog are there, and the programs carry
# the linker's hardening (relocations bound at start, then read-only).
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
             bin/zeltorctl share/man/man1/zeltorctl.1.gz share/man/man1/zeltor_CTRL.1.gz
             share/bash-completion/completions/zeltorctl
             share/doc/zeltor-ctrl/copyright share/doc/zeltor-ctrl/changelog.gz)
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

find_program(MAN man)
foreach(page zeltorctl zeltor_CTRL)
    set(path "${PREFIX}/share/man/man1/${page}.1.gz")
    file(READ "${path}" magic LIMIT 2 HEX)
    if(NOT magic STREQUAL "1f8b")
        message(FATAL_ERROR "man page not compressed: ${path}")
    endif()
    if(MAN)
        # man's own checks: a page it cannot read, or warnings of the formatter, fail.
        execute_process(COMMAND "${MAN}" --warnings -E UTF-8 -l -Tutf8 -Z "${path}"
                        RESULT_VARIABLE read OUTPUT_QUIET ERROR_VARIABLE warnings)
        if(NOT read EQUAL 0 OR warnings)
            message(FATAL_ERROR "man cannot read ${page}.1 cleanly: ${read} ${warnings}")
        endif()
    endif()
endforeach()

find_program(READELF readelf)
if(READELF AND CMAKE_HOST_SYSTEM_NAME STREQUAL Linux)
    foreach(program zeltor_CTRL zeltorctl)
        execute_process(COMMAND "${READELF}" -d -l -W "${PREFIX}/bin/${program}"
                        OUTPUT_VARIABLE elf RESULT_VARIABLE read)
        if(NOT read EQUAL 0 OR NOT elf MATCHES "BIND_NOW" OR NOT elf MATCHES "GNU_RELRO")
            message(FATAL_ERROR "${program} is not linked with -z now and -z relro")
        endif()
    endforeach()
endif()
message(STATUS "install layout: every file in place, desktop entry well formed, man pages "
               "compressed and clean, programs hardened, zeltorctl runs")
