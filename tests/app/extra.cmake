# The video tests run the stand-in extractor of the orchestration tests (their helper library,
# compiled once).
if(TARGET tst_app_video AND TARGET tovaro_test_orchestration_support)
  target_link_libraries(tst_app_video PRIVATE tovaro_test_orchestration_support)
endif()

# A program that restarts itself through the controller, for the restart test.
if(TARGET tst_app_controller)
  add_executable(tovaro-restart-probe ${dir}/restartprobe/main.cpp)
  target_link_libraries(tovaro-restart-probe PRIVATE tovaro_options tovaro_app tovaro_test_app_support)
  target_compile_definitions(tst_app_controller PRIVATE TOVARO_RESTART_PROBE="$<TARGET_FILE:tovaro-restart-probe>")
  add_dependencies(tst_app_controller tovaro-restart-probe)
endif()
