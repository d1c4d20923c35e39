cmake_minimum_required(VERSION 3.25)

# Fails when a file includes a header it may not: includes between the folders of src/ point only
# down the layers (design.md), the simulator shares only the pure framing helpers with the tool,
# and each test, benchmark and fuzz folder reaches only the layers it is about. Run as a build step
# over every source (src/CMakeLists.txt), so a forbidden include fails the build that brings it in.
#
#   cmake -DROOT=<project folder> [-DSTAMP=<file>] -P check_layers.cmake
#
# Every form counts: "layer/x.h" and <layer/x.h> as the compiler finds them on the folder's
# include path, "../layer/x.h" against the including file's folder, in sources, headers, .def
# tables and .rc resource scripts.

if(NOT ROOT)
  message(FATAL_ERROR "check_layers.cmake: pass -DROOT=<project folder>")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

# The layers of src/, lowest first, and the layers each may include besides its own.
set(layers platform link commands config host calibration engine update ui app)
set(below_platform "")
set(below_link "platform")
set(below_commands "link;platform")
set(below_config "platform")
set(below_host "config;platform")
set(below_calibration "commands;link;config;platform")
set(below_engine "calibration;commands;link;config;host;platform")
set(below_update "engine;calibration;commands;link;config;host;platform")
set(below_ui "update;engine;calibration;commands;link;config;host;platform")
set(below_app "ui;update;engine;calibration;commands;link;config;host;platform")

# src/<layer> and every layer below it, as folders of the project.
function(layer_and_below out layer)
  set(names ${layer} ${below_${layer}})
  list(TRANSFORM names PREPEND "src/")
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# What each folder may include besides itself: folders, or single files where a folder may take
# only part of another. Keys and entries are paths from the project's folder.
foreach(layer ${layers})
  set(allowed_src/${layer} ${below_${layer}})
  list(TRANSFORM allowed_src/${layer} PREPEND "src/")
  # Tests of a layer: that layer and those below it, the fixtures of the tests below it and the
  # shared ones, and the simulator as the router on the other end of the line.
  layer_and_below(allowed_tests/${layer} ${layer})
  set(below_tests ${below_${layer}})
  list(TRANSFORM below_tests PREPEND "tests/")
  list(APPEND allowed_tests/${layer} ${below_tests} tests/support sim)
endforeach()
# The simulator plays the router: it shares the CRC and the escaping with the tool and nothing
# else, so that it can never agree with the tool's parsers by reusing them.
set(allowed_sim src/link/crc16.h src/link/hdlc.h src/link/deframer.h)
# The shared fixtures drive the engine against the simulator; nothing above the engine.
layer_and_below(allowed_tests/support engine)
list(APPEND allowed_tests/support sim)
# The simulator's tests, some of which talk to it with the tool's own commands.
layer_and_below(allowed_tests/sim commands)
list(APPEND allowed_tests/sim sim tests/support)
# The Linux host devices over umockdev, as port discovery and the command line see them.
layer_and_below(allowed_tests/udev host)
list(APPEND allowed_tests/udev tests/support sim)
# The Windows build under Wine, up to its dialog program.
layer_and_below(allowed_tests/wine app)
list(APPEND allowed_tests/wine tests/support)
# Benchmarks measure the update as the workers run it, and what it stands on, against the
# simulator.
layer_and_below(allowed_bench ui)
list(APPEND allowed_bench tests/support sim)
# Fuzz harnesses: the parsers of router bytes, of the web reply and the markup reader.
set(allowed_fuzz src/link src/commands src/config src/host src/platform)

# Includes known to break the rules, each waiting for its fix: they are reported on every run
# instead of failing it, and an entry whose file no longer has the include fails the check, so
# the list only shrinks. Never add to it to let a new include through.
set(known_violations "")

# The folders, below the project's, that the compiler searches for a folder's includes (the
# including file's own folder comes first for the quoted form).
set(search_src src)
set(search_sim . src)
set(search_tests tests src .)
set(search_bench tests/support src .)
set(search_fuzz fuzz src)

# The folder whose rules apply to a file (a path from the project's folder), or nothing.
function(zone_of out path)
  set(zone "")
  if(path MATCHES "^(src|tests)/([^/]+)/")
    set(zone "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}")
  elseif(path MATCHES "^(sim|bench|fuzz)/")
    set(zone "${CMAKE_MATCH_1}")
  endif()
  set(${out} "${zone}" PARENT_SCOPE)
endfunction()

# The file an include names, as a path from the project's folder; empty for a header outside the
# project (the system's, a library's).
function(resolve out source quote path)
  get_filename_component(dir "${source}" DIRECTORY)
  set(found "")
  if(path MATCHES "^\\.\\.?/")
    get_filename_component(found "${path}" ABSOLUTE BASE_DIR "${dir}")
  else()
    if(quote STREQUAL "\"" AND EXISTS "${dir}/${path}")
      set(found "${dir}/${path}")
    else()
      file(RELATIVE_PATH from "${ROOT}" "${source}")
      string(REGEX MATCH "^[^/]+" tree "${from}")
      foreach(search ${search_${tree}})
        if(EXISTS "${ROOT}/${search}/${path}")
          get_filename_component(found "${ROOT}/${search}/${path}" ABSOLUTE)
          break()
        endif()
      endforeach()
    endif()
    # A header not written yet (generated at build time, or about to be): named by its folder.
    if(NOT found AND path MATCHES "^([a-z_]+)/")
      set(first "${CMAKE_MATCH_1}")
      if(first IN_LIST layers)
        set(found "${ROOT}/src/${path}")
      elseif(first STREQUAL "sim")
        set(found "${ROOT}/${path}")
      elseif(first STREQUAL "support")
        set(found "${ROOT}/tests/${path}")
      endif()
    endif()
  endif()
  set(relative "")
  if(found)
    file(RELATIVE_PATH relative "${ROOT}" "${found}")
    if(relative MATCHES "^\\.\\./")
      set(relative "")
    endif()
  endif()
  set(${out} "${relative}" PARENT_SCOPE)
endfunction()

set(patterns "")
foreach(tree src sim bench fuzz tests)
  foreach(extension cpp h hpp inc def rc)
    list(APPEND patterns "${ROOT}/${tree}/*.${extension}")
  endforeach()
endforeach()
file(GLOB_RECURSE sources ${patterns})
list(SORT sources)

set(failures "")
set(unlisted "")
set(known_seen "")
foreach(source ${sources})
  file(RELATIVE_PATH shown "${ROOT}" "${source}")
  zone_of(zone "${shown}")
  if(NOT zone)
    continue()
  endif()
  if(NOT DEFINED allowed_${zone})
    list(APPEND unlisted "  ${shown}: ${zone}/ has no list of what it may include")
    continue()
  endif()
  file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]+[>\"]")
  foreach(line ${lines})
    string(REGEX MATCH "include[ \t]*([<\"])([^>\"]+)[>\"]" _ "${line}")
    set(quote "${CMAKE_MATCH_1}")
    set(path "${CMAKE_MATCH_2}")
    resolve(target "${source}" "${quote}" "${path}")
    if(NOT target)
      continue()
    endif()
    zone_of(target_zone "${target}")
    if(NOT target_zone OR target_zone STREQUAL zone)
      continue()
    endif()
    set(allowed FALSE)
    foreach(entry ${allowed_${zone}})
      string(FIND "${target}/" "${entry}/" at)
      if(at EQUAL 0)
        set(allowed TRUE)
        break()
      endif()
    endforeach()
    if(NOT allowed AND "${shown} -> ${target}" IN_LIST known_violations)
      list(APPEND known_seen "${shown} -> ${target}")
      message(WARNING "Known include up the layers, still to be moved: ${shown} -> ${target}")
      set(allowed TRUE)
    endif()
    if(NOT allowed)
      string(STRIP "${line}" line)
      list(JOIN allowed_${zone} ", " may)
      if(NOT may)
        set(may "nothing else")
      endif()
      list(APPEND failures "  ${shown}: ${line} reaches ${target} (${zone}/ may include: ${may})")
    endif()
  endforeach()
endforeach()

foreach(known ${known_violations})
  string(REGEX REPLACE " -> .*" "" file "${known}")
  if(EXISTS "${ROOT}/${file}" AND NOT known IN_LIST known_seen)
    list(APPEND failures "  ${known}: gone; take it off the list of known includes")
  endif()
endforeach()

if(failures OR unlisted)
  set(text "")
  if(failures)
    list(JOIN failures "\n" text)
    set(text "Includes that point up the layers or out of their folder's reach:\n${text}")
  endif()
  if(unlisted)
    list(JOIN unlisted "\n" more)
    set(text "${text}\nFolders without a list in cmake/check_layers.cmake:\n${more}")
  endif()
  message(FATAL_ERROR "${text}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
