# The bridge's end-to-end test executable, for the Linux build tree and for
# the host-side project that drives the Windows build. The caller says how
# the bridge is started (HCI_BRIDGE_PATH or E2E_WINDOWS_BRIDGE_SCRIPT),
# provides gtest_main and has added the rig (tests/e2e/rig).
set(BRIDGE_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

function(pcmcia_bridge_tests target)
  add_executable(${target}
    ${BRIDGE_TEST_DIR}/bridge_run.cpp
    ${BRIDGE_TEST_DIR}/bridge_fixture.cpp
    ${BRIDGE_TEST_DIR}/test_controller.cpp
    ${BRIDGE_TEST_DIR}/bridge_failure_test.cpp
    ${BRIDGE_TEST_DIR}/bridge_serving_test.cpp
    ${BRIDGE_TEST_DIR}/bridge_backpressure_test.cpp
    ${BRIDGE_TEST_DIR}/ble_host_test.cpp)
  target_include_directories(${target} PRIVATE ${BRIDGE_TEST_DIR})
  target_link_libraries(${target} PRIVATE e2e_rig gtest_main)
  target_compile_definitions(${target} PRIVATE
    BLE_HOST_DIR="${BRIDGE_TEST_DIR}/../ble-host")
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
