# Settings of the browser tests beyond the folder convention.
if(TARGET tovaro_test_browser_support)
  target_compile_definitions(tovaro_test_browser_support PUBLIC TOVARO_BRIDGE_PATH="$<TARGET_FILE:tovaro-bridge>")
  add_dependencies(tovaro_test_browser_support tovaro-bridge)
endif()
