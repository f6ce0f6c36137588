# Makes byteloom-<version>-win64.msi from the staged files with wixl, which runs on Linux. CPack
# runs it as the External generator's script with staging on; a test may run it with cmake -P,
# giving the same CPACK_* variables.
find_program(BYTELOOM_WIXL wixl)
if(NOT BYTELOOM_WIXL)
    message(FATAL_ERROR "The installer needs wixl (Debian package wixl, from msitools); "
                        "scripts/test-windows.sh installs it.")
endif()

# The installer names each file: a staged file it does not know would be missing from it.
set(staging ${CPACK_TEMPORARY_DIRECTORY})
file(GLOB_RECURSE staged RELATIVE ${staging} LIST_DIRECTORIES true ${staging}/*)
list(SORT staged)
if(NOT staged STREQUAL "README.md;builtfiles;byteloom.exe")
    message(FATAL_ERROR "byteloom.wxs installs README.md, builtfiles and byteloom.exe, but the "
                        "staged files are: ${staged}")
endif()

# wixl finds the files it packs only by paths relative to the folder it runs in, and takes the
# version as given: it reads none from the executable.
file(RELATIVE_PATH icon ${staging} ${CMAKE_CURRENT_LIST_DIR}/../icons/byteloom.ico)
set(msi ${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.msi)
execute_process(
    COMMAND ${BYTELOOM_WIXL} --arch x64 --define Version=${CPACK_PACKAGE_VERSION}
            --define Icon=${icon} --output ${msi} ${CMAKE_CURRENT_LIST_DIR}/byteloom.wxs
    WORKING_DIRECTORY ${staging}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors)
# wixl skips what it does not know with a message and still succeeds: any message fails here.
if(NOT result EQUAL 0 OR NOT errors STREQUAL "")
    file(REMOVE ${msi})
    message(FATAL_ERROR "wixl failed (status ${result}) or skipped part of byteloom.wxs:\n"
                        "${errors}${output}")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${msi})
