#pragma once
// What every road of one upload_recording call borrows: the client, where the requests go, the waits, and
// the request itself. Made once per call.

#include <string>

#include "upload/http_client.hpp"
#include "upload/records.hpp"
#include "upload/service_target.hpp"
#include "upload/time.hpp"

namespace ulvo::upload {

struct Call {
  HttpClient& client;
  const ServiceTarget& target;
  Sleeper& sleeper;
  const UploadRequest& request;
  std::string mime;  // the request's mime, or "audio/mp4"; never lower-cased
};

}  // namespace ulvo::upload
