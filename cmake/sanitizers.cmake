# VELTO_SANITIZE picks the sanitizers every target of the build is compiled with:
#   address (or ON)  AddressSanitizer and UndefinedBehaviorSanitizer (the dev preset)
#   thread           ThreadSanitizer (the tsan preset), for the tests that run routers side by side
#   OFF (or empty)   none
# The two cannot share a build: their runtimes each want the whole address space.

set(VELTO_SANITIZE "OFF" CACHE STRING "Sanitizers: address (ASan+UBSan, also ON), thread (TSan) or OFF")
set_property(CACHE VELTO_SANITIZE PROPERTY STRINGS OFF address thread)

string(TOLOWER "${VELTO_SANITIZE}" velto_sanitize)
if(velto_sanitize MATCHES "^(on|address)$")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
elseif(velto_sanitize STREQUAL "thread")
  # ThreadSanitizer slows a program five to fifteen times; unoptimised on top of that the tests'
  # scaled reply deadlines would be missed, so it compiles at -O1 (still with the debug build's
  # line tables for its reports).
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=thread)
  # The tsan test preset has every report written here (TSAN_OPTIONS log_path): a report of a
  # program a test starts would otherwise be lost in the output the test reads. The runtime drops
  # a report silently when the folder is missing.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/reports)
elseif(NOT velto_sanitize MATCHES "^(off|0|no|false|)$")
  message(FATAL_ERROR "VELTO_SANITIZE must be address, thread or OFF, not '${VELTO_SANITIZE}'")
endif()
