# The session store's rules on the in-memory transport.
kestrin_test(agent_client_session_tests
  LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerSessionStoreTest.cpp
  LIBS kestrin_agent_client
  TIMEOUT 60)

# The session store over real children: the scripted fake peer, started through the factory.
kestrin_test(agent_client_session_process_tests
  LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerSessionStoreProcessTest.cpp
  LIBS kestrin_agent_client
  ENVIRONMENT "KESTRIN_FAKE_PEER=$<TARGET_FILE:fake-codex-app-server>"
  TIMEOUT 120)
add_dependencies(agent_client_session_process_tests fake-codex-app-server)

# The session store with the pinned Codex CLI, offline against the mock model.
kestrin_test(agent_client_session_codex_tests
  LABELS agent
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerSessionStoreCodexTest.cpp
  LIBS kestrin_agent_client
  TIMEOUT 180)
