#pragma once
#include <string>
#include <string_view>

namespace shell {

// Names the calling thread. The kernel holds at most 15 bytes, so it gets the name cut to that (at a byte
// boundary, never inside a UTF-8 sequence); full_thread_name() keeps the whole name for our own logs.
void set_thread_name(std::string_view name);
std::string full_thread_name();
// The kernel's cut of a name.
std::string kernel_thread_name(std::string_view name);

}  // namespace shell
