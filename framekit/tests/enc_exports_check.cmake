# Fails unless every motion-search entry point is a defined dynamic symbol
# of libframekit. Run with -DNM=<nm> -DLIB=<libframekit.so>.
set(names lumo_me_search lumo_me_p16x16 lumo_me_p8x8 lumo_me_p16x8 lumo_me_p8x16
    lumo_me_psub8x8 lumo_me_l1_p8x8 lumo_me_l1_p8x4 lumo_me_l1_p4x8 lumo_me_l1_p4x4
    lumo_subrefine lumo_subrefine_block)
execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
foreach(n IN LISTS names)
  if(NOT syms MATCHES " T ${n}\n")
    message(FATAL_ERROR "${n} is not exported from ${LIB}")
  endif()
endforeach()
list(LENGTH names count)
message(STATUS "${count} search entry points exported")
