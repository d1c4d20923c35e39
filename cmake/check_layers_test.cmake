cmake_minimum_required(VERSION 3.25)

# Runs check_layers.cmake over a small project holding one forbidden include in each form the
# compiler accepts, beside allowed ones in the same forms: every forbidden one must be reported,
# and nothing else.
#
#   cmake -DSCRIPT=<check_layers.cmake> -DWORK=<empty folder to use> -P check_layers_test.cmake

if(NOT SCRIPT OR NOT WORK)
  message(FATAL_ERROR "check_layers_test.cmake: pass -DSCRIPT=<script> and -DWORK=<folder>")
endif()
file(REMOVE_RECURSE "${WORK}")

# path, then its lines (a ";" ends a line).
function(fixture path)
  list(JOIN ARGN "\n" text)
  file(WRITE "${WORK}/${path}" "${text}\n")
endfunction()

# Headers the includes reach.
fixture(src/platform/clock.h "#pragma once")
fixture(src/link/crc16.h "#pragma once")
fixture(src/link/hdlc.h "#pragma once" "#include \"link/crc16.h\"")
fixture(src/link/packet_link.h "#pragma once")
fixture(src/commands/packet.h "#pragma once" "#include \"link/packet_link.h\"")
fixture(src/engine/engine.h "#pragma once")
fixture(src/ui/panel.h "#pragma once")
fixture(src/ui/texts.def "TEXT(kHello, \"Hello\")")
fixture(src/app/commands.h "#pragma once")
fixture(tests/support/fixture.h "#pragma once" "#include \"engine/engine.h\"")
fixture(tests/engine/engine_fixture.h "#pragma once")

# Allowed: down the layers in every form, a folder's own files, the system's headers, the
# simulator's share of the link, a test's own layer, the fixtures and the tests below it.
fixture(src/ui/view.cpp
        "#include <vector>"
        "#include \"panel.h\""
        "#include \"ui/texts.def\""
        "#include \"engine/engine.h\""
        "#  include <engine/engine.h>"
        "#include \"../engine/engine.h\""
        "#include \"./panel.h\"")
fixture(src/engine/generated.cpp "#include \"engine/not_written_yet.h\"")
fixture(sim/router.cpp "#include \"link/crc16.h\"" "#include \"link/hdlc.h\"")
fixture(tests/ui/view_test.cpp
        "#include <gtest/gtest.h>"
        "#include \"ui/panel.h\""
        "#include \"support/fixture.h\""
        "#include \"engine/engine_fixture.h\""
        "#include \"sim/router.h\"")
fixture(bench/engine_bench.cpp "#include \"engine/engine.h\"" "#include \"fixture.h\"")
fixture(fuzz/packet_fuzz.cpp "#include \"commands/packet.h\"")

# Forbidden, one form each.
fixture(src/engine/quoted.cpp "#include \"ui/panel.h\"")
fixture(src/engine/angled.cpp "#include <ui/panel.h>")
fixture(src/engine/relative.h "#include \"../ui/panel.h\"")
fixture(src/link/not_written_yet.cpp "#include \"commands/packet_codec.h\"")
fixture(src/engine/texts.def "#include \"ui/texts.def\"")
fixture(src/host/version.rc "#include <windows.h>" "#include <engine/engine.h>")
fixture(sim/parser.cpp "#include \"link/packet_link.h\"")
fixture(tests/link/link_test.cpp "#include \"commands/packet.h\"")
fixture(tests/link/relative_test.cpp "#include \"../../src/ui/panel.h\"")
fixture(tests/support/ui_fixture.h "#include \"ui/panel.h\"")
fixture(bench/app_bench.cpp "#include \"app/commands.h\"")
fixture(fuzz/engine_fuzz.cpp "#include \"engine/engine.h\"")
fixture(tests/elsewhere/other_test.cpp "#include \"platform/clock.h\"")

set(expected
    "src/engine/quoted.cpp: #include \"ui/panel.h\" reaches src/ui/panel.h"
    "src/engine/angled.cpp: #include <ui/panel.h> reaches src/ui/panel.h"
    "src/engine/relative.h: #include \"../ui/panel.h\" reaches src/ui/panel.h"
    "src/link/not_written_yet.cpp: #include \"commands/packet_codec.h\" reaches src/commands/packet_codec.h"
    "src/engine/texts.def: #include \"ui/texts.def\" reaches src/ui/texts.def"
    "src/host/version.rc: #include <engine/engine.h> reaches src/engine/engine.h"
    "sim/parser.cpp: #include \"link/packet_link.h\" reaches src/link/packet_link.h"
    "tests/link/link_test.cpp: #include \"commands/packet.h\" reaches src/commands/packet.h"
    "tests/link/relative_test.cpp: #include \"../../src/ui/panel.h\" reaches src/ui/panel.h"
    "tests/support/ui_fixture.h: #include \"ui/panel.h\" reaches src/ui/panel.h"
    "bench/app_bench.cpp: #include \"app/commands.h\" reaches src/app/commands.h"
    "fuzz/engine_fuzz.cpp: #include \"engine/engine.h\" reaches src/engine/engine.h"
    "tests/elsewhere/other_test.cpp: tests/elsewhere/ has no list")

execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${WORK} -P "${SCRIPT}" RESULT_VARIABLE result
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
set(problems "")
if(result EQUAL 0)
  list(APPEND problems "the check passed a project with forbidden includes")
endif()
foreach(line ${expected})
  string(FIND "${output}" "  ${line}" at)
  if(at EQUAL -1)
    list(APPEND problems "not reported: ${line}")
  endif()
endforeach()
# Every report line is one of the expected: nothing allowed was reported.
string(REGEX MATCHALL "[^\n]*( reaches | has no list )[^\n]*" reported "${output}")
list(LENGTH reported count)
list(LENGTH expected wanted)
if(NOT count EQUAL wanted)
  list(APPEND problems "${count} lines reported where ${wanted} were expected")
endif()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "check_layers.cmake:\n  ${text}\nIts output:\n${output}")
endif()
message(STATUS "check_layers.cmake reported each of the ${wanted} forbidden includes, and only them")
