# Stages a fresh install of the build for the install tests:
# cmake -DBUILD=<build> -DDESTDIR=<folder> -DPREFIX=<absolute prefix> -P stage.cmake
foreach(var BUILD DESTDIR PREFIX)
  if(NOT ${var})
    message(FATAL_ERROR "stage.cmake needs -D${var}=...")
  endif()
endforeach()
file(REMOVE_RECURSE ${DESTDIR})
set(ENV{DESTDIR} ${DESTDIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
