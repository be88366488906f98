# cmake -DSOURCE=<dist/programdir> -DDEST=<program folder> -P CopyProgramDir.cmake
# Copies every file that differs; corvant.ini only when the folder has none, since the program
# and its user write to it.
file(GLOB_RECURSE files RELATIVE ${SOURCE} ${SOURCE}/*)
foreach(relative IN LISTS files)
  if(relative STREQUAL "corvant.ini" AND EXISTS ${DEST}/corvant.ini)
    continue()
  endif()
  get_filename_component(folder ${DEST}/${relative} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${SOURCE}/${relative} ${DEST}/${relative}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot copy ${relative} to ${DEST}")
  endif()
endforeach()
