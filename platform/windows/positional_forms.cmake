# Writes OUT, the table of the presentation forms whose decomposition is
# tagged initial, medial, final or isolated, from the Unicode data file
# UNICODE_DATA (UnicodeData.txt): one C++ initializer a line,
#   {0xFE91, DecompositionTag::Initial, 0x0628, 0x0628, 1},
# code point, tag, first and last code point of the mapping, its length.
# Windows has no call that tells a decomposition's tag; the Unicode data
# that comes with the build machine does.
#   cmake -DUNICODE_DATA=FILE -DOUT=FILE -P positional_forms.cmake
if(NOT EXISTS "${UNICODE_DATA}")
  message(FATAL_ERROR "positional forms: ${UNICODE_DATA} is missing (Debian package unicode-data)")
endif()
file(READ "${UNICODE_DATA}" data)
# CMake splits lists at semicolons: the fields are separated by bars instead.
string(REPLACE ";" "|" data "${data}")
string(REGEX MATCHALL "\n[0-9A-F]+\\|[^|\n]*\\|[^|\n]*\\|[^|\n]*\\|[^|\n]*\\|<(initial|medial|final|isolated)> [0-9A-F ]+"
  entries "${data}")
set(table "// Generated from ${UNICODE_DATA} by positional_forms.cmake.\n")
foreach(entry IN LISTS entries)
  string(REGEX MATCH "^\n([0-9A-F]+)\\|.*<([a-z]+)> ([0-9A-F ]+)$" _ "${entry}")
  set(code ${CMAKE_MATCH_1})
  set(tag ${CMAKE_MATCH_2})
  string(REPLACE " " ";" mapping "${CMAKE_MATCH_3}")
  list(LENGTH mapping length)
  list(GET mapping 0 first)
  list(GET mapping -1 last)
  string(SUBSTRING ${tag} 0 1 initial)
  string(TOUPPER ${initial} initial)
  string(SUBSTRING ${tag} 1 -1 rest)
  string(APPEND table "{0x${code}, DecompositionTag::${initial}${rest}, 0x${first}, 0x${last}, ${length}},\n")
endforeach()
list(LENGTH entries count)
if(count EQUAL 0)
  message(FATAL_ERROR "positional forms: no entries found in ${UNICODE_DATA}")
endif()
# Rewritten only when it changes, so that the backend is not rebuilt for nothing.
file(WRITE "${OUT}.new" "${table}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
