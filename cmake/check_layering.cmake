# Checks that every folder of src/ includes only the folders its library links, as declared
# with orvane_layer in CMakeLists.txt. Run by the build (target `layering`) as
#   cmake -DSRC=<src folder> -DDEPS=<build>/layering_deps.cmake -P check_layering.cmake
# DEPS sets LAYERS (the folders, bottom up) and PUBLIC_<folder> and PRIVATE_<folder> (the
# folders each links). Fails, naming every fault, when
# - a file includes a folder its folder does not link;
# - a header includes a folder its folder links only privately (its users would need it too);
# - a folder links a folder that none of its files includes, or links one publicly that none
#   of its headers includes (the declarations say exactly what the includes do);
# - src/ holds a folder that has no library.
cmake_minimum_required(VERSION 3.25)
include("${DEPS}")

set(faults "")
file(GLOB children LIST_DIRECTORIES true RELATIVE "${SRC}" "${SRC}/*")
foreach(child IN LISTS children)
  if(IS_DIRECTORY "${SRC}/${child}" AND NOT child IN_LIST LAYERS)
    string(APPEND faults "\n  src/${child}/ has no library: declare it with orvane_layer")
  endif()
endforeach()

foreach(folder IN LISTS LAYERS)
  set(linked ${PUBLIC_${folder}} ${PRIVATE_${folder}})
  set(included "")
  set(included_by_headers "")
  file(GLOB_RECURSE files RELATIVE "${SRC}" "${SRC}/${folder}/*")
  foreach(file IN LISTS files)
    if(NOT file MATCHES "\\.(h|hpp|ipp|cpp|cc)$")
      continue()
    endif()
    set(is_header FALSE)
    if(file MATCHES "\\.(h|hpp|ipp)$")
      set(is_header TRUE)
    endif()
    file(STRINGS "${SRC}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][A-Za-z0-9_]+/")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "[\"<]([A-Za-z0-9_]+)/" _ "${line}")
      set(other "${CMAKE_MATCH_1}")
      if(other STREQUAL folder OR NOT other IN_LIST LAYERS)
        continue()
      endif()
      string(STRIP "${line}" line)
      if(NOT other IN_LIST linked)
        string(APPEND faults "\n  src/${file}: ${line}: ${folder} does not link ${other}"
                             " (it links: ${linked})")
      elseif(is_header AND NOT other IN_LIST PUBLIC_${folder})
        string(APPEND faults "\n  src/${file}: ${line}: a header of ${folder} includes ${other},"
                             " which ${folder} links privately; link it PUBLIC")
      endif()
      list(APPEND included ${other})
      if(is_header)
        list(APPEND included_by_headers ${other})
      endif()
    endforeach()
  endforeach()
  foreach(other IN LISTS linked)
    if(NOT other IN_LIST included)
      string(APPEND faults "\n  src/${folder}/ links ${other} but includes nothing of it")
    elseif(other IN_LIST PUBLIC_${folder} AND NOT other IN_LIST included_by_headers)
      string(APPEND faults "\n  src/${folder}/ links ${other} PUBLIC but only its source files"
                           " include it; link it PRIVATE")
    endif()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "The includes of src/ break the folder libraries' layering "
                      "(orvane_layer in CMakeLists.txt):${faults}")
endif()
