# Wire protocol: builders, parser, value types, trace lines; and the outbound messages checked
# against the schema the pinned agent CLI generates.
kestrin_test(agent_protocol_tests
  LABELS unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerInboundParserTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerProtocolBuildersTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerProtocolValuesTest.cpp
  LIBS kestrin_agent_client)
target_compile_definitions(agent_protocol_tests PRIVATE
  KESTRIN_TEST_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures")
