#pragma once
// What the requests of one command call borrow: the client, where they go, and the waits between attempts.
// A Call adds the upload's request; the live push, which has none, sends through a Wire alone.

#include <string>

#include "upload/http_client.hpp"
#include "upload/records.hpp"
#include "upload/service_target.hpp"
#include "upload/time.hpp"

namespace ulvo::upload {

struct Wire {
  HttpClient& client;
  const ServiceTarget& target;
  Sleeper& sleeper;
};

// Made once per upload_recording call and shared by its roads.
struct Call : Wire {
  const UploadRequest& request;
  std::string mime;  // the request's mime, or "audio/mp4"; never lower-cased
};

}  // namespace ulvo::upload
