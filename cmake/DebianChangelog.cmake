# SPDX-License-Identifier: Apache-2.0
# debian_changelog(<news> <output>) writes the Debian changelog of the package from the news
# file: one entry per "## VERSION (YYYY-MM-DD)" heading, each "- " item of it a "  * " item
# wrapped at 78 columns. It fails when the newest entry is not PROJECT_VERSION, so that a new
# version cannot be released without its news. CMake configures again when the file changes.

# Sets <out> to the date as the changelog's trailer wants it, but the year: "Sat, 02 Jan".
function(debian_changelog_date out year month day)
    # Days since 1970-01-01 of the proleptic Gregorian calendar, with the year starting in
    # March so that a leap day ends it.
    if(month LESS_EQUAL 2)
        math(EXPR year "${year} - 1")
        math(EXPR month "${month} + 9")
    else()
        math(EXPR month "${month} - 3")
    endif()
    math(EXPR days "${year} * 365 + ${year} / 4 - ${year} / 100 + ${year} / 400
                    + (153 * ${month} + 2) / 5 + ${day} - 1 - 719468")
    math(EXPR weekday "(${days} + 4) % 7")  # 1970-01-01 was a Thursday
    set(weekday_names Sun Mon Tue Wed Thu Fri Sat)
    list(GET weekday_names ${weekday} weekday_name)
    math(EXPR month "(${month} + 2) % 12")
    set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(GET month_names ${month} month_name)
    set(${out} "${weekday_name}, ${day} ${month_name}" PARENT_SCOPE)
endfunction()

# Appends to the variable named <text_variable> the item <text> wrapped at 78 columns: "  * "
# before the first line, four spaces before the others.
function(debian_changelog_item text_variable text)
    string(REGEX REPLACE "[ \n]+" ";" words "${text}")
    set(line "  *")
    set(result "${${text_variable}}")
    foreach(word IN LISTS words)
        string(LENGTH "${line} ${word}" length)
        if(length GREATER 78 AND NOT line MATCHES "^ +\\*?$")
            string(APPEND result "${line}\n")
            set(line "   ")
        endif()
        string(APPEND line " ${word}")
    endforeach()
    set(${text_variable} "${result}${line}\n" PARENT_SCOPE)
endfunction()

function(debian_changelog news output)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${news})
    # The lines as a list: the characters that a list gives a meaning are stood in for by
    # others, and given back in the output.
    file(READ ${news} text)
    string(ASCII 1 semicolon)
    string(ASCII 2 open_bracket)
    string(ASCII 3 close_bracket)
    string(REPLACE ";" "${semicolon}" text "${text}")
    string(REPLACE "[" "${open_bracket}" text "${text}")
    string(REPLACE "]" "${close_bracket}" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(changelog "")
    set(entry "")    # the version of the entry being read, empty before the first
    set(item "")     # the text of the item being read
    set(trailer "")  # the line that closes the entry being read
    # A heading after the last line ends the last item and entry like any other.
    foreach(line IN LISTS lines ITEMS "## end")
        if(line MATCHES "^- (.*)" OR line MATCHES "^##" OR line STREQUAL "")
            if(NOT item STREQUAL "")
                debian_changelog_item(changelog "${item}")
                set(item "")
            endif()
        endif()
        if(line MATCHES "^## ")
            if(NOT entry STREQUAL "")
                string(APPEND changelog "\n${trailer}\n")
            endif()
            if(line STREQUAL "## end")
                break()
            endif()
            if(NOT line MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+) \\(([0-9]+)-([0-9]+)-([0-9]+)\\)$")
                message(FATAL_ERROR "${news}: \"${line}\" is no \"## VERSION (YYYY-MM-DD)\"")
            endif()
            if(entry STREQUAL "" AND NOT CMAKE_MATCH_1 VERSION_EQUAL PROJECT_VERSION)
                message(FATAL_ERROR "${news}: the newest entry is ${CMAKE_MATCH_1}, the "
                                    "project's version ${PROJECT_VERSION}: add its entry")
            endif()
            if(NOT changelog STREQUAL "")
                string(APPEND changelog "\n")
            endif()
            set(entry ${CMAKE_MATCH_1})
            set(year ${CMAKE_MATCH_2})
            debian_changelog_date(date ${year} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
            string(APPEND changelog "${PROJECT_NAME} (${entry}) unstable; urgency=medium\n\n")
            set(trailer " -- ${CPACK_PACKAGE_CONTACT}  ${date} ${year} 00:00:00 +0000")
        elseif(NOT entry STREQUAL "" AND line MATCHES "^- (.*)")
            set(item "${CMAKE_MATCH_1}")
        elseif(NOT item STREQUAL "")
            string(APPEND item " ${line}")
        endif()
    endforeach()
    if(entry STREQUAL "")
        message(FATAL_ERROR "${news} has no entry of the form \"## VERSION (YYYY-MM-DD)\"")
    endif()
    string(REPLACE "${semicolon}" ";" changelog "${changelog}")
    string(REPLACE "${open_bracket}" "[" changelog "${changelog}")
    string(REPLACE "${close_bracket}" "]" changelog "${changelog}")
    file(WRITE ${output} "${changelog}")
endfunction()
