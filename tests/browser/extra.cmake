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

# Fuzz harnesses of both forms. Here a short smoke run over the seed corpus and 20,000
# mutations from a fixed seed (label fuzz, also run under the sanitizers); bench/fuzz.sh
# builds them for libFuzzer with TOVARO_LIBFUZZER in a build folder of its own.
set(tovaro_fuzz_dir ${dir}/fuzz)
# The harnesses' shared checks and the smoke driver, compiled once for both forms.
add_library(tovaro_fuzz_smoke STATIC ${tovaro_fuzz_dir}/fuzzsupport.cpp ${tovaro_fuzz_dir}/smokedriver.cpp)
target_link_libraries(tovaro_fuzz_smoke PUBLIC tovaro_options tovaro_browser)
target_include_directories(tovaro_fuzz_smoke PUBLIC ${tovaro_fuzz_dir})
foreach(form http line)
  add_executable(fuzz_intercept_${form}_smoke ${tovaro_fuzz_dir}/fuzz_${form}.cpp)
  target_link_libraries(fuzz_intercept_${form}_smoke PRIVATE tovaro_fuzz_smoke)
  add_test(NAME browser_fuzz_${form}
    COMMAND ${tovaro_test_runner} $<TARGET_FILE:fuzz_intercept_${form}_smoke> ${tovaro_fuzz_dir}/corpus/${form}
            --runs 20000 --seed 1)
  set_tests_properties(browser_fuzz_${form} PROPERTIES LABELS fuzz TIMEOUT 600)
  tovaro_label_needs(fuzz fuzz_intercept_${form}_smoke)
  if(TOVARO_LIBFUZZER)
    add_executable(fuzz_intercept_${form} ${tovaro_fuzz_dir}/fuzz_${form}.cpp ${tovaro_fuzz_dir}/fuzzsupport.cpp)
    target_link_libraries(fuzz_intercept_${form} PRIVATE tovaro_options tovaro_browser)
    target_include_directories(fuzz_intercept_${form} PRIVATE ${tovaro_fuzz_dir})
    target_link_options(fuzz_intercept_${form} PRIVATE -fsanitize=fuzzer)
  endif()
endforeach()
