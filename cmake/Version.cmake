# Writes the plug-in's version header from scripts/version (`git describe --tags --always`, with
# "-modified" for sources that differ from the commit), with the time every time stamp of the
# build takes: SOURCE_DATE_EPOCH when set, else the commit's time, so that two builds of one
# commit are the same bytes. The file is rewritten only when either changed,
# so that an unchanged build does not link again.
# cmake -DSOURCE=DIR -DOUTPUT=FILE -P Version.cmake
execute_process(COMMAND ${SOURCE}/scripts/version ${SOURCE}
                OUTPUT_VARIABLE version
                OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE failed
                ERROR_QUIET)
if(failed OR version STREQUAL "")
  set(version "unknown")
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git log -1 --format=%ct
                  WORKING_DIRECTORY ${SOURCE}
                  OUTPUT_VARIABLE epoch
                  OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  set(epoch 0)
endif()
# Windows wants four numbers: a tag vMAJOR.MINOR[.PATCH] and the commits since it, else zeros.
set(numbers "0,0,0,0")
if(version MATCHES "^v?([0-9]+)\\.([0-9]+)(\\.([0-9]+))?(-([0-9]+)-g[0-9a-f]+)?(-modified)?$")
  set(patch 0)
  set(commits 0)
  if(CMAKE_MATCH_4)
    set(patch ${CMAKE_MATCH_4})
  endif()
  if(CMAKE_MATCH_6)
    set(commits ${CMAKE_MATCH_6})
  endif()
  set(numbers "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${patch},${commits}")
endif()
set(text "// Written by cmake/Version.cmake at build time.
#define VANTOR_VERSION_STRING \"${version}\"
#define VANTOR_VERSION_NUMBERS ${numbers}
#define VANTOR_SOURCE_DATE_EPOCH ${epoch}
")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
