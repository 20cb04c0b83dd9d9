# Installs web/node_modules with `npm ci` when package-lock.json changed since the last install.
# Several build trees share the one source folder, so the install runs under a file lock and is skipped
# when node_modules already matches the lock file. scripts/setup runs this same script (without STAMP), so a
# fresh clone installs once, in setup, and the build step finds the install done.
#   cmake -DNPM=<npm> -DWEB_DIR=<web> [-DSTAMP=<build stamp>] -P npm_ci.cmake
file(LOCK "${WEB_DIR}/.npm-ci.lock" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE lock_result)
if(NOT lock_result EQUAL 0)
  message(FATAL_ERROR "npm_ci: could not lock ${WEB_DIR}/.npm-ci.lock: ${lock_result}")
endif()
# The SHA-256 of the lock file that node_modules was installed from; npm ci empties node_modules first, so the
# stamp is written only after it succeeded.
set(installed "${WEB_DIR}/node_modules/.ulvo-lock-stamp")
file(SHA256 "${WEB_DIR}/package-lock.json" wanted)
set(current "")
if(EXISTS "${installed}")
  file(READ "${installed}" current)
  string(STRIP "${current}" current)
endif()
if(NOT current STREQUAL wanted)
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
                  WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE npm_result)
  if(NOT npm_result EQUAL 0)
    message(FATAL_ERROR "npm_ci: npm ci failed in ${WEB_DIR} (${npm_result})")
  endif()
  file(WRITE "${installed}" "${wanted}\n")
endif()
if(DEFINED STAMP AND NOT STAMP STREQUAL "")
  file(TOUCH "${STAMP}")
endif()
