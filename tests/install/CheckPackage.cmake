# Builds the .deb from the build's install rules into a scratch folder and checks it as Debian
# does: lintian must report no error and no warning (unstripped binaries, a missing copyright or
# changelog, an uncompressed or broken man page, a bogus maintainer, an empty description, ...).
#   cmake -DCPACK=... -DBUILD_DIR=... -DOUT=... -P CheckPackage.cmake
find_program(LINTIAN lintian)
find_program(DPKG_DEB dpkg-deb)
if(NOT LINTIAN OR NOT DPKG_DEB)
    message(STATUS "lintian or dpkg-deb is not installed: the package is not checked")
    return()
endif()

file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${CPACK}" -G DEB -B "${OUT}" --config "${BUILD_DIR}/CPackConfig.cmake"
                RESULT_VARIABLE made OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(GLOB package "${OUT}/*.deb")
if(NOT made EQUAL 0 OR NOT package)
    message(FATAL_ERROR "cpack made no package: ${made}\n${output}")
endif()

execute_process(COMMAND "${LINTIAN}" --fail-on error,warning "${package}"
                RESULT_VARIABLE linted OUTPUT_VARIABLE tags ERROR_VARIABLE tags)
if(NOT linted EQUAL 0)
    message(FATAL_ERROR "lintian rejects the package:\n${tags}")
endif()

execute_process(COMMAND "${DPKG_DEB}" --field "${package}" Suggests OUTPUT_VARIABLE suggests)
if(NOT suggests MATCHES "bash-completion")
    message(FATAL_ERROR "the package does not suggest bash-completion")
endif()
file(REMOVE_RECURSE "${OUT}")
message(STATUS "package: lintian reports no error and no warning")
