# The bridge's end-to-end test executable, for the Linux build tree and for
# the host-side project that drives the Windows build. The caller says how the bridge is started (HCI_BRIDGE_PATH
# or E2E_WINDOWS_BRIDGE_SCRIPT) and provides gtest_main.
set(BRIDGE_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/../btvirt-le/btvirt_le.cmake)

function(pcmcia_bridge_tests target)
  add_executable(${target}
    ${BRIDGE_TEST_DIR}/../child_process.cpp
    ${BRIDGE_TEST_DIR}/../stream_socket.cpp
    ${BRIDGE_TEST_DIR}/../private_btvirt.cpp
    ${BRIDGE_TEST_DIR}/bridge_run.cpp
    ${BRIDGE_TEST_DIR}/test_controller.cpp
    ${BRIDGE_TEST_DIR}/bridge_failure_test.cpp
    ${BRIDGE_TEST_DIR}/bridge_serving_test.cpp
    ${BRIDGE_TEST_DIR}/bridge_backpressure_test.cpp
    ${BRIDGE_TEST_DIR}/ble_host_test.cpp)
  target_include_directories(${target} PRIVATE ${BRIDGE_TEST_DIR} ${BRIDGE_TEST_DIR}/..)
  target_link_libraries(${target} PRIVATE gtest_main)
  target_compile_definitions(${target} PRIVATE
    BLE_HOST_DIR="${BRIDGE_TEST_DIR}/../ble-host")
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  pcmcia_use_btvirt_le_preload(${target})
endfunction()
