# The end-to-end test executable, shared by the Linux build tree and the
# host-side project that drives the Windows build. The caller says how the
# demo is started (HCI_DEMO_PATH or E2E_WINDOWS_DEMO_SCRIPT) and has added
# the rig (tests/e2e/rig) and the capture reader (tests/support/
# capture_reader); version is the project's, which the demo reports.
set(E2E_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(E2E_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/demo_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/demo_failure_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/demo_session_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/demo_version_test.cpp)

function(pcmcia_e2e_tests target output_dir version)
  add_executable(${target} ${E2E_TEST_SOURCES})
  target_link_libraries(${target} PRIVATE e2e_rig capture_reader gtest_main)
  target_compile_definitions(${target} PRIVATE
    HCI_PEER_PATH="$<TARGET_FILE:hci-peer>"
    E2E_OUTPUT_DIR="${output_dir}"
    E2E_PROJECT_VERSION="${version}")
  add_dependencies(${target} hci-peer)
  pcmcia_warnings(${target})
endfunction()
