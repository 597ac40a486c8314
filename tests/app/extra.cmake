# The video tests run the stand-in extractor of the orchestration tests (their helper library,
# compiled once).
if(TARGET tst_app_video AND TARGET tovaro_test_orchestration_support)
  target_link_libraries(tst_app_video PRIVATE tovaro_test_orchestration_support)
endif()
