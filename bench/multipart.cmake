# Multipart upload memory and throughput: upload_recording_body in a child process against curl, sending
# 48, 64 and 256 MiB files to the fake service in parts. Run it directly (build/<dir>/bench/ulvo_multipart_bench),
# or configure with -DULVO_RUN_BENCH=ON and run ctest --test-dir build/<dir> -L bench -R multipart -V. It needs
# about 1 GiB free in the temporary folder, and removes its files when it ends.
add_executable(ulvo_multipart_bench_upload ${CMAKE_CURRENT_LIST_DIR}/multipart_bench_upload.cpp)
target_link_libraries(ulvo_multipart_bench_upload PRIVATE ulvo_upload)

add_executable(ulvo_multipart_bench ${CMAKE_CURRENT_LIST_DIR}/multipart_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upload_bench_support.cpp)
target_link_libraries(ulvo_multipart_bench PRIVATE benchmark::benchmark nlohmann_json::nlohmann_json Threads::Threads)
target_compile_definitions(ulvo_multipart_bench PRIVATE
  ULVO_FAKE_SERVICE_PATH="$<TARGET_FILE:ulvo-fake-service>"
  ULVO_MULTIPART_BENCH_UPLOAD_PATH="$<TARGET_FILE:ulvo_multipart_bench_upload>")
add_dependencies(ulvo_multipart_bench ulvo-fake-service ulvo_multipart_bench_upload)

# ULVO_RUN_BENCH (declared in upload.cmake) registers it, never the default test run.
if(ULVO_RUN_BENCH)
  add_test(NAME upload_multipart_bench COMMAND ulvo_multipart_bench)
  set_tests_properties(upload_multipart_bench PROPERTIES LABELS bench TIMEOUT 900 RUN_SERIAL TRUE)
endif()
