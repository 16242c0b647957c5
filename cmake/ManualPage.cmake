# SPDX-License-Identifier: Apache-2.0
# install_manual_page(<name>.<section>) installs the manual page <name>.<section> of the current
# source folder into the man folder of its section, with @PROJECT_VERSION@ in it (its .TH line)
# replaced by the project's version, compressed with gzip -9n as Debian wants (no name or time
# stamp inside, so that the package is the same on every build).
if(NOT WIN32)
    find_program(GZIP_EXECUTABLE gzip REQUIRED)
endif()

# Windows has no manual pages: there the call does nothing.
function(install_manual_page page)
    if(WIN32)
        return()
    endif()
    if(NOT page MATCHES "\\.([1-9])$")
        message(FATAL_ERROR "install_manual_page: ${page} does not end in a section number")
    endif()
    set(section ${CMAKE_MATCH_1})
    set(configured ${CMAKE_CURRENT_BINARY_DIR}/${page})
    configure_file(${page} ${configured} @ONLY)
    set(compressed ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz)
    add_custom_command(
        OUTPUT ${compressed}
        COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${configured} > ${compressed}
        DEPENDS ${configured}
        COMMENT "Compressing the manual page ${page}"
    )
    add_custom_target(manual_page_${page} ALL DEPENDS ${compressed})
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()
