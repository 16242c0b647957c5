# SPDX-License-Identifier: Apache-2.0
# Binding of a Windows program to skarnel.dll by ordinal, so that it runs on any implementation
# of skarnel.dll with these ordinals.
#
# skarnel_link_by_ordinal(<target>) links <target> to an import library made from skarnel.def
# with every entry marked NONAME, so that the target's import table names the ordinal of each
# operation and never its name. The import library is made once per build tree.
function(skarnel_link_by_ordinal target)
    get_target_property(skarnel_module_definition bcapi SKARNEL_DEF_FILE)
    set(ordinal_definition ${CMAKE_BINARY_DIR}/skarnel-ordinals.def)
    set(import_library ${CMAKE_BINARY_DIR}/libskarnel-ordinals.a)
    if(NOT CMAKE_DLLTOOL)
        message(FATAL_ERROR "Binding skarnel.dll by ordinal needs dlltool from the MinGW-w64 "
                            "toolchain: set CMAKE_DLLTOOL to its path")
    endif()
    if(NOT TARGET skarnel_ordinals)
        file(READ ${skarnel_module_definition} definitions)
        string(REGEX REPLACE "(@[0-9]+)" "\\1 NONAME" definitions "${definitions}")
        file(WRITE ${ordinal_definition} "${definitions}")
        set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                     ${skarnel_module_definition})
        add_custom_command(
            OUTPUT ${import_library}
            COMMAND ${CMAKE_DLLTOOL} --input-def ${ordinal_definition} --dllname skarnel.dll
                    --output-lib ${import_library}
            DEPENDS ${ordinal_definition}
            COMMENT "Generating the by-ordinal import library of skarnel.dll"
        )
        add_custom_target(skarnel_ordinals DEPENDS ${import_library})
    endif()
    add_dependencies(${target} skarnel_ordinals skarnel)
    target_link_libraries(${target} PUBLIC bcapi ${import_library})
endfunction()
