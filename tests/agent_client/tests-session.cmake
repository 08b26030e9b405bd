# The session store's rules on the in-memory transport.
kestrin_test(agent_client_session_tests
  LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerSessionStoreTest.cpp
  LIBS kestrin_agent_client
  TIMEOUT 60)
