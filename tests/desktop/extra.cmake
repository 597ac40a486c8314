# The window test asks the X server itself what it shows.
if(TARGET tst_desktop_windowsight)
  target_link_libraries(tst_desktop_windowsight PRIVATE PkgConfig::XCB)
endif()
