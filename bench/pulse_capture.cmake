# The sound-server backend's cost on a private server it starts through the test harness: CPU per hour
# against parec, the share inside SharedMixer::push, reads and pushes per stream, the daemon's CPU, stop
# latencies and the time to first data. Figures only, never asserted. Run it directly
# (build/<dir>/bench/pulse_capture_bench), or configure with -DULVO_RUN_BENCH=ON and run ctest -L bench.
if(TARGET ulvo_capture_pulse AND TARGET ulvo_pulse_sound_support)
  set(ulvo_pulse_tests_dir ${CMAKE_SOURCE_DIR}/capture/pulse/tests)
  add_executable(pulse_capture_bench
    ${CMAKE_CURRENT_LIST_DIR}/pulse_capture_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pulse_bench_probes.cpp
    ${ulvo_pulse_tests_dir}/server_rig.cpp)
  target_include_directories(pulse_capture_bench PRIVATE ${ulvo_pulse_tests_dir})
  target_link_libraries(pulse_capture_bench PRIVATE
    ulvo_capture_pulse ulvo_pulse_sound_support ulvo_capture_test_support Threads::Threads)
  # The backend's calls of these two land in the bench's counters first (pulse_bench_probes.cpp).
  target_link_options(pulse_capture_bench PRIVATE
    "LINKER:--wrap=_ZN7capture11SharedMixer4pushENS_6SourceEdSt4spanIKfLm18446744073709551615EE"
    "LINKER:--wrap=pa_stream_peek")

  if(ULVO_RUN_BENCH)
    add_test(NAME pulse_capture_bench COMMAND pulse_capture_bench)
    set_tests_properties(pulse_capture_bench PROPERTIES LABELS bench TIMEOUT 1500 RUN_SERIAL TRUE)
  endif()
endif()
