# The Windows build's tests: the unit tests that talk to no system of their own (the fakes
# stand for it), built with the cross compiler and run by ctest under wine. The black-box
# tests of the built .exe files run from the Linux build (windows_binary_test.cc).
add_executable(vesp_unit_tests
  check_tally_test.cc
  connection_pool_test.cc
  datagram_groups_test.cc
  json_value.cc
  key_press_test.cc
  listen_loop_test.cc
  long_options_test.cc
  many_records_test.cc
  mark_run_test.cc
  mark_test.cc
  names_test.cc
  number_test.cc
  record_queue_test.cc
  record_size_test.cc
  record_test.cc
  relp_protocol_test.cc
  relp_transport_test.cc
  replay_test.cc
  run_sender_test.cc
  scan_arguments_test.cc
  screens_test.cc
  send_loop_test.cc
  stream_ledger_test.cc
  tls_unit_test.cc
  validate_test.cc
)
target_link_libraries(vesp_unit_tests PRIVATE vesp_lib GTest::gtest_main GTest::gmock)
target_compile_definitions(vesp_unit_tests PRIVATE VESP_VERSION="${PROJECT_VERSION}")
# Listed from the sources, not by starting the binary: every start under wine costs time.
gtest_add_tests(TARGET vesp_unit_tests)
