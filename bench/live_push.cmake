# What the live push buys at the stop: a two-hour recording pushed every 90 s of its time, then completed
# from its stretches, against the same file on the one-file road, both through the fake's front proxy
# shaped as a link with latency and an upload cap. Run it directly (build/<dir>/bench/live_push_bench;
# ULVO_LIVE_PUSH_SECONDS=600 for a short run), or configure with -DULVO_RUN_BENCH=ON and run
# ctest --test-dir build/<dir> -L bench -R live_push -V. It needs about 100 MB free in the temporary folder,
# and removes its files when it ends.
if(TARGET ulvo_capture)
  # Writes the recording through the capture pipeline, in its own process.
  add_executable(live_push_bench_record ${CMAKE_CURRENT_LIST_DIR}/live_push_bench_record.cpp
    ${CMAKE_CURRENT_LIST_DIR}/capture_bench_fixtures.cpp)
  target_include_directories(live_push_bench_record PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(live_push_bench_record PRIVATE ulvo_capture)

  # Pushes and uploads, in its own process: its peak memory is the figure.
  add_executable(live_push_bench_push ${CMAKE_CURRENT_LIST_DIR}/live_push_bench_push.cpp)
  target_link_libraries(live_push_bench_push PRIVATE ulvo_upload)

  add_executable(live_push_bench ${CMAKE_CURRENT_LIST_DIR}/live_push_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/upload_bench_support.cpp)
  target_link_libraries(live_push_bench PRIVATE benchmark::benchmark nlohmann_json::nlohmann_json Threads::Threads)
  target_compile_definitions(live_push_bench PRIVATE
    ULVO_FAKE_SERVICE_PATH="$<TARGET_FILE:ulvo-fake-service>"
    ULVO_LIVE_PUSH_BENCH_RECORD_PATH="$<TARGET_FILE:live_push_bench_record>"
    ULVO_LIVE_PUSH_BENCH_PUSH_PATH="$<TARGET_FILE:live_push_bench_push>")
  add_dependencies(live_push_bench ulvo-fake-service live_push_bench_record live_push_bench_push)

  # ULVO_RUN_BENCH (declared in upload.cmake) registers it, never the default test run.
  if(ULVO_RUN_BENCH)
    add_test(NAME upload_live_push_bench COMMAND live_push_bench)
    set_tests_properties(upload_live_push_bench PROPERTIES LABELS bench TIMEOUT 1800 RUN_SERIAL TRUE)
  endif()
endif()
