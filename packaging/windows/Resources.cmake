# The Windows programs' resources: the desktop entry's icon as an .ico, and the version
# information from the project's one version (PROJECT_VERSION), in a resource file per program.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(ZELTOR_RC_ICON ${CMAKE_BINARY_DIR}/zeltor_CTRL.ico)
add_custom_command(OUTPUT ${ZELTOR_RC_ICON}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/png-to-ico.py
            ${PROJECT_SOURCE_DIR}/app/icons/zeltor_CTRL-32.png ${ZELTOR_RC_ICON}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/png-to-ico.py ${PROJECT_SOURCE_DIR}/app/icons/zeltor_CTRL-32.png
    COMMENT "the programs' icon, from the desktop entry's")
add_custom_target(zeltor_icon DEPENDS ${ZELTOR_RC_ICON})

# zeltor_windows_resources(TARGET "description")
function(zeltor_windows_resources target description)
    set(ZELTOR_RC_NAME ${target})
    set(ZELTOR_RC_DESCRIPTION "${description}")
    set(rc ${CMAKE_BINARY_DIR}/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${ZELTOR_RC_ICON})
    add_dependencies(${target} zeltor_icon)
endfunction()
