#include <gtest/gtest.h>

#include "upload/http_client.hpp"

int main(int argc, char** argv) {
  // Before any thread: libcurl's global state, and no SIGPIPE from a peer that went away.
  ulvo::upload::init_http();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
