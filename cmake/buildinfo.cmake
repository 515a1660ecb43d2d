# The build's identity for the About box: the version and the commit the
# sources came from ("+" when they differ from it), or "unknown" away from a
# clone. Written only when it changes, so a build of the same sources
# compiles nothing again.
#   cmake -DSOURCE=dir -DOUT=file -DVERSION=x.y.z -P buildinfo.cmake
cmake_minimum_required(VERSION 3.25)
set(build unknown)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND commit)
    set(build ${commit})
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND changes)
      string(APPEND build "+")
    endif()
  endif()
endif()
set(text "// Made at build time by cmake/buildinfo.cmake; do not edit.\n#pragma once\n#define KESTRIX_VERSION \"${VERSION}\"\n#define KESTRIX_BUILD \"${build}\"\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
