# velmaro_rpm_changelog(DEBIAN_CHANGELOG OUTPUT RELEASE): writes the entries
# of a Debian changelog in the form of rpm's %changelog, newest first, so that
# both packages tell the same history from one file:
#   * Wed Dec 16 2026 Name <mail> - 1.0.0-1
#   - First item,
#     its next line.
function(velmaro_rpm_changelog debian output release)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${debian})
  file(READ ${debian} text)
  # A semicolon would split a line in two as a CMake list.
  string(REPLACE ";" "<velmaro-semicolon>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(result "")
  set(items "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^velmaro \\(([^)]+)\\) ")
      set(version ${CMAKE_MATCH_1})
    elseif(line MATCHES "^  \\* (.*)$")
      string(APPEND items "- ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^    (.*)$")
      string(APPEND items "  ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^ -- (.+)  ([A-Z][a-z][a-z]), ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
      if(NOT DEFINED version OR items STREQUAL "")
        message(FATAL_ERROR "${debian}: a sign-off without a version line or items before it")
      endif()
      string(APPEND result "* ${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${CMAKE_MATCH_3} ${CMAKE_MATCH_5} "
                           "${CMAKE_MATCH_1} - ${version}-${release}\n${items}\n")
      unset(version)
      set(items "")
    elseif(NOT line STREQUAL "")
      message(FATAL_ERROR "${debian}: a line rpm's changelog has no place for: ${line}")
    endif()
  endforeach()
  string(REPLACE "<velmaro-semicolon>" ";" result "${result}")
  string(STRIP "${result}" result)
  file(WRITE ${output}.new "${result}\n")
  file(COPY_FILE ${output}.new ${output} ONLY_IF_DIFFERENT)
  file(REMOVE ${output}.new)
endfunction()
