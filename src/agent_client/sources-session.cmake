# The session store: one agent connection and its live thread, and the factory of real connections.
list(APPEND AGENT_CLIENT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerSessionStore.cpp)
list(APPEND AGENT_CLIENT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerTransportFactory.cpp)
