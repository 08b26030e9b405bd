# Agent turns: the event table, completion and retry rules, the steer tracker (pure units), the
# executor on the in-memory transport with a manual clock (watchdog orderings), and the executor
# against the scripted fake peer as a real child.
kestrin_test(agent_client_executor_tests
  LABELS unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerTurnRulesTest.cpp
  LIBS kestrin_agent_client
  TIMEOUT 120)
target_sources(agent_client_executor_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerExecutorTest.cpp)

kestrin_test(agent_client_executor_peer_tests
  LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerExecutorPeerTest.cpp
  LIBS kestrin_agent_client
  ENVIRONMENT "KESTRIN_FAKE_PEER=$<TARGET_FILE:fake-codex-app-server>;KESTRIN_FAKE_PEER_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures/codex"
  TIMEOUT 180)
add_dependencies(agent_client_executor_peer_tests fake-codex-app-server)

# The same runner driving the real Codex CLI, offline against the mock model.
kestrin_test(agent_client_executor_codex_tests
  LABELS agent
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerExecutorCodexTest.cpp
  LIBS kestrin_agent_client
  TIMEOUT 300)
