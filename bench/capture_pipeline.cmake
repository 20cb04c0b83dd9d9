# The capture file pipeline's cost: CPU against opusenc on the same PCM, allocations per pushed packet,
# lock hold times and file size. Results are counters, never asserted.
if(TARGET ulvo_capture)
  find_program(ULVO_OPUSENC_PROGRAM opusenc REQUIRED)
  add_executable(capture_pipeline_bench
    ${CMAKE_CURRENT_LIST_DIR}/capture_pipeline_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/capture_alloc_counter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/capture_bench_fixtures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/capture_encode_timer.cpp)
  target_compile_definitions(capture_pipeline_bench PRIVATE ULVO_OPUSENC="${ULVO_OPUSENC_PROGRAM}")
  target_link_libraries(capture_pipeline_bench PRIVATE ulvo_capture benchmark::benchmark Threads::Threads ${CMAKE_DL_LIBS})
endif()
