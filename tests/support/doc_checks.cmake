# The project's documents hold together: every relative link of README.md,
# CONTRIBUTING.md and doc/*.md names a file of the source tree (and, with
# #anchor, a heading of it), and CITATION.cff gives the version of the
# project. Run as cmake -DSOURCE_DIR=... -DVERSION=... -P doc_checks.cmake.

cmake_minimum_required(VERSION 3.25)
set(failures "")

# The anchors of a Markdown file's headings, as the usual renderers make
# them: lower case, blanks as hyphens, other punctuation dropped.
function(ws_anchors file out)
  file(STRINGS ${file} headings REGEX "^#+ ")
  set(anchors "")
  foreach(h IN LISTS headings)
    string(REGEX REPLACE "^#+ +" "" h "${h}")
    string(TOLOWER "${h}" h)
    string(REGEX REPLACE "[^a-z0-9 _-]" "" h "${h}")
    string(REPLACE " " "-" h "${h}")
    list(APPEND anchors "${h}")
  endforeach()
  set(${out} "${anchors}" PARENT_SCOPE)
endfunction()

file(GLOB docs ${SOURCE_DIR}/doc/*.md)
list(APPEND docs ${SOURCE_DIR}/README.md ${SOURCE_DIR}/CONTRIBUTING.md)
foreach(doc IN LISTS docs)
  file(READ ${doc} text)
  get_filename_component(dir ${doc} DIRECTORY)
  file(RELATIVE_PATH name ${SOURCE_DIR} ${doc})
  # Square brackets and semicolons would confuse CMake's lists: the text is
  # matched with them replaced.
  string(REPLACE "[" "<" text "${text}")
  string(REPLACE "]" ">" text "${text}")
  string(REPLACE ";" "," text "${text}")
  string(REGEX MATCHALL ">\\([^)]+\\)" links "${text}")
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^>\\((.*)\\)$" "\\1" target "${link}")
    if(target MATCHES "^[a-z]+:")
      continue()  # an address outside the tree
    endif()
    string(REGEX REPLACE "#.*$" "" path "${target}")
    set(anchor "")
    if(target MATCHES "#(.+)$")
      set(anchor ${CMAKE_MATCH_1})
    endif()
    if(path STREQUAL "")
      set(file ${doc})
    else()
      set(file ${dir}/${path})
    endif()
    if(NOT EXISTS ${file})
      list(APPEND failures "${name}: the link ${target} names no file")
    elseif(anchor)
      ws_anchors(${file} anchors)
      if(NOT anchor IN_LIST anchors)
        list(APPEND failures "${name}: the link ${target} names no heading of its file")
      endif()
    endif()
  endforeach()
endforeach()

file(STRINGS ${SOURCE_DIR}/CITATION.cff cited REGEX "^version:")
if(NOT cited STREQUAL "version: ${VERSION}")
  list(APPEND failures "CITATION.cff: '${cited}', not the project's version ${VERSION}")
endif()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "the documents' links and the cited version hold")
