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

add_executable(agent_protocol_samples ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerProtocolSamples.cpp)
target_link_libraries(agent_protocol_samples PRIVATE kestrin_agent_client)
kestrin_warnings(agent_protocol_samples)
# Debian's python carries python3-jsonschema; the schema generation is offline and sub-second.
add_test(NAME agent_protocol_schema
  COMMAND /usr/bin/python3 "${CMAKE_CURRENT_LIST_DIR}/validate_protocol_schema.py" "${KESTRIN_CODEX}"
          $<TARGET_FILE:agent_protocol_samples>)
set_tests_properties(agent_protocol_schema PROPERTIES LABELS unit TIMEOUT 120)
