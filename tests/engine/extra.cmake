# Tests that run the download driver of bench/ as a child process.
foreach(name videostreams killresume fetchdriver)
  if(TEST engine_${name})
    set_property(TEST engine_${name} APPEND PROPERTY ENVIRONMENT "TOVARO_FETCH=$<TARGET_FILE:tovaro-fetch>")
    add_dependencies(tst_engine_${name} tovaro-fetch)
  endif()
endforeach()

# The video-stream test runs 27 downloads, each with several ffmpeg runs (merge, verification,
# the stream hashes): on two busy cores they take about half a minute each, more than the
# common limit of one test program.
if(TEST engine_videostreams)
  set_tests_properties(engine_videostreams PROPERTIES TIMEOUT 1800)
endif()
