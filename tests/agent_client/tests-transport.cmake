# The stdio transport against the scripted fake app-server peer (a real child process), and the
# in-memory transport's read/cancel/terminate behaviour.
kestrin_test(agent_client_transport_tests
  LABELS unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerStdioTransportTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerMemoryTransportTest.cpp
  LIBS kestrin_agent_client
  ENVIRONMENT "KESTRIN_FAKE_PEER=$<TARGET_FILE:fake-codex-app-server>"
  TIMEOUT 120)
add_dependencies(agent_client_transport_tests fake-codex-app-server)

# The same transport carrying a real Codex conversation, offline against the mock model.
kestrin_test(agent_client_transport_codex_tests
  LABELS agent
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerStdioTransportCodexTest.cpp
  LIBS kestrin_agent_client
  TIMEOUT 180)
