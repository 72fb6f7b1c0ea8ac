# Fails when a test hook or an internal C++ symbol is a defined dynamic
# symbol of libframekit, or when the shipped interface lost its entry points.
# Run with -DNM=<nm> -DLIB=<libframekit.so>.
set(hidden lumo_enc_force_partition lumo_enc_early_skip lumo_enc_early_skip_count
    lumo_enc_mb_type lumo_enc_block_mv lumo_enc_reconstruction lumo_enc_slice_count
    lumo_enc_next_qp)
set(kept lumo_decoder_open lumo_decoder_decode lumo_encoder_open lumo_encoder_encode
    lumo_picture_malloc convert Java_com_Yarro_video_controller_NativeFramekit_DecoderDecode
    JNI_OnLoad)
execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
foreach(n IN LISTS hidden)
  if(syms MATCHES " [A-Za-z] ${n}\n")
    message(FATAL_ERROR "test hook ${n} is exported from ${LIB}")
  endif()
endforeach()
if(syms MATCHES " [A-Za-z] _Z[^\n]*framekit")
  message(FATAL_ERROR "internal C++ symbols are exported from ${LIB}")
endif()
foreach(n IN LISTS kept)
  if(NOT syms MATCHES " T ${n}\n")
    message(FATAL_ERROR "${n} is not exported from ${LIB}")
  endif()
endforeach()
