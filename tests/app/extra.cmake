# The video tests run the stand-in extractor of the orchestration tests.
if(TARGET tst_app_video)
  target_sources(tst_app_video PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/orchestration/extractorstub.cpp)
  target_include_directories(tst_app_video PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/orchestration)
endif()
