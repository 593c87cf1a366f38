# The layers: what each folder's code may include.
#
# include(layers.cmake) defines talvex_record_layers(TABLE folder:library...):
# a folder (or a file named without its extension, where two libraries
# share a folder) may include the folders of the libraries its library links, and
# of what those link publicly, as target_link_libraries records them. It
# stops the configuration on a circle (CMake accepts circles between static
# libraries, so nothing else would) and writes TABLE, one line a folder:
# "folder=allowed,folders".
#
# cmake -DSRC=src -DTABLE=file -P layers.cmake reads every #include "x/..."
# of the library sources below SRC against TABLE and fails on the first
# folder that includes what it does not link. Test sources are left out:
# a test program links what its test needs.

# The talvex libraries below `lib`: through every link (ALL), or only
# through what each passes on to those that link it (PUBLIC).
function(talvex_layers_below lib mode out)
  set(todo ${lib})
  set(seen "")
  while(todo)
    list(POP_FRONT todo lib)
    get_target_property(interface ${lib} INTERFACE_LINK_LIBRARIES)
    if(mode STREQUAL "ALL")
      get_target_property(deps ${lib} LINK_LIBRARIES)
    else()
      set(deps "")
    endif()
    foreach(dep IN LISTS deps interface)
      if(dep MATCHES "^\\$<LINK_ONLY:(.*)>$")
        if(NOT mode STREQUAL "ALL")
          continue()
        endif()
        set(dep ${CMAKE_MATCH_1})
      endif()
      if(DEFINED folder_of_${dep} AND NOT dep IN_LIST seen)
        list(APPEND seen ${dep})
        list(APPEND todo ${dep})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(talvex_record_layers table)
  set(folders "")
  foreach(pair IN LISTS ARGN)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 folder)
    list(GET pair 1 lib)
    if(TARGET ${lib})
      list(APPEND folders ${folder})
      set(lib_of_${folder} ${lib})
      list(APPEND folder_of_${lib} ${folder})
    endif()
  endforeach()

  set(rows "")
  foreach(folder IN LISTS folders)
    # Everything below, through private links too: a circle through any
    # link is one.
    talvex_layers_below(${lib_of_${folder}} ALL below)
    if(lib_of_${folder} IN_LIST below)
      message(FATAL_ERROR "layers: ${lib_of_${folder}} (src/${folder}) depends on itself "
                          "through the libraries it links")
    endif()
    # What its code may include: what it links, and what those pass on
    # publicly; a library's private links stay its own.
    get_target_property(direct ${lib_of_${folder}} LINK_LIBRARIES)
    set(visible "")
    foreach(dep IN LISTS direct)
      if(DEFINED folder_of_${dep})
        talvex_layers_below(${dep} PUBLIC passed)
        list(APPEND visible ${dep} ${passed})
      endif()
    endforeach()
    # The other entries of its own library (files of one library named
    # apart from a folder it shares) are its own code.
    list(APPEND visible ${lib_of_${folder}})
    list(REMOVE_DUPLICATES visible)
    set(allowed "")
    foreach(lib IN LISTS visible)
      list(APPEND allowed ${folder_of_${lib}})
    endforeach()
    list(SORT allowed)
    list(JOIN allowed "," allowed)
    string(APPEND rows "${folder}=${allowed}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${table} CONTENT "${rows}")
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  return()
endif()
cmake_minimum_required(VERSION 3.25)

file(STRINGS ${TABLE} rows)
set(folders "")
foreach(row IN LISTS rows)
  string(FIND "${row}" "=" eq)
  string(SUBSTRING "${row}" 0 ${eq} folder)
  math(EXPR eq "${eq} + 1")
  string(SUBSTRING "${row}" ${eq} -1 allowed)
  string(REPLACE "," ";" allowed_${folder} "${allowed}")
  list(APPEND folders ${folder})
endforeach()

# The entry of the table that holds `path`: the file itself when the table
# names it without its extension (a library that shares its folder with
# another, such as cmd/session), else the deepest folder; or "".
function(owner path out)
  string(REGEX REPLACE "\\.(cc|h)$" "" stem "${path}")
  if(stem IN_LIST folders)
    set(${out} "${stem}" PARENT_SCOPE)
    return()
  endif()
  get_filename_component(dir ${path} DIRECTORY)
  while(dir AND NOT dir IN_LIST folders)
    get_filename_component(dir ${dir} DIRECTORY)
  endwhile()
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()

set(faults "")
get_filename_component(SRC ${SRC} ABSOLUTE)
file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.cc ${SRC}/*.h)
list(SORT files)
foreach(file IN LISTS files)
  if(file MATCHES "(_test\\.cc|/test_support\\.(cc|h)|_fixture\\.(cc|h))$")
    continue()
  endif()
  owner(${file} from)
  if(NOT from)
    continue()
  endif()
  file(STRINGS ${SRC}/${file} includes REGEX "^#include \"[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    owner(${header} to)
    if(to AND NOT to STREQUAL from AND NOT to IN_LIST allowed_${from})
      string(REPLACE ";" ", " may "${allowed_${from}}")
      string(APPEND faults "  src/${file} includes ${header}: src/${from} links only ${may}\n")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "includes across the layers (link the library in CMake, or move the code):\n${faults}")
endif()
