# Which build this is, for `velto --version` and the names of the release files: the project's
# version, what git says about the checked-out commit, the package's version key and the platform.
# Read when the build is configured (tools/test, tools/run and tools/release configure every time).

set(VELTO_GIT_DESCRIBE "")
set(VELTO_GIT_COUNT "")
set(VELTO_GIT_HASH "")
set(VELTO_SOURCE_DATE "")  # the commit's time (seconds since 1970), for generated files' dates
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" describe --tags --always --dirty
                  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE VELTO_GIT_DESCRIBE
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-list --count HEAD
                  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE VELTO_GIT_COUNT
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
                  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE VELTO_SOURCE_DATE
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short HEAD
                  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE VELTO_GIT_HASH
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

# The version the release files carry. A commit tagged v<project version> is that version; any
# other commit sorts after it in Debian's order (+git<commits>.<hash>), and uncommitted changes
# say so, so a file built from an edited tree is never mistaken for a clean one.
set(VELTO_RELEASE_VERSION "${PROJECT_VERSION}")
if(VELTO_GIT_DESCRIBE AND NOT VELTO_GIT_DESCRIBE STREQUAL "v${PROJECT_VERSION}")
  if(VELTO_GIT_COUNT AND VELTO_GIT_HASH)
    string(APPEND VELTO_RELEASE_VERSION "+git${VELTO_GIT_COUNT}.${VELTO_GIT_HASH}")
  endif()
  if(VELTO_GIT_DESCRIBE MATCHES "-dirty$")
    string(APPEND VELTO_RELEASE_VERSION ".dirty")
  endif()
endif()
if(NOT VELTO_GIT_DESCRIBE)
  set(VELTO_GIT_DESCRIBE "not from a git checkout")
endif()

# The package's version key: what the sample's efs.mbn is generated with. A package given with
# VELTO_PACKAGE_DIR says nothing of its key, so the key is shown only when its efs.mbn holds the
# text the update looks for (the key up to its last capital V).
set(VELTO_PACKAGE_KEY_TEXT "${VELTO_PACKAGE_VERSION_KEY}")
if(VELTO_PACKAGE_DIR)
  string(FIND "${VELTO_PACKAGE_VERSION_KEY}" "V" last_v REVERSE)
  if(last_v GREATER_EQUAL 0)
    string(SUBSTRING "${VELTO_PACKAGE_VERSION_KEY}" 0 ${last_v} searched)
  else()
    set(searched "${VELTO_PACKAGE_VERSION_KEY}")
  endif()
  string(REGEX REPLACE "([][+.*?()^$|\\\\])" "\\\\\\1" pattern "${searched}")
  set(found "")
  if(pattern)
    file(STRINGS "${VELTO_PACKAGE_DIR}/efs.mbn" found REGEX "${pattern}" LIMIT_COUNT 1)
  endif()
  if(NOT found)
    set(VELTO_PACKAGE_KEY_TEXT "not known (set VELTO_PACKAGE_VERSION_KEY to the package's key)")
  endif()
endif()

string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" VELTO_PLATFORM_TEXT)
set(build_type "${CMAKE_BUILD_TYPE}")
if(NOT build_type)
  set(build_type "no build type")
endif()
string(APPEND VELTO_PLATFORM_TEXT
       " (${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}, ${build_type})")

# The same texts as C++ string literals' contents.
foreach(text VELTO_RELEASE_VERSION VELTO_GIT_DESCRIBE VELTO_PACKAGE_KEY_TEXT VELTO_PLATFORM_TEXT)
  string(REPLACE "\\" "\\\\" ${text}_LITERAL "${${text}}")
  string(REPLACE "\"" "\\\"" ${text}_LITERAL "${${text}_LITERAL}")
endforeach()
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_version.h.in"
               "${CMAKE_BINARY_DIR}/generated/app/build_version.h" @ONLY)
