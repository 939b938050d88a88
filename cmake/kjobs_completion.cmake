# Writes the shell completion scripts that the built kjobs prints:
#   cmake -DKJOBS=path/to/kjobs -DOUT=folder -P kjobs_completion.cmake
# OUT/kjobs for bash, OUT/_kjobs for zsh.
file(MAKE_DIRECTORY ${OUT})
foreach(shell_file IN ITEMS "bash;kjobs" "zsh;_kjobs")
  list(GET shell_file 0 shell)
  list(GET shell_file 1 name)
  execute_process(COMMAND ${KJOBS} completion ${shell}
    OUTPUT_FILE ${OUT}/${name}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "kjobs completion ${shell} failed: ${failed}")
  endif()
endforeach()
