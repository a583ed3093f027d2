# Every C++ source of the tree keeps the house layout of .clang-format, so that a change shows
# only what it changes. Run by the suite; `clang-format -i FILE` puts a file right.
#   cmake -DSOURCE_DIR=<source> -DCLANG_FORMAT=<clang-format> -P this file
set(folders frame base serial logview app cli testsupport tests bench)
set(sources "")
foreach(folder IN LISTS folders)
    file(GLOB_RECURSE found "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp"
         "${SOURCE_DIR}/${folder}/*.c")
    list(APPEND sources ${found})
endforeach()
list(SORT sources)
execute_process(COMMAND "${CLANG_FORMAT}" --dry-run --Werror ${sources}
                WORKING_DIRECTORY "${SOURCE_DIR}"
                RESULT_VARIABLE status
                ERROR_VARIABLE report)
if(NOT status EQUAL 0)
    string(REGEX MATCHALL "[^\n]*: error: [^\n]*" lines "${report}")
    set(files "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE ":[0-9]+:[0-9]+: error:.*" "" file "${line}")
        file(RELATIVE_PATH file "${SOURCE_DIR}" "${file}")
        list(APPEND files "${file}")
    endforeach()
    list(REMOVE_DUPLICATES files)
    list(JOIN files "\n  " named)
    message(FATAL_ERROR "not in the layout of .clang-format (clang-format -i puts them right):\n  ${named}")
endif()
