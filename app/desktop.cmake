# The desktop side of the application: the tray body of app_setup, the product `ulvo` on the GTK backend,
# and their tests. Included by app/CMakeLists.txt; every target it needs may still be missing.
target_sources(ulvo_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tray.cpp)

# The product records real sound through the sound server; no fake backend is linked into it.
if(TARGET ulvo_shell_gtk AND TARGET ${ulvo_page_assets} AND TARGET ulvo_capture_pulse)
  add_executable(ulvo ${CMAKE_CURRENT_LIST_DIR}/main_gtk.cpp)
  target_link_libraries(ulvo PRIVATE ulvo_app ulvo_capture_plugin ulvo_shell_gtk ${ulvo_page_assets} ulvo_capture_pulse)
endif()

# Tray logic on the fake backend.
if(TARGET ulvo_shell_fake AND TARGET ulvo_stand_in_assets AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/tests/tray_test.cpp)
  add_executable(ulvo_tray_test ${CMAKE_CURRENT_LIST_DIR}/tests/tray_test.cpp)
  target_include_directories(ulvo_tray_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)
  target_link_libraries(ulvo_tray_test PRIVATE
    ulvo_app ulvo_capture_plugin ulvo_shell_fake ulvo_stand_in_assets ulvo_capture_fake GTest::gtest_main)
  gtest_discover_tests(ulvo_tray_test PROPERTIES LABELS unit TIMEOUT 60
    ENVIRONMENT "XDG_DATA_HOME=${CMAKE_CURRENT_BINARY_DIR}/tray-test-data")
endif()

# The product binary on a private display and session bus.
if(TARGET ulvo AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/tests/tray_desktop_test.sh)
  set(ulvo_with_display ${CMAKE_CURRENT_LIST_DIR}/../shell/gtk/tests/with-display)
  foreach(case IN ITEMS tray close-without-host close-without-watcher host-gone no-display)
    add_test(NAME ulvo_desktop_${case}
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/tests/tray_desktop_test.sh ${case} $<TARGET_FILE:ulvo>
              ${ulvo_with_display} $<TARGET_FILE:fake_sni_watcher>)
    set_tests_properties(ulvo_desktop_${case} PROPERTIES LABELS desktop TIMEOUT 240
      ENVIRONMENT "UBSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/../shell/gtk/tests/ubsan.supp")
  endforeach()
endif()

# The tray through the test host and Chromium (the page harness lives in web/test/harness).
find_program(ULVO_TRAY_NODE node)
if(TARGET ulvo-loopback AND ULVO_TRAY_NODE AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/tests/tray_browser.test.mjs)
  add_test(NAME ulvo_tray_browser
    COMMAND ${ULVO_TRAY_NODE} --test --test-concurrency=1 ${CMAKE_CURRENT_LIST_DIR}/tests/tray_browser.test.mjs)
  set_tests_properties(ulvo_tray_browser PROPERTIES LABELS browser TIMEOUT 300
    ENVIRONMENT "ULVO_LOOPBACK=$<TARGET_FILE:ulvo-loopback>")
endif()

# SIGTERM in the middle of a recording made through the test host (the page test of the same recording is
# web/test/browser/capture.test.js, registered by web/). The decoders are programs (opusdec, opusinfo).
find_program(ULVO_CAPTURE_NODE node)
if(TARGET ulvo-loopback AND ULVO_CAPTURE_NODE AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/tests/capture_process.test.mjs)
  add_test(NAME ulvo_capture_process
    COMMAND ${ULVO_CAPTURE_NODE} --test --test-concurrency=1 --test-reporter=spec
            ${CMAKE_CURRENT_LIST_DIR}/tests/capture_process.test.mjs)
  set_tests_properties(ulvo_capture_process PROPERTIES LABELS process TIMEOUT 240
    ENVIRONMENT "ULVO_LOOPBACK=$<TARGET_FILE:ulvo-loopback>")
endif()
