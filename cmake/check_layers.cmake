cmake_minimum_required(VERSION 3.25)

# Fails when a file under src/ includes a header of a folder above its own: includes between the
# folders of src/ point only down the layers (design.md). Run as a build step over every source
# (src/CMakeLists.txt), so an upward include fails the build that brings it in.
#
#   cmake -DSOURCE_DIR=<src> -DSTAMP=<file> -P check_layers.cmake

# The folders each folder may include besides its own.
set(allowed_platform "")
set(allowed_link "platform")
set(allowed_commands "link;platform")
set(allowed_config "platform")
set(allowed_host "config;platform")
set(allowed_calibration "commands;link;config;platform")
set(allowed_engine "calibration;commands;link;config;host;platform")
set(allowed_ui "engine;calibration;commands;link;config;host;platform")
set(allowed_app "ui;engine;calibration;commands;link;config;host;platform")
set(folders platform link commands config host calibration engine ui app)

get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
set(failures "")
foreach(folder ${folders})
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.h")
  foreach(source ${sources})
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
    foreach(line ${lines})
      string(REGEX MATCH "\"([a-z_]+)/" _ "${line}")
      set(target "${CMAKE_MATCH_1}")
      if(target STREQUAL folder OR NOT target IN_LIST folders)
        continue()
      endif()
      if(NOT target IN_LIST allowed_${folder})
        file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
        string(STRIP "${line}" line)
        list(APPEND failures "  ${shown}: ${line} (${folder} may include: ${allowed_${folder}})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "Includes that point up the layers of src/:\n${text}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
