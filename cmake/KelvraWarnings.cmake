# The warnings the tree is built with, set on each target (kelvra_warnings)
# rather than for every target of a project that includes this one.
#
# All code: -Wall -Wextra. The library's layers (src/base/, src/models/,
# src/predictor/, src/transform/, src/archive/), the C interface (src/capi/),
# the programs (src/cli/), the unit tests and the fuzz targets are clean
# under the stricter set too, which they keep: -Wshadow, and -Wconversion
# -Wsign-conversion where every
# conversion is written out. KELVRA_WERROR (CI) makes every warning an
# error.
option(KELVRA_WERROR "Treat compiler warnings as errors" OFF)

set(KELVRA_STRICT_WARNINGS -Wshadow -Wconversion -Wsign-conversion)

# kelvra_warnings(TARGET [STRICT]): STRICT adds the whole stricter set to
# the target's sources.
function(kelvra_warnings target)
  cmake_parse_arguments(KW "STRICT" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KW_STRICT)
    target_compile_options(${target} PRIVATE ${KELVRA_STRICT_WARNINGS})
  endif()
  if(KELVRA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The library's sources that take the stricter set, named by folder: a new
# folder below src/ joins the list once it is clean.
function(kelvra_strict_sources)
  set(strict ${ARGN})
  list(FILTER strict INCLUDE REGEX ".*/src/(base|models|predictor|transform|archive|capi)/.*")
  set_property(SOURCE ${strict} DIRECTORY ${CMAKE_SOURCE_DIR}
      APPEND PROPERTY COMPILE_OPTIONS ${KELVRA_STRICT_WARNINGS})
endfunction()
