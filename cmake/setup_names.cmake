# write_setup_names(NAMES_SH HEADER): the NAME='value' lines of the setup script's names.sh as C++
# constants in namespace corvane::setup_names. A name that ends in _STEPS is a list of steps
# separated by commas: an array of them. In a value in double quotes, ${NAME} takes an earlier
# name's value, as the shell does. Anything else than those lines and comments stops the build.
# The header is written only when its text changes, and names.sh changing runs this again.
function(write_setup_names names_sh header)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${names_sh})
  file(STRINGS ${names_sh} lines)
  set(known)
  set(body "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(#.*)?$")
      continue()
    endif()
    if(line MATCHES "^([A-Z][A-Z0-9_]*)='([^'\"\\\\]*)'$")
      set(name ${CMAKE_MATCH_1})
      set(value "${CMAKE_MATCH_2}")
    elseif(line MATCHES "^([A-Z][A-Z0-9_]*)=\"([^'\"\\\\`]*)\"$")
      set(name ${CMAKE_MATCH_1})
      set(value "${CMAKE_MATCH_2}")
      foreach(earlier IN LISTS known)
        string(REPLACE "\${${earlier}}" "${value_${earlier}}" value "${value}")
      endforeach()
      if(value MATCHES "\\$")
        message(FATAL_ERROR "${names_sh}: ${name} takes a name that is not defined before it: ${line}")
      endif()
    else()
      message(FATAL_ERROR "${names_sh}: not a NAME='value' line: ${line}")
    endif()
    list(APPEND known ${name})
    set(value_${name} "${value}")
    if(name MATCHES "_STEPS$")
      string(REPLACE "," ";" steps "${value}")
      list(LENGTH steps count)
      list(JOIN steps "\", \"" quoted)
      string(APPEND body "inline constexpr std::array<std::string_view, ${count}> ${name} = {\"${quoted}\"};\n")
    else()
      string(APPEND body "inline constexpr const char* ${name} = \"${value}\";\n")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${header} CONTENT "#pragma once
// Written by the build from resources/node-setup/names.sh: the names that the setup script and
// the app share. A step in a _STEPS list is the step's words separated by single blanks.
#include <array>
#include <string_view>

namespace corvane::setup_names {
${body}}  // namespace corvane::setup_names
" @ONLY)
endfunction()
