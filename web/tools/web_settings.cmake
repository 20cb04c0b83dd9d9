# Writes the pages' build settings, {"api", "mcp", "site", "claude", "chatgpt", "build": "<version>-<8-hex
# commit>"}, at build time, so that the mark on the pages follows every new commit without configuring again. The
# file is rewritten only when its text changes: the bundle, which depends on it, is then rebuilt only when an
# address or the commit moved.
#   cmake -DWEB_DIR=<web> -DVERSION=<x.y.z> -DAPI=<address> [-DMCP= -DSITE= -DCLAUDE= -DCHATGPT=<address>]
#         -DOUT=<settings file> -P web_settings.cmake
execute_process(COMMAND git rev-parse --short=8 HEAD WORKING_DIRECTORY "${WEB_DIR}"
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_result)
if(NOT git_result EQUAL 0 OR NOT commit MATCHES "^[0-9a-f]+$")
  # Outside a work tree (a source archive) the mark keeps the version and a zero commit.
  set(commit "00000000")
endif()

# Each address as a JSON string: backslashes and quotes escaped.
function(json_text out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

json_text(api "${API}")
json_text(mcp "${MCP}")
json_text(site "${SITE}")
json_text(claude "${CLAUDE}")
json_text(chatgpt "${CHATGPT}")
set(wanted "{\"api\": ${api}, \"mcp\": ${mcp}, \"site\": ${site}, \"claude\": ${claude}, \"chatgpt\": ${chatgpt}, \"build\": \"${VERSION}-${commit}\"}\n")

set(current "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" current)
endif()
if(NOT current STREQUAL wanted)
  file(WRITE "${OUT}" "${wanted}")
endif()
