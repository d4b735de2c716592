# The bridge's end-to-end test executable and the btvirt preload it needs,
# for the Linux build tree and for the host-side project that drives the
# Windows build. The caller says how the bridge is started (HCI_BRIDGE_PATH
# or E2E_WINDOWS_BRIDGE_SCRIPT) and provides gtest_main.
set(BRIDGE_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

function(pcmcia_bridge_tests target)
  add_library(btvirt_le_preload SHARED ${BRIDGE_TEST_DIR}/../btvirt-le/btvirt_le_preload.cpp)
  target_link_libraries(btvirt_le_preload PRIVATE dl)
  # No sanitizer runtime in btvirt: the preload stays plain.
  set_target_properties(btvirt_le_preload PROPERTIES PREFIX "")
  target_compile_options(btvirt_le_preload PRIVATE -Wall -Wextra -Werror -fno-sanitize=all)
  target_link_options(btvirt_le_preload PRIVATE -fno-sanitize=all)

  add_executable(${target}
    ${BRIDGE_TEST_DIR}/../child_process.cpp
    ${BRIDGE_TEST_DIR}/../stream_socket.cpp
    ${BRIDGE_TEST_DIR}/private_btvirt.cpp
    ${BRIDGE_TEST_DIR}/bridge_run.cpp
    ${BRIDGE_TEST_DIR}/test_controller.cpp
    ${BRIDGE_TEST_DIR}/bridge_failure_test.cpp
    ${BRIDGE_TEST_DIR}/bridge_serving_test.cpp
    ${BRIDGE_TEST_DIR}/ble_host_test.cpp)
  target_include_directories(${target} PRIVATE ${BRIDGE_TEST_DIR} ${BRIDGE_TEST_DIR}/..)
  target_link_libraries(${target} PRIVATE gtest_main)
  target_compile_definitions(${target} PRIVATE
    BTVIRT_LE_PRELOAD_PATH="$<TARGET_FILE:btvirt_le_preload>"
    BLE_HOST_DIR="${BRIDGE_TEST_DIR}/../ble-host")
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  add_dependencies(${target} btvirt_le_preload)
endfunction()
