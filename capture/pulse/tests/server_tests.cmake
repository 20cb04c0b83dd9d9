# The server tests: the backend through the capture core against real sound servers that the tests start
# themselves (support/sound_server.*), each in its own $RUN folder with its own socket. One executable, run
# twice: on PulseAudio, and on PipeWire with pipewire-pulse (which needs a session bus, hence
# dbus-run-session). A missing program fails them under CI=true; outside CI the tests skip instead.
# Included from this folder's CMakeLists.txt, after its pure tests.
pkg_check_modules(ULVO_PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)

# Plays scripted tones, gaps, clicks and child processes' streams to a sink.
add_executable(ulvo_pulse_tone_feeder ${CMAKE_CURRENT_LIST_DIR}/support/tone_feeder.cpp)
target_link_libraries(ulvo_pulse_tone_feeder PRIVATE PkgConfig::ULVO_PULSE_SIMPLE)

# The harness: private daemons, players, modules and defaults, by pid and with bounded waits. The benchmark
# uses it too.
add_library(ulvo_pulse_sound_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/child_process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/sound_server.cpp
)
target_include_directories(ulvo_pulse_sound_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
target_compile_definitions(ulvo_pulse_sound_support PUBLIC
  ULVO_TONE_FEEDER="$<TARGET_FILE:ulvo_pulse_tone_feeder>")
target_link_libraries(ulvo_pulse_sound_support PUBLIC ulvo_capture_test_support Threads::Threads)
add_dependencies(ulvo_pulse_sound_support ulvo_pulse_tone_feeder)

set(ulvo_pulse_server_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/server_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_harness_test.cpp
)
# The recordings through the capture core on the backend.
list(APPEND ulvo_pulse_server_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/capture_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_rig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_signal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_channels_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_device_end_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_listing_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_process_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_waits_test.cpp
)
add_executable(ulvo_pulse_server_tests ${ulvo_pulse_server_test_sources})
target_include_directories(ulvo_pulse_server_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
# The requests name only the fields a case sets; g++ 12 warns of every defaulted one left out.
target_compile_options(ulvo_pulse_server_tests PRIVATE -Wno-missing-field-initializers)
target_link_libraries(ulvo_pulse_server_tests PRIVATE
  ulvo_capture_pulse ulvo_pulse_sound_support ulvo_capture_test_support GTest::gtest_main Threads::Threads)

# Left as the bare name when missing, the PipeWire run then fails to start: a failure, never a skip.
find_program(ULVO_DBUS_RUN_SESSION dbus-run-session)
if(NOT ULVO_DBUS_RUN_SESSION)
  set(ULVO_DBUS_RUN_SESSION dbus-run-session)
endif()

add_test(NAME capture_sound_pulseaudio COMMAND ulvo_pulse_server_tests)
set_tests_properties(capture_sound_pulseaudio PROPERTIES ENVIRONMENT "ULVO_SOUND_SERVER=pulseaudio")
# The cases that need a PulseAudio daemon's own behaviour are left out of the PipeWire run.
add_test(NAME capture_sound_pipewire
  COMMAND ${ULVO_DBUS_RUN_SESSION} -- $<TARGET_FILE:ulvo_pulse_server_tests> --gtest_filter=-PulseAudioOnly*)
set_tests_properties(capture_sound_pipewire PROPERTIES ENVIRONMENT "ULVO_SOUND_SERVER=pipewire")
# Real-time captures judge time lines: on a small machine they run alone, with no other test beside them
# (a browser test's Chromium starves the daemons and the players of their deadlines).
set_tests_properties(capture_sound_pulseaudio capture_sound_pipewire PROPERTIES
  LABELS sound TIMEOUT 300 RUN_SERIAL TRUE)

# A real page records through the test host on this backend (app/'s ulvo-loopback-pulse, named by its path
# since app/ is added after this folder), with a PulseAudio daemon the test starts and stops itself. node
# runs it from web/, where playwright-core is installed. A missing node or host is a failure, never a skip.
find_program(ULVO_PULSE_NODE node)
if(NOT ULVO_PULSE_NODE)
  set(ULVO_PULSE_NODE node)
endif()
add_test(NAME capture_pulse_browser
  COMMAND ${ULVO_PULSE_NODE} --test --test-reporter=spec ${CMAKE_CURRENT_LIST_DIR}/pulse_browser.test.mjs
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
# It judges a real-time recording as the server tests do, so it too runs alone.
set_tests_properties(capture_pulse_browser PROPERTIES LABELS browser TIMEOUT 240
  ENVIRONMENT "ULVO_LOOPBACK_PULSE=${CMAKE_BINARY_DIR}/app/ulvo-loopback-pulse"
  RUN_SERIAL TRUE)
