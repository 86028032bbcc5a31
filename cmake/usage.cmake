# Makes the programs' option and exit-code tables from the one list, docs/man/usage.txt:
#
#   cmake -DUSAGE=docs/man/usage.txt -DMODE=cpp -DOUTPUT=usage_data.cpp -P usage.cmake
#       the C++ table that --help is printed from (platform/host/usage.h)
#   cmake -DUSAGE=docs/man/usage.txt -DMODE=page -DPROGRAM=halcyone -DIN=halcyone.1
#         -DOUTPUT=man/halcyone.1 -P usage.cmake
#       the manual page with its lines ".\" @OPTIONS@" and ".\" @EXIT_STATUS@" replaced by the
#       program's entries
#
# It runs as a script on the build machine, so a cross build makes the same files.
cmake_minimum_required(VERSION 3.25)

if(NOT USAGE OR NOT MODE OR NOT OUTPUT)
  message(FATAL_ERROR "usage.cmake needs -DUSAGE=..., -DMODE=cpp|page and -DOUTPUT=...")
endif()

# The list, a line at a time. Semicolons and brackets would be taken for CMake's list syntax,
# so they travel as stand-ins and are put back in what is written.
file(READ "${USAGE}" text)
string(REPLACE ";" "<semicolon>" text "${text}")
string(REPLACE "[" "<open>" text "${text}")
string(REPLACE "]" "<close>" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

function(restore_text out value)
  string(REPLACE "<semicolon>" ";" value "${value}")
  string(REPLACE "<open>" "[" value "${value}")
  string(REPLACE "<close>" "]" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Entries as numbered variables: entry_N_kind, entry_N_program and entry_N_KEY.
set(count 0)
set(line_number 0)
foreach(line IN LISTS lines)
  math(EXPR line_number "${line_number} + 1")
  if(line MATCHES "^#" OR line MATCHES "^[ \t]*$")
    continue()
  elseif(line MATCHES "^<open>(option|exit) ([a-z-]+)<close>$")
    math(EXPR count "${count} + 1")
    set(entry_${count}_kind ${CMAKE_MATCH_1})
    set(entry_${count}_program ${CMAKE_MATCH_2})
  elseif(count GREATER 0 AND line MATCHES "^(name|example|meaning|default|code) = (.+)$")
    restore_text(value "${CMAKE_MATCH_2}")
    set(entry_${count}_${CMAKE_MATCH_1} "${value}")
  else()
    message(FATAL_ERROR "${USAGE}:${line_number}: not an entry or a key = value line")
  endif()
endforeach()
# The entries' numbers (foreach RANGE would count 1 to 0 for an empty list).
set(entries "")
if(count GREATER 0)
  foreach(i RANGE 1 ${count})
    list(APPEND entries ${i})
  endforeach()
endif()
foreach(i IN LISTS entries)
  if(entry_${i}_kind STREQUAL "option")
    set(required name example meaning)
  else()
    set(required code meaning)
  endif()
  foreach(key IN LISTS required)
    if(NOT DEFINED entry_${i}_${key})
      message(FATAL_ERROR "${USAGE}: entry ${i} (${entry_${i}_kind} ${entry_${i}_program}) has no ${key}")
    endif()
  endforeach()
endforeach()

function(cpp_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

function(roff_text out value)
  string(REPLACE "\\" "\\e" value "${value}")
  string(REPLACE "-" "\\-" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Text as lines of at most 78 bytes (a roff source line longer than 80 is poor style); a line
# never starts with a dot or a quote, which roff would take for a request.
function(roff_wrap out value)
  string(REPLACE ";" "<semicolon>" value "${value}")
  string(REPLACE " " ";" words "${value}")
  set(result "")
  set(line "")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(NOT line STREQUAL "" AND length GREATER 78)
      string(APPEND result "${line}\n")
      set(line "")
    endif()
    if(line STREQUAL "")
      if(word MATCHES "^[.']")
        set(word "\\&${word}")
      endif()
      set(line "${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  string(APPEND result "${line}")
  string(REPLACE "<semicolon>" ";" result "${result}")
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# An option's name in bold, its upper-case words (the values it takes) in italics.
function(roff_option out name)
  string(REGEX MATCHALL "[A-Z]+|[^A-Z]+" parts "${name}")
  set(result "")
  foreach(part IN LISTS parts)
    roff_text(part "${part}")
    if(part MATCHES "^[A-Z]+$")
      string(APPEND result "\\fI${part}\\fP")
    else()
      string(APPEND result "\\fB${part}\\fP")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "cpp")
  set(options "")
  set(exits "")
  foreach(i IN LISTS entries)
    cpp_string(program "${entry_${i}_program}")
    cpp_string(meaning "${entry_${i}_meaning}")
    if(entry_${i}_kind STREQUAL "option")
      cpp_string(name "${entry_${i}_name}")
      cpp_string(example "${entry_${i}_example}")
      cpp_string(default "${entry_${i}_default}")
      string(APPEND options "    {${program}, ${name}, ${example},\n     ${meaning},\n     ${default}},\n")
    else()
      cpp_string(code "${entry_${i}_code}")
      string(APPEND exits "    {${program}, ${code},\n     ${meaning}},\n")
    endif()
  endforeach()
  file(WRITE "${OUTPUT}.new" "// Made by cmake/usage.cmake from docs/man/usage.txt: edit the list, not this file.
#include \"platform/host/usage.h\"

namespace platform::host {

namespace {

constexpr UsageOption kOptions[] = {
${options}};

constexpr UsageExit kExits[] = {
${exits}};

}  // namespace

std::span<const UsageOption> UsageOptions() { return kOptions; }
std::span<const UsageExit> UsageExits() { return kExits; }

}  // namespace platform::host
")
  file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.new")
elseif(MODE STREQUAL "page")
  if(NOT PROGRAM OR NOT IN)
    message(FATAL_ERROR "usage.cmake -DMODE=page needs -DPROGRAM=... and -DIN=...")
  endif()
  set(options "")
  set(exits "")
  foreach(i IN LISTS entries)
    if(NOT entry_${i}_program STREQUAL PROGRAM)
      continue()
    endif()
    roff_text(meaning "${entry_${i}_meaning}")
    if(entry_${i}_kind STREQUAL "option")
      roff_option(name "${entry_${i}_name}")
      if(DEFINED entry_${i}_default)
        roff_text(default "${entry_${i}_default}")
        string(APPEND meaning " (default: ${default})")
      endif()
      roff_wrap(meaning "${meaning}")
      string(APPEND options ".TP\n${name}\n${meaning}\n")
    else()
      roff_text(code "${entry_${i}_code}")
      roff_wrap(meaning "${meaning}")
      string(APPEND exits ".TP\n.B ${code}\n${meaning}\n")
    endif()
  endforeach()
  file(READ "${IN}" page)
  foreach(marker OPTIONS EXIT_STATUS)
    string(FIND "${page}" ".\\\" @${marker}@\n" at)
    if(at LESS 0)
      message(FATAL_ERROR "${IN} has no line .\\\" @${marker}@")
    endif()
  endforeach()
  string(REPLACE ".\\\" @OPTIONS@\n" "${options}" page "${page}")
  string(REPLACE ".\\\" @EXIT_STATUS@\n" "${exits}" page "${page}")
  get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
  file(MAKE_DIRECTORY "${output_dir}")
  file(WRITE "${OUTPUT}" "${page}")
else()
  message(FATAL_ERROR "usage.cmake: MODE must be cpp or page, not ${MODE}")
endif()
