# What the package holds beside the programs, and the .deb built from the same install rules
# (cpack -G DEB in the build folder). Debian wants man pages and the changelog compressed, the
# copyright and changelog under the package's doc folder, binaries stripped.
include(GNUInstallDirs)
set(zeltor_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/zeltor-ctrl)

file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog zeltor_newest_entry LIMIT_COUNT 1)
if(NOT zeltor_newest_entry MATCHES "^zeltor-ctrl \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog: the newest entry is not for version ${PROJECT_VERSION}")
endif()

# The two programs and all that installing them takes, without the tests and benchmarks: what
# ./run builds, so that cmake --install works after it.
add_custom_target(zeltor_programs)
add_dependencies(zeltor_programs zeltor_CTRL zeltorctl)

# gzip -n leaves out the name and the time, so the same sources give the same package.
find_program(ZELTOR_GZIP gzip)
function(zeltor_install_compressed source destination)
    get_filename_component(name ${source} NAME)
    if(NOT ZELTOR_GZIP)
        install(FILES ${source} DESTINATION ${destination})
        return()
    endif()
    set(copy ${CMAKE_BINARY_DIR}/compressed/${name})
    add_custom_command(OUTPUT ${copy}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
        COMMAND ${ZELTOR_GZIP} -9nf ${copy}
        DEPENDS ${source} VERBATIM)
    add_custom_target(compressed_${name} ALL DEPENDS ${copy}.gz)
    add_dependencies(zeltor_programs compressed_${name})
    install(FILES ${copy}.gz DESTINATION ${destination})
endfunction()

zeltor_install_compressed(${PROJECT_SOURCE_DIR}/app/zeltor_CTRL.1 ${CMAKE_INSTALL_MANDIR}/man1)
zeltor_install_compressed(${PROJECT_SOURCE_DIR}/cli/zeltorctl.1 ${CMAKE_INSTALL_MANDIR}/man1)
zeltor_install_compressed(${CMAKE_CURRENT_LIST_DIR}/changelog ${zeltor_doc_dir})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${zeltor_doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zeltor-ctrl)
set(CPACK_PACKAGE_VENDOR "ZELTOR")
set(CPACK_PACKAGE_CONTACT "zeltor_CTRL developers <zeltor-ctrl@zeltor.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "front panel for the ZELTOR TAV motion controller on a serial line")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${CMAKE_CURRENT_LIST_DIR}/description.txt)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
# Stripped, the debug symbols left out: CPack's own debug-symbol package lists its files under
# the build folder's paths in its checksums, which Debian's tools reject.
set(CPACK_STRIP_FILES ON)
include(CPack)
