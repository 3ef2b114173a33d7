# embed_files(OUTPUT file1 name1 file2 name2 ...): compiles files into the program as byte arrays,
# reachable through corvane::embedded(name).
function(embed_files output)
  set(inputs)
  set(args ${ARGN})
  list(LENGTH args count)
  math(EXPR last "${count} - 1")
  set(pairs)
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET args ${i} file)
    list(GET args ${j} name)
    list(APPEND inputs ${file})
    list(APPEND pairs "${file}=${name}")
  endforeach()
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} "-DPAIRS=${pairs}" -P ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    DEPENDS ${inputs} ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    VERBATIM)
endfunction()
