# Settings of the browser tests beyond the folder convention.
if(TARGET tovaro_test_browser_support)
  # What tovaro-bridge starts when nobody listens, in the bridge tests.
  add_executable(tovaro-stub-app ${dir}/stubapp/main.cpp)
  target_link_libraries(tovaro-stub-app PRIVATE tovaro_options tovaro_browser)
  target_compile_definitions(tovaro_test_browser_support PUBLIC
    TOVARO_BRIDGE_PATH="$<TARGET_FILE:tovaro-bridge>"
    TOVARO_STUB_APP_PATH="$<TARGET_FILE:tovaro-stub-app>")
  add_dependencies(tovaro_test_browser_support tovaro-bridge tovaro-stub-app)
endif()

# The peers of another user need root; elsewhere the test reports itself skipped.
if(TEST browser_foreignpeer)
  set_tests_properties(browser_foreignpeer PROPERTIES SKIP_REGULAR_EXPRESSION "SKIP +: TestForeignPeer::initTestCase\\(\\)")
endif()
