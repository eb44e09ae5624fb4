# Fails unless LIBRARY exports exactly the ten driver functions.
# Usage: cmake -DNM=<nm> -DLIBRARY=<file> -P CheckExports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
set(expected FT_GetQueueStatus FT_ListDevices FT_OpenEx FT_Purge FT_Read FT_SetBaudRate
             FT_SetDataCharacteristics FT_SetFlowControl FT_SetTimeouts FT_Write)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported: ${names}\nexpected: ${expected}")
endif()
