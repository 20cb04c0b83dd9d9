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

# A node:test file of app/tests run against this build's test host; a lock makes it take turns with the
# other tests that hold it.
#   ulvo_host_node_test(NAME FILE LABEL TIMEOUT [LOCK])
find_program(ULVO_HOST_NODE node)
function(ulvo_host_node_test name file label timeout)
  set(path ${CMAKE_CURRENT_LIST_DIR}/tests/${file})
  if(NOT (TARGET ulvo-loopback AND ULVO_HOST_NODE AND EXISTS ${path}))
    return()
  endif()
  add_test(NAME ${name} COMMAND ${ULVO_HOST_NODE} --test --test-concurrency=1 --test-reporter=spec ${path})
  set_tests_properties(${name} PROPERTIES LABELS ${label} TIMEOUT ${timeout}
    ENVIRONMENT "ULVO_LOOPBACK=$<TARGET_FILE:ulvo-loopback>")
  if(ARGN)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${ARGN})
  endif()
endfunction()

# The tray through the test host and Chromium (the page harness lives in web/test/harness).
ulvo_host_node_test(ulvo_tray_browser tray_browser.test.mjs browser 300 ulvo_loopback_chromium)
# The call card through the test host and Chromium: its window, its page in a second tab, its place on the
# virtual screen.
ulvo_host_node_test(ulvo_card_browser card_browser.test.mjs browser 300 ulvo_loopback_chromium)
# SIGTERM in the middle of a recording made through the test host (the page test of the same recording is
# web/test/browser/capture.test.js, registered by web/). The decoders are programs (opusdec, opusinfo).
ulvo_host_node_test(ulvo_capture_process capture_process.test.mjs process 240)

# The call card of the application itself on a real desktop (GTK under with-display), in process.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/tests/desktop/CMakeLists.txt)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests/desktop ${CMAKE_CURRENT_BINARY_DIR}/tests/desktop)
endif()
