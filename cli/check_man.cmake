# check_man.cmake - fails when cli/ktcrypt.1 is not what pandoc makes of
# docs/ktcrypt.md (run "cmake --build BUILD --target ktcrypt_man" to renew it).
execute_process(COMMAND ${PANDOC} ${ARGS} -o ${OUT} ${SOURCE} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pandoc failed on ${SOURCE}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${PAGE} RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "${PAGE} is out of date with ${SOURCE}: cmake --build BUILD --target ktcrypt_man")
endif()
