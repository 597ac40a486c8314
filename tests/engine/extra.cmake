# Tests that run the download driver of bench/ as a child process.
foreach(name videostreams killresume fetchdriver)
  if(TEST engine_${name})
    set_property(TEST engine_${name} APPEND PROPERTY ENVIRONMENT "TOVARO_FETCH=$<TARGET_FILE:tovaro-fetch>")
    add_dependencies(tst_engine_${name} tovaro-fetch)
  endif()
endforeach()
