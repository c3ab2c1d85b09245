# parlivo_add_child_folders(): adds every folder beside the calling CMakeLists.txt that has a
# CMakeLists.txt of its own (one folder per module in the test and benchmark trees). A folder
# added later is found on the next build.
function(parlivo_add_child_folders)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
