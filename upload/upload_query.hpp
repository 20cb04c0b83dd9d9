#pragma once
#include <string>

#include "upload/records.hpp"

namespace ulvo::upload {

// Seconds as the shortest decimal text that reads back as the same double, never in exponent form:
// 3600, 12.5, 0.0000001; NaN, inf, -inf and -0 for the special values.
std::string seconds_text(double seconds);

// "interruptions={n}[&durationSec={s}][&wallClockSec={s}]&client={percent-encoded client}".
std::string upload_query(const UploadRequest& request);

}  // namespace ulvo::upload
