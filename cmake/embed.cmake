# Embeds files into a library as read-only data through the assembler's .incbin,
# so megabyte-sized model texts compile in no time.
#
# zorvi_embed(TARGET name FILES a.txt b.bin ...) defines, for every file, the
# symbols  res_<stem>  (the bytes followed by one NUL) and  res_<stem>_size
# (the byte count without that NUL); declare them with ZORVI_RESOURCE(stem)
# from platform/resource.h.
function(zorvi_embed)
  cmake_parse_arguments(E "" "TARGET" "FILES" ${ARGN})
  set(sources "")
  foreach(f ${E_FILES})
    get_filename_component(abs ${f} ABSOLUTE)
    get_filename_component(stem ${f} NAME_WE)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${stem}.S)
    file(WRITE ${out}.in
"    .section .rodata
    .global res_${stem}
    .global res_${stem}_size
    .type res_${stem}, @object
    .type res_${stem}_size, @object
    .balign 16
res_${stem}:
    .incbin \"${abs}\"
res_${stem}_end:
    .byte 0
    .balign 8
res_${stem}_size:
    .quad res_${stem}_end - res_${stem}
    .section .note.GNU-stack,\"\",@progbits
")
    configure_file(${out}.in ${out} COPYONLY)
    set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS ${abs})
    list(APPEND sources ${out})
  endforeach()
  add_library(${E_TARGET} STATIC ${sources})
endfunction()
