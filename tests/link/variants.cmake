# Linking the variants: a program of one variant links against its own
# static library and runs; against the other variant's library alone it
# does not link (each variant's names are in a namespace of their own);
# with parts of both variants and both static libraries it does not link
# either, instead of running one variant's coder under the other's calls.
#   cmake -DCXX=... -DINCLUDE=... -DPLAIN=libkelvra.a -DCC=libkelvracc.a
#         -DSOURCE=tests/link -DWORK=folder -P variants.cmake
file(MAKE_DIRECTORY ${WORK})

function(run what expect_ok)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed:\n${out}")
  elseif(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "${what} succeeded")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

set(compile ${CXX} -std=c++20 -I${INCLUDE} -c)
run("compiling the Kelvra part" TRUE ${compile} -DKELVRA_VARIANT_PLAIN ${SOURCE}/variant_user.cpp
    -o ${WORK}/user_plain.o)
run("compiling the KelvraCC part" TRUE ${compile} -DKELVRA_VARIANT_CC ${SOURCE}/variant_user.cpp
    -o ${WORK}/user_cc.o)
run("compiling a part for both" FALSE ${compile} -DKELVRA_VARIANT_PLAIN -DKELVRA_VARIANT_CC
    ${SOURCE}/variant_user.cpp -o ${WORK}/user_both.o)
run("compiling the mains" TRUE ${compile} ${SOURCE}/one_variant.cpp -o ${WORK}/one.o)
run("compiling the mains" TRUE ${compile} ${SOURCE}/both_variants.cpp -o ${WORK}/both.o)

run("linking one variant" TRUE ${CXX} ${WORK}/one.o ${WORK}/user_plain.o ${PLAIN} -pthread -o ${WORK}/one)
run("running one variant" TRUE ${WORK}/one)
run("linking against the other variant" FALSE ${CXX} ${WORK}/one.o ${WORK}/user_plain.o ${CC} -pthread
    -o ${WORK}/other)
run("linking both variants" FALSE ${CXX} ${WORK}/both.o ${WORK}/user_plain.o ${WORK}/user_cc.o ${PLAIN} ${CC}
    -pthread -o ${WORK}/both)
if(NOT output MATCHES "kelvra_static_library_holds_one_variant")
  message(FATAL_ERROR "linking both variants failed for another reason:\n${output}")
endif()
